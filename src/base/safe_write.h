// Writing a file so that nothing is lost: the new bytes go to a temporary
// file in the target's own folder, which takes the target's name only once
// every byte is written. A run that fails or is stopped half-way (a full
// disk, a file-size limit, a kill) leaves the earlier file as it was and no
// temporary file behind.
//
// Where the system has them (Linux), the temporary file has no name at all
// while it is written and gets the target's name by one link at the end:
// one change to the folder for a new file, and nothing to leave behind even
// after SIGKILL. Elsewhere, or where the file system has none, it is a
// hidden file ".PROGRAM-XXXXXXXXXXXX.tmp" beside the target, renamed onto
// it; while it is written its writer holds a lock on it, so that a later
// run of the same program can tell a leftover of a killed run (which it
// removes, remove_leftover_temporary_files) from a file being written.
//
// Only regular files (or names where nothing is yet) are written this way;
// a device or a pipe is written directly (paths.h: output_kind), since a
// rename would replace the device node rather than write to it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace kelpo {

enum class Replace {
    yes,   // an existing target is replaced
    no,    // an existing target is kept: the commit fails with EEXIST
};

// A symbolic link at the target's name.
enum class Links {
    follow,    // the file it names is replaced and the link kept, as an open for writing would
    replace,   // the link itself is replaced: nothing is ever written through it
};

// How the temporary files are made. The defaults are the system's best;
// the tests turn the faster ways off to reach the ones other systems use.
struct SafeWriteRules {
    const char* program = "kelpo";   // in the temporary files' names
    Links links = Links::follow;
    bool unnamed = true;             // an unnamed temporary file, where the system has them
    bool rename_no_replace = true;   // the system's rename that never replaces; false: link() and unlink()
};

// A file being replaced. Filled by safe_file_open; the caller writes to
// `file` and then calls safe_file_close and safe_file_commit (or
// safe_file_discard to give up). Every failing call removes the temporary
// file and leaves the target as it was.
struct SafeFile {
    std::string target;             // where the bytes go (with Links::follow, a link's own target)
    std::string temp;               // the named temporary file; empty while unnamed, or once gone
    std::FILE* file = nullptr;      // open on the temporary file between open and close; unbuffered
    int fd = -1;                    // the temporary file itself, open until it is named or removed
    std::FILE* held = nullptr;      // after the close: the stream on `fd`, which it keeps open
    bool unnamed = false;           // `fd` is a file without a name
    int error = 0;                  // errno of the first failure, 0 when none
    int slot = -1;                  // its entry in the table the signal handler reads
    SafeWriteRules rules;
};

// Creates the temporary file for `target`, with the mode the target has
// (or a new file would get). False on failure, with `error` set; a target
// this process may not write is refused (EACCES) although a rename would
// need only the folder's permission.
bool safe_file_open(SafeFile& out, const std::string& target, const SafeWriteRules& rules = {});
// Flushes and closes `file`: the temporary file's bytes are then all
// written. False when any write to `file` failed or the flush fails.
bool safe_file_close(SafeFile& out);
// Gives the closed temporary file the target's name. With Replace::no an
// existing target (or one that appeared meanwhile) is kept: EEXIST.
bool safe_file_commit(SafeFile& out, Replace replace = Replace::yes);
// Closes and removes the temporary file, if any; the target is untouched.
void safe_file_discard(SafeFile& out);

// A target that already holds exactly the bytes a write would give it (a
// second run over the same song) needs no new file: its descriptor, >= 0,
// when `target` (with Links::follow, the file a link names) is a regular
// file of `size` bytes equal to `bytes` that this process may write;
// -1 for anything else, which is written the usual way. Windows: always -1.
int safe_file_holding(const std::string& target, const void* bytes, std::size_t size, const SafeWriteRules& rules = {});
// Gives the file held the times a write would have given it, and closes
// it; false (closed all the same) when the system refuses.
bool safe_file_touch(int fd);
// Closes the file held, as it is.
void safe_file_let_go(int fd);

// The whole of it for bytes held in memory: `size` bytes at `bytes` become
// the file `target`. False on failure, with errno in `error`.
bool write_file_safely(const std::string& target, const void* bytes, std::size_t size, Replace replace, int& error,
                       const SafeWriteRules& rules = {});

// An earlier file kept under a second name (a hard link beside it, named as
// a temporary file) while a group of outputs is put in place, so that it can
// be put back when one of them fails.
struct SetAside {
    std::string name;     // the file's own name
    std::string aside;    // its second name; empty when nothing was set aside
    int error = 0;
};
// False with `error` when the second name cannot be made.
bool set_aside(const std::string& name, SetAside& kept, const char* program);
// Gives the file set aside its name back (replacing what took it); false when nothing was set aside.
bool put_back(SetAside& kept);
// Removes the second name: the file stays under its own.
void drop_aside(SetAside& kept);

// Removes from `folder` the temporary files that a run of `program` left
// when it was killed: names of its own pattern whose writer holds no lock on
// them (no running process is writing them). Returns how many it removed.
int remove_leftover_temporary_files(const std::string& folder, const char* program);

// Temporary files the signal handler (process.h) removes: up to this many
// named ones at once; any more are written all the same but not known to it.
inline constexpr int kSignalSlots = 128;
// From the first call on, named temporary files are known to the handler.
void know_temporary_files();
// For the handler: removes every named temporary file being written and
// waits (briefly) for those being created; after it no more are created.
void remove_known_temporary_files();

}  // namespace kelpo

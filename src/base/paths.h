// Path rules: what a name given for reading or writing stands for, asked of
// the system with its own calls. Names are UTF-8 (on POSIX systems the bytes
// as they are, which need not be UTF-8; on Windows converted to UTF-16).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace kelpo {

// What a name stands for, a symbolic link followed.
enum class FileType {
    missing,    // nothing there (a dangling link included)
    regular,
    folder,
    fifo,       // a named pipe
    device,     // a character or block device
    socket,
    other,      // anything else, or what could not be examined
};
FileType file_type(const std::string& name);
// The same for the name itself: a symbolic link is `link`, not followed.
enum class LinkType { none, link, missing };
LinkType link_type(const std::string& name);

enum class OutputKind {
    replace,   // a regular file, or nothing there yet: write through a temporary file
    direct,    // a device, a pipe or anything else: write to it as it is
};

// How `name` is to be written; a name that cannot be examined (a folder on
// the way that does not exist, one not readable) is `direct`, so that its
// open fails and is reported as any other.
OutputKind output_kind(const std::string& name);

// True when both names are one existing file, however each is spelt
// (another case where the file system ignores case, "..", a hard link, a
// symbolic link): the same device and inode, on Windows the same volume and
// file index; where a system gives neither, the same resolved path.
bool same_file(const std::string& a, const std::string& b);
// The same, for a file already open (standard output, say) and a name.
// Only a regular file counts: a terminal or a pipe is no file to lose.
bool same_file(std::FILE* stream, const std::string& name);
// Two open streams on one regular file (standard input and output, say).
bool same_file(std::FILE* a, std::FILE* b);

// Opens `name` for reading only when it is a regular file, without waiting
// on a FIFO or a device on the way (no blocking open). Null with `type` set
// to what is there, or with errno in `error` when it does not open.
std::FILE* open_regular_file(const std::string& name, FileType& type, int& error);
// Removes a file (not a folder); false with errno.
bool remove_file(const std::string& name);

// What tells one file from another: device and inode (on Windows volume
// and file index). False when the name does not open or the system gives
// no inode numbers.
struct FileId {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool operator<(const FileId& other) const {
        return device != other.device ? device < other.device : inode < other.inode;
    }
    bool operator==(const FileId& other) const { return device == other.device && inode == other.inode; }
};
bool file_id(const std::string& name, FileId& id);
// The same for a regular file only (a name that is anything else: false);
// the inode may be 0 where the file system gives none.
bool regular_file_id(const std::string& name, FileId& id);
// The regular file an open stream is on (a pipe, a terminal: false).
bool stream_file_id(std::FILE* stream, FileId& id);

// The folder a name is in ("." for a bare name), and the name without it.
std::string folder_of(const std::string& name);
std::string base_name(const std::string& name);
// `folder` and `name` as one name.
std::string join_path(const std::string& folder, const std::string& name);

// Where a write to `name` lands when an open for writing follows a symbolic
// link there (links followed up to a depth of 40; a relative link from its
// own folder). `absent` tells whether nothing at all is at `name`.
std::string link_destination(const std::string& name, bool& absent);

}  // namespace kelpo

// The one way every program writes an output file (banks, MIDI files,
// reports, WAV files, SVG and JSON, stems), over the safe write:
//   - a regular file, or a name where nothing is yet, is written through a
//     temporary file that takes the name only once every byte is there;
//   - a device, a FIFO or a terminal named by the user is written in place,
//     as it is: it is never replaced;
//   - standard output is a target too, named "-" (where the program says
//     so) or by a name that is the file standard output is open on
//     (/dev/stdout): the bytes go to the stream as it is.
// A program writing several outputs for one job (kelpo-batch) finishes all
// of them before it commits any, so that they appear all or none.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "base/safe_write.h"

namespace kelpo {

enum class OutputPlace {
    file,              // a temporary file, named at the commit
    in_place,          // a device, a FIFO, a terminal: opened and written as it is
    standard_output,   // the process's standard output
};

struct OutputRules {
    SafeWriteRules write;              // the temporary file's program name, links at the name
    bool dash_is_stdout = false;       // "-" names standard output
    bool stdout_by_name = false;       // a name that is standard output's file is written there
};

struct OutputFile {
    std::string name;                  // as given
    OutputPlace place = OutputPlace::file;
    SafeFile safe;                     // OutputPlace::file
    std::FILE* stream = nullptr;       // where the bytes go until output_finish
    int error = 0;                     // errno of the first failure, 0 when none
};

// Decides where `name` goes and opens it there; false with `error` set when
// it cannot be opened (nothing is then left behind).
bool output_open(OutputFile& out, const std::string& name, const OutputRules& rules = {});
// Writes to `stream`, remembering a failure (the bytes after it are dropped).
bool output_write(OutputFile& out, const void* bytes, std::size_t size);
// Every byte is written: a temporary file closed (not yet named), a device
// closed, standard output flushed. False, with `error`, when any write failed.
bool output_finish(OutputFile& out);
// A finished temporary file takes its name (nothing to do for the others).
// False with `error` (EEXIST: Replace::no and something is there).
bool output_commit(OutputFile& out, Replace replace = Replace::yes);
// Gives up: a temporary file is removed, anything else closed as it is.
void output_abandon(OutputFile& out);

// The whole of it for bytes in memory. False with errno in `error`.
bool write_output_file(const std::string& name, const void* bytes, std::size_t size, Replace replace, int& error,
                       const OutputRules& rules = {});

// True when the output `name` is the file of one of `inputs` (the same
// device and inode, or where a system gives none the same resolved path):
// writing it would destroy what the program reads. A name where nothing
// is yet is none of them.
bool output_is_input(const std::string& name, const std::vector<std::string>& inputs);
// True when `name` is the file (or the pipe, the device) standard output is open on.
bool is_standard_output(const std::string& name);

}  // namespace kelpo

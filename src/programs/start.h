// How every program starts and ends: the standard streams made safe before
// any file opens, the log on standard error, running out of memory turned
// into one message and status 1, the log flushed last.
#pragma once

#include <cstdio>
#include <new>
#include <string_view>

#include "base/io.h"

namespace kelpo {

// Standard streams the process was started without (bit 1 << fd), now open
// on the null device: reading or writing them still fails.
inline constexpr unsigned kStdinClosed = 1u << 0;
inline constexpr unsigned kStdoutClosed = 1u << 1;

// The first call of every program, before any file opens: a closed standard
// descriptor is opened on the null device (so no file takes its place),
// standard input and output carry raw bytes (on Windows a song would
// otherwise end at its first 0x1A), and standard output is unbuffered (the
// programs hand it large blocks; a second buffer would only split and copy
// them). Returns the descriptors that were closed (kStdinClosed...).
unsigned start_program();

// A running program's streams.
struct Process {
    Log log;                        // standard error
    unsigned closed_streams = 0;    // from start_program
};

// The last bytes a program writes to standard output, closed after them so
// that a failure on closing counts too. False when anything failed, or when
// the process was started without a standard output.
bool finish_stdout(const Process& process, std::string_view text);

// A whole program: start_program, then `body(process)` with the log on
// standard error. Running out of memory anywhere drops what the log still
// holds and ends with `out_of_memory` and status 1. Returns the exit status.
template <class Body>
int run_program(const char* out_of_memory, Body body) {
    Process process;
    process.closed_streams = start_program();
    process.log.text.file = stderr;
    int status = 1;
    try {
        status = body(process);
    } catch (const std::bad_alloc&) {
        output_discard(process.log.text);
        log_printf(process.log, "%s", out_of_memory);
        status = 1;
    }
    output_flush(process.log.text);
    return status;
}

}  // namespace kelpo

// What a program sets up about its process: the standard descriptors, the
// signals that end it, the limits it runs under.
#pragma once

#include <cstddef>

namespace kelpo {

// Opens every one of descriptors 0, 1 and 2 that is closed on the null
// device, so that no file the program opens lands there and is taken for
// standard input, output or error. For the start of main. Returns the
// descriptors it opened, bit 1 << fd for each: a program that would have
// failed to read or write a closed stream can still say so.
unsigned open_closed_standard_descriptors();

enum class FileSizeSignal {
    ignore,     // a file-size limit makes write() fail with EFBIG instead: the failure path cleans up
    clean_up,   // the process still ends by SIGXFSZ, its temporary files removed first
};

// For a program that writes through safe files (safe_write.h): on SIGINT,
// SIGTERM and SIGHUP (and SIGXFSZ, as chosen) the temporary files being
// written are removed before the process ends by the same signal. A signal
// the program was started with ignored (nohup, a shell's trap '') stays
// ignored; for SIGXFSZ that makes the write fail, which cleans up too.
void remove_temporary_files_on_signals(FileSizeSignal file_size);

// For the worker threads of such a program: SIGINT, SIGTERM and SIGHUP
// go to another thread (one that waits for the workers), never to a thread
// in the middle of a write.
void leave_signals_to_other_threads();

// How many files the process may hold open at once; 0 when no limit is known.
std::size_t open_file_limit();

// How many descriptors the process holds open now (the standard ones and
// any it was started with), counted up to 4,096.
std::size_t open_descriptor_count();

// Milliseconds of a monotonic clock; safe to call from a signal handler.
long long monotonic_ms();

}  // namespace kelpo

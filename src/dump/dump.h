// kelpo-dump: reads a song from a file or standard input, writes the
// inspector's text, JSON or SVG report to standard output.
#pragma once

#include <cstddef>

namespace kelpo {

// Bytes of input that matter: the header within 65,535 bytes, the data
// block of 65,536 behind it, and one more to tell that the block was cut.
inline constexpr std::size_t kDumpInputLimit = 65535 + 65536 + 1;

// The whole program on the process's streams; returns the exit status.
int run_dump(int argc, const char* const* argv);

}  // namespace kelpo

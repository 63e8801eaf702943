// kelpo-dump: reads a song from a file or standard input, writes the
// inspector's text, JSON or SVG report to standard output.
#pragma once

namespace kelpo {

// The whole program on the process's streams; returns the exit status.
int run_dump(int argc, const char* const* argv);

}  // namespace kelpo

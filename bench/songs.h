// Songs made for the benchmarks, the same bytes wherever they are measured
// (in process, whole-library, and the WebAssembly module).
#pragma once

#include <cstdint>
#include <vector>

namespace kelpo::bench {

// Eight tracks filling a 64 KiB data block: notes, ties, long portamento
// notes, volume and pan changes, nested repeats; 64 voice records at the end.
std::vector<std::uint8_t> large_song();

// A song shaped like a dense real one of 60 KB: short notes, ties, frequent
// voice changes, stepped-over commands, repeats nested two deep.
std::vector<std::uint8_t> dense_song();

}  // namespace kelpo::bench

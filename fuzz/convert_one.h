// One whole conversion in memory, with the checks the fuzzer makes beyond
// the sanitizers. Shared by the fuzz target and the corpus replay test.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelpo::fuzz {

// Runs the conversion on `size` bytes with MIDI output on. Aborts when a
// check fails: a bank of the wrong size, malformed MIDI data, a track that
// neither ends nor is cut.
void convert_one(const std::uint8_t* data, std::size_t size);

}  // namespace kelpo::fuzz

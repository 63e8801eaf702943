// One inspection in memory, with the checks the fuzzer makes beyond the
// sanitizers. Shared by the fuzz target and the corpus replay test.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelpo::fuzz {

// Inspects `size` bytes and writes all three reports. Aborts when a check
// fails: a result other than the tool's, a text report that is not whole,
// JSON that is not well formed, an SVG whose note rectangles are not the
// notes, notes or chunk sizes other than those of the tool's MIDI.
void dump_one(const std::uint8_t* data, std::size_t size);

}  // namespace kelpo::fuzz

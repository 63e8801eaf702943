// The LV2 plug-in's core on one input, with the checks its fuzz target
// makes beyond the sanitizers. Shared by the fuzz target and the corpus
// replay test.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelpo::fuzz {

// Byte 0 picks the rate, byte 1 the block sizes; the rest are MIDI messages
// as a host hands them over: a frame step, a size (0 to 3) and that many
// bytes each. Plays them for a tenth of a second at most, in those blocks and
// in blocks of one size, and aborts when the two differ or a sample leaves
// [-2, 2] (full scale at 1, the DC filter's overshoot at most as much again).
void plugin_one(const std::uint8_t* data, std::size_t size);

}  // namespace kelpo::fuzz

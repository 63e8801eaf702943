// Algorithms: how a channel's four operators connect (CON), M1's feedback
// (FL) and the channel's outputs (L/R).
//
//   0x20+ch   RLFFFCCC   R, L: output on the right / left, FL: feedback of
//                        M1 (0 none, 1..7 = pi/16, pi/8, ... 4 pi), CON
//
//   CON 0   M1 -> C1 -> M2 -> C2                  carrier C2
//   CON 1   (M1 + C1) -> M2 -> C2                 carrier C2
//   CON 2   (M1 + (C1 -> M2)) -> C2               carrier C2
//   CON 3   ((M1 -> C1) + M2) -> C2               carrier C2
//   CON 4   M1 -> C1,  M2 -> C2                   carriers C1, C2
//   CON 5   M1 -> each of C1, M2, C2              carriers C1, M2, C2
//   CON 6   M1 -> C1,  M2,  C2                    carriers C1, M2, C2
//   CON 7   M1,  C1,  M2,  C2                     carriers all four
//
// The operators are computed in the order M1, C1, M2, C2 within a sample,
// each modulated by this sample's output of those before it, except where
// the chip takes the last frame's: C1 -> M2 in CON 0, 1, 2, M1 -> M2 in
// CON 1 and 5, and C1 -> C2 in CON 3. The chip's left output takes the
// carriers C1 and C2 a frame late (M1 and M2 of the same frame), and both
// outputs take channel 8's C2 a frame late. The channels with feedback run
// side by side, two at a time sample by sample, so that each one's chain
// through M1 overlaps another's; those without run one by one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "opm/opm.h"

namespace kelpo::opm {

// Operators in register order: index = slot * 8 + channel.
enum Slot : int { kM1 = 0, kM2 = 1, kC1 = 2, kC2 = 3 };

// What the chip-wide units give every channel for a run of samples.
inline constexpr std::size_t kBlock = 256;
inline constexpr std::uint32_t kNoStep = 0xFFFFFFFF;
struct Block {
    std::size_t frames = 0;
    std::uint32_t eg_step[kBlock];   // the envelope clock on the samples where it steps, else kNoStep
    std::int32_t pm_depth[kBlock];   // LFO vibrato after PMD
    std::uint32_t am_depth[kBlock];  // LFO tremolo after AMD
    std::uint8_t noise[kBlock];      // noise bit
};

// Runs every channel for the block, adding their outputs to `out`
// (interleaved left, right).
void render_channels(Chip& chip, const Block& block, std::int32_t* out);

void write_connection_register(Chip& chip, std::uint8_t address, std::uint8_t value);

}  // namespace kelpo::opm

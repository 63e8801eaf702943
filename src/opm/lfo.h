// Low-frequency oscillator: one for the chip, with a depth for vibrato (PMD)
// and one for tremolo (AMD); each channel takes them in by its sensitivities.
//
//   0x01      ------L-   LFO reset: held at the start of its period while set
//   0x18      FFFFFFFF   LFRQ: the rate doubles every 16 steps, the low four
//                        bits step linearly between; 255 is about 52.9 Hz at
//                        3.58 MHz (the documented range)
//   0x19      DMMMMMMM   D = 1: PMD, D = 0: AMD (the depth, 7 bits)
//   0x1B      CC----WW   CT1, CT2 (output pins, kept), W: waveform
//                        0 sawtooth, 1 square, 2 triangle, 3 noise
//   0x38+ch   -PPP--AA   PMS (at full PMD about 0, 9, 22, 47, 97, 197, 794, 1588
//                        cents peak to peak),
//                        AMS (0, 23.9, 47.8, 95.6 dB at full AMD)
//
// Operators take the tremolo only when their AMS-EN bit (0xA0) is set.
#pragma once

#include <cstdint>

#include "opm/opm.h"
#include "opm/tables.h"

namespace kelpo::opm {

// The LFO takes its turn every 8th frame, on frames 7, 15, 23... counted
// from the chip's reset: it steps if a pulse of its rate falls on that turn,
// and takes its waveform's value and the depths anew (so a write to PMD, AMD
// or the waveform counts from the next turn on). A pulse comes every
// 2^(18 - (LFRQ >> 4)) frames and adds 16 + (LFRQ & 15) to the counter,
// whose top 8 bits are the position in the period: at LFRQ 0xFF two steps
// may fall on one turn, and a period lasts 1,056 or 1,064 frames.
// Fitted to the reference recordings (the square's flips, the saw's and
// the triangle's steps, a PMD write) and to their LFO periods.
constexpr std::uint32_t kLfoTurn = 8;
constexpr bool lfo_turn_now(std::uint32_t frame) { return ((frame + 1) & (kLfoTurn - 1)) == 0; }
constexpr std::uint32_t lfo_pulse_mask(std::uint8_t lfrq) { return (1u << (18 - (lfrq >> 4))) - 1; }
constexpr bool lfo_pulse_now(std::uint32_t frame, std::uint32_t mask) { return ((frame + 1) & mask) == 0; }

// The tremolo reaches the operators' attenuation 4 frames after the
// vibrato reaches their phases (the square's flips on both outputs).
constexpr std::uint32_t kTremoloDelay = 4, kTremoloLine = 8;

void lfo_turn(Lfo& lfo, bool pulse, std::uint32_t noise);

// The LFO's value scaled by the chip's depths: vibrato -128..128 (PMD,
// rounded towards zero), tremolo 0..253 (AMD).
// Kept in lfo.pm_depth and lfo.am_depth whenever the waveform's value or a
// depth changes.
inline std::int32_t lfo_pm_depth(const Lfo& lfo) { return lfo.pm_depth; }
inline std::uint32_t lfo_am_depth(const Lfo& lfo) { return lfo.am_depth; }

// What a channel takes of them: the vibrato in KF units, by PMS (rounded
// towards zero)...
inline std::int32_t pitch_offset(std::int32_t pm_depth, const Channel& channel) {
    const std::int32_t magnitude = ((pm_depth < 0 ? -pm_depth : pm_depth) >> kPmsRightShift[channel.pms])
                                   << kPmsLeftShift[channel.pms];
    return pm_depth < 0 ? -magnitude : magnitude;
}
// ... and the tremolo in envelope steps, by AMS, for its operators with AMS-EN.
inline std::uint32_t tremolo(std::uint32_t am_depth, const Channel& channel) {
    return channel.ams == 0 ? 0 : am_depth << (channel.ams - 1);
}

void write_lfo_register(Chip& chip, std::uint8_t address, std::uint8_t value);

}  // namespace kelpo::opm


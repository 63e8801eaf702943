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

// The counter wraps once per period; LFRQ sets what it advances per sample.
constexpr std::uint32_t lfo_advance(std::uint8_t lfrq) { return ((16u + (lfrq & 15)) << (lfrq >> 4)) << 2; }

// The LFO moved to its next position: its waveform's value there.
void lfo_moved(Lfo& lfo, std::uint32_t noise);

// One sample of the LFO's counter (lfo.counter, advancing by lfo.advance,
// held by lfo.reset): whether the LFO moved, so that lfo_moved must take its
// waveform's value anew. The reset holds the position at the period's
// start; what lies below a position's step runs on, as on the chip.
inline bool lfo_count(std::uint32_t& counter, std::uint32_t advance, bool reset) {
    const std::uint32_t before = counter >> 24;
    counter += advance;
    if (reset) {
        counter &= 0xFFFFFF;
        return true;
    }
    return (counter >> 24) != before;
}

// The waveform's value at the LFO's position (which moves in 256 steps a
// period, so a sample that stays within a step keeps it).
void lfo_shape(Lfo& lfo);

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


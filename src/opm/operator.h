// Operator: a sine read through the log-sine table, the envelope's and the
// LFO's attenuation added in the log domain, and the level back through the
// exponent table (the two combined in kLevel). The output is signed 14-bit.
//
// Phase modulation arrives in units of 1/1024 cycle: a modulator's output
// (+-8168) counts half, so a modulator at full level sweeps its carrier
// by +-4 cycles (8 pi).
#pragma once

#include <cstdint>

#include "base/compiler.h"
#include "opm/tables.h"

namespace kelpo::opm {

// `phase` the operator's 32-bit phase, `modulation` in 1/1024 cycle,
// `attenuation` in log-sine units (an envelope step is 4 of them, at most
// kMaxAttenuation).
KELPO_ALWAYS_INLINE std::int32_t operator_output(std::uint32_t phase, std::int32_t modulation,
                                                 std::uint32_t attenuation) {
    return kLevel[kSine[((phase >> 22) + static_cast<std::uint32_t>(modulation)) & 1023] + attenuation];
}

// The same with the output table already moved on by the attenuation
// (kLevel + attenuation), for an operator whose attenuation stays put.
KELPO_ALWAYS_INLINE std::int32_t operator_output(std::uint32_t phase, std::int32_t modulation,
                                                 const std::int16_t* level) {
    return level[kSine[((phase >> 22) + static_cast<std::uint32_t>(modulation)) & 1023]];
}

// The noise generator's output through an operator's envelope and TL, as
// measured on the chip: two values, +P or -P - 1, with P = 8 x floor((1023 -
// attenuation in envelope steps) / 4), linear in the attenuation (a quarter
// of a full sine's peak at TL 0, -6 dB at 512 steps), and 0 or -8 where P is
// 0. `attenuation` in log-sine units, as for an operator.
inline std::int32_t noise_output(std::uint32_t bit, std::uint32_t attenuation) {
    const std::int32_t level = static_cast<std::int32_t>((1023 - (attenuation >> 2)) >> 2) << 3;
    return bit ? level : level == 0 ? -8 : -level - 1;
}

// A modulator's output as a phase offset.
inline std::int32_t modulation(std::int32_t output) { return output >> 1; }

}  // namespace kelpo::opm

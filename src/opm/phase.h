// Phase generator: the operator's frequency from the channel's note code and
// the operator's detunes and multiplier.
//
//   0x28+ch  -OOONNNN   KC: octave, note code (C# D D# - E F F# - G G# A - A# B C -)
//   0x30+ch  KKKKKK--   KF: key fraction, 1/64 semitone
//   0x40+op  -DDDMMMM   DT1 (detune), MUL (0 = x1/2, else xMUL)
//   0xC0+op  TT------   DT2 (coarse detune x1, x1.41, x1.57, x1.73)
#pragma once

#include <cstdint>

#include "opm/opm.h"

namespace kelpo::opm {

// The 5-bit key code (octave and the note code's top two bits) that DT1 and
// the key scaling of the envelope rates read; the unused note codes 3, 7,
// 11 count as 4, 8, 12, and 15 as the next octave's 0 (the top one held).
inline std::uint32_t key_code(const Channel& channel) {
    const std::uint32_t code = (channel.kc + ((channel.kc & 3) == 3 ? 1u : 0u)) >> 2;
    return code > 31 ? 31 : code;
}

// Pitch of KC/KF in KF units (1/64 semitone) from octave 0's C#: 768 an
// octave over the 12 note codes.
std::int32_t key_pitch(const Channel& channel);

// Phase increment per sample (2^-32 cycle) of an operator on `channel`, with
// `pitch_offset` (1/64 semitones, the LFO's vibrato) added to the note.
std::uint32_t phase_increment(const Channel& channel, const Operator& op, std::int32_t pitch_offset);

void write_phase_register(Chip& chip, std::uint8_t address, std::uint8_t value);

}  // namespace kelpo::opm

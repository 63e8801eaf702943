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
#include "opm/tables.h"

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

// What an operator's phase increment is made of but the vibrato: its note
// with DT2 in KF units, DT1 and MUL.
struct PhaseSetting {
    std::int32_t pitch;
    std::uint32_t detune;  // added to the increment (DT1 5..7: its negative, mod 2^32)
    std::uint32_t mul;
};
PhaseSetting phase_setting(const Channel& channel, const Operator& op);

// Phase increment per sample (2^-32 cycle) of an operator set so, with
// `pitch_offset` (1/64 semitones, the LFO's vibrato) added to the note.
inline std::uint32_t phase_increment(const PhaseSetting& setting, std::int32_t pitch_offset) {
    // 1. The note with DT2 and the vibrato, held within octaves 0..7.
    std::int32_t pitch = setting.pitch + pitch_offset;
    if (pitch < 0) pitch = 0;
    if (pitch > kTopPitch) pitch = kTopPitch;
    const std::uint32_t octave = static_cast<std::uint32_t>(pitch) / kStepsPerOctave;
    const std::uint32_t step = static_cast<std::uint32_t>(pitch) % kStepsPerOctave;
    std::uint32_t increment = (std::uint32_t{kOctave2Increment[step]} << octave) >> 2;
    // 2. DT1, by the key code of the note itself; an increment pushed below
    //    zero wraps as the chip's 20-bit counter does.
    increment = (increment + setting.detune) & 0xFFFFF;
    // 3. MUL; products past 20 bits wrap with the phase, which is held here
    //    in the top 20 bits of 32.
    increment = setting.mul == 0 ? increment >> 1 : increment * setting.mul;
    return increment << 12;
}

inline std::uint32_t phase_increment(const Channel& channel, const Operator& op, std::int32_t pitch_offset) {
    return phase_increment(phase_setting(channel, op), pitch_offset);
}

void write_phase_register(Chip& chip, std::uint8_t address, std::uint8_t value);

}  // namespace kelpo::opm

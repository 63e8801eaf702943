// The YM2151's fixed tables. The operator's are generated
// (tools/make_opm_tables.py, tables.cpp); the phase increments are the
// chip's own (increments.cpp); the small ones are written out here.
#pragma once

#include <cstdint>

namespace kelpo::opm {

// The chip's log-sine table (a quarter wave in 256 steps, in units of 1/256
// of a factor of two) and exponent table (2^(i/256) with 10 fraction bits)
// as the operator reads them: see tools/make_opm_tables.py.
// Output level (13 bits) for an attenuation in log-sine units, up to the
// largest an operator reaches (0 from 13 * 256 on); then the same negated.
inline constexpr std::uint32_t kMaxAttenuation = 1023 * 4;
inline constexpr std::uint32_t kLevelSize = 2137 + kMaxAttenuation + 1;
extern const std::int16_t kLevel[2 * kLevelSize];
// The log-sine over a whole cycle of 1024 steps, with kLevelSize added on
// the negative half, so that kLevel[kSine[i] + attenuation] is the output.
extern const std::uint16_t kSine[1024];
// Phase increment per sample in 2^-20 of a cycle (the chip's 20-bit phase)
// for each KF of the 12 note codes of octave 2, from C#: the chip's own
// table (src/opm/increments.cpp), read out of a cycle-accurate model of the
// chip for the recordings in tests/fixtures/opm-reference. Octave o has
// floor(increment x 2^o / 4), so octaves 0 and 1 lose the low bits. The
// steps between KF values are uneven (4, 8 or 12 at A4), and the whole is
// a little below equal temperament.
inline constexpr int kStepsPerOctave = 12 * 64;
inline constexpr int kTopPitch = 8 * kStepsPerOctave - 1;  // KC 0x7E KF 63, where the chip holds
extern const std::uint16_t kOctave2Increment[kStepsPerOctave];

// DT1: detune added to the phase increment before MUL, in 2^-20 of a cycle
// per sample, by DT1 & 3 and the 5-bit key code; DT1 5..7 subtract what
// 1..3 add. As read from the chip for every key code (the reference
// recordings' measured facts).
inline constexpr std::uint8_t kDetune[4][32] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 8, 8, 8, 8},
        {1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 8, 8, 9, 10, 11, 12, 13, 14, 16, 16, 16, 16},
        {2, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 8, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 20, 22, 22, 22, 22},
};

// DT2: the documented ratios x1, x1.41, x1.57, x1.73 are, on the chip, the
// note raised by 0, 384, 500 and 608 KF units (1/64 semitone; 6 semitones,
// 7 semitones + 52, 9 semitones + 32), the sum held at the top of octave 7.
inline constexpr std::int32_t kDetune2[4] = {0, 384, 500, 608};

// PMS: the vibrato at the LFO's peak moves the note by PMD x 1/32, 1/16,
// 1/8, 1/4, 1/2, 2 and 4 KF units for PMS 1..7 (rounded towards zero; as
// measured on the chip: PMS 6 is four times PMS 5), as a shift of the
// LFO's value after PMD (at most 127): right by kPmsRightShift, then left
// by kPmsLeftShift.
inline constexpr std::int32_t kPmsRightShift[8] = {8, 5, 4, 3, 2, 1, 0, 0};
inline constexpr std::int32_t kPmsLeftShift[8] = {0, 0, 0, 0, 0, 0, 1, 2};

}  // namespace kelpo::opm

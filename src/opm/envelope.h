// Envelope generator: per operator an attenuation of 10 bits in steps of
// 96 dB / 1024 that the key and the rates move.
//
//   0x08      -SSSSCCC   KON: slot mask (bit 3 M1, 4 C1, 5 M2, 6 C2), channel
//   0x60+op   -TTTTTTT   TL: total level, 0.75 dB steps
//   0x80+op   KK-AAAAA   KS (key scaling of the rates), AR
//   0xA0+op   A--DDDDD   AMS-EN (LFO), D1R
//   0xC0+op   TT-DDDDD   D2R (DT2 above it is the phase generator's)
//   0xE0+op   DDDDRRRR   D1L (3 dB steps, 15 = 93 dB), RR
//
// Rates: a register's value R becomes the rate 2R + the key scale offset
// (0..63; RR counts as 2RR + 1; R = 0 stays 0, no change). The key scale
// offset is the 5-bit key code shifted right by 3 - KS. As the Yamaha
// manuals tabulate the envelope times: each four rates halve the time, and
// within such a group rates 4k+1, 4k+2, 4k+3 run 5/4, 6/4 and 7/4 as fast
// as 4k; rates 60..63 all take the fastest time; an attack at 62 or 63 is
// immediate. The generator steps once every three samples; a key on or off
// written on a frame where it steps misses that step (as on the chip, whose
// release and attack start one step later then), and that step still takes
// the rate before a rate's register written on its frame.
#pragma once

#include <cstdint>

#include "opm/opm.h"

namespace kelpo::opm {

enum EgState : std::uint8_t { kAttack, kDecay, kSustain, kRelease };

inline constexpr std::uint32_t kEgSamplesPerStep = 3;
inline constexpr std::uint16_t kSilent = 1023;
// Past a decay, sustain or release that reaches 1008 (the top six bits set)
// the chip stands at silence: the noise, linear in the attenuation, falls
// silent there (noise_release in the reference recordings).
inline constexpr std::uint32_t kSilentFrom = 0x3F0;

// For each rate, the steps of the global clock on which it moves (those
// with counter & mask 0), and by how much on each of eight such steps in turn.
struct EgRate {
    std::uint32_t mask, shift;
    std::uint8_t increment[8];
};
struct EgRateTable {
    EgRate rate[64];
};
// Rates 4k+0..4k+3 below 48 move by one on 4, 5, 6, 7 of eight successive
// steps of every 2^(11-k)th (rates 1..3, reached only through key scaling,
// as 4..7 at half speed); from 48 on they move on every step, by 2^(k-12)
// and on 0, 2, 4, 6 of eight by twice that; 60..63 all by 8. Rate 0 never
// moves, so no step is one of its own.
constexpr EgRateTable make_eg_rate_table() {
    constexpr std::uint8_t kSlow[4][8] = {
        {0, 1, 0, 1, 0, 1, 0, 1},
        {0, 1, 0, 1, 1, 1, 0, 1},
        {0, 1, 1, 1, 0, 1, 1, 1},
        {0, 1, 1, 1, 1, 1, 1, 1},
    };
    // (The doubled steps fall on the clock's steps 8n+1, 5 for rates 4k+1
    // and on all but 8n+2, 6 for 4k+3: the recorded attacks and decays at
    // rates 51, 55 and 59 step so, sample for sample.)
    constexpr std::uint8_t kDoubled[4][8] = {
        {0, 0, 0, 0, 0, 0, 0, 0},
        {0, 1, 0, 0, 0, 1, 0, 0},
        {0, 1, 0, 1, 0, 1, 0, 1},
        {1, 1, 0, 1, 1, 1, 0, 1},
    };
    EgRateTable table{};
    table.rate[0].mask = 0xFFFFFFFF;
    for (std::uint32_t rate = 1; rate < 64; ++rate) {
        EgRate& r = table.rate[rate];
        const std::uint32_t k = rate >> 2, s = rate & 3;
        if (k < 12) {
            r.shift = k == 0 ? 11 : 11 - k;
            r.mask = (1u << r.shift) - 1;
        }
        for (int i = 0; i < 8; ++i) {
            std::uint32_t increment = 8;
            if (k < 12) increment = kSlow[s][i];
            else if (k < 15) increment = (1u << (k - 12)) << kDoubled[s][i];
            r.increment[i] = static_cast<std::uint8_t>(increment);
        }
    }
    return table;
}

inline constexpr EgRateTable kEgRates = make_eg_rate_table();

// Increment of the attenuation at rate `rate` (0..63) on step `counter` of
// the generator's global clock: 0..8 (in attack, the multiplier of a
// sixteenth of what is left).
inline std::uint32_t eg_increment(std::uint32_t rate, std::uint32_t counter) {
    const EgRate& r = kEgRates.rate[rate];
    return (counter & r.mask) ? 0 : r.increment[(counter >> r.shift) & 7];
}

// Effective rate of the operator's current state, also kept in op.rate.
std::uint32_t eg_rate(const Operator& op);
inline void update_eg_rate(Operator& op) { op.rate = static_cast<std::uint8_t>(eg_rate(op)); }

// One step of the generator for one operator in `state` at `rate` (its
// own, or those a write too late for this step leaves it: then only the
// level moves, by that state's law), by that rate's increment on the step
// (eg_increment, when not 0).
void eg_advance(Operator& op, std::uint32_t state, std::uint32_t rate, std::uint32_t increment);

// A write on a frame where the clock steps comes too late for that step:
// the step `counter` moves the envelope in the state and at the rate it
// has now (op.held_state, op.held_rate).
void hold_step(Operator& op, std::uint32_t counter);

// Key on (attack from the level where the envelope stands, phase to 0) or
// off (release), only on a change.
void key(Operator& op, bool on);

// The offset KS adds to the rates at the channel's key code.
inline std::uint8_t key_scale_offset(const Operator& op, std::uint32_t key_code) {
    return static_cast<std::uint8_t>(key_code >> (3 - op.ks));
}

void write_envelope_register(Chip& chip, std::uint8_t address, std::uint8_t value);

}  // namespace kelpo::opm

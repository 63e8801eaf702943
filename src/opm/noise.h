// Noise generator: replaces the sine of channel 8's C2 (channel index 7)
// while NE is set; the envelope of C2 still shapes it.
//
//   0x0F      N--FFFFF   NE: noise on, NFRQ: noise frequency
//
// A 17-bit shift register (x^17 + x^14 + 1) and a 5-bit counter that counts
// half-samples (two a sample) from the reset on, whether NE is set or not.
// When the counter stands at 31 - NFRQ on a half-sample, the register
// shifts and the counter starts again at 0; otherwise the counter counts
// on and wraps from 31 to 0. So the register shifts every 32 - NFRQ
// half-samples (from about 3.9 kHz at NFRQ 0 to two shifts a sample at
// NFRQ 31), and a new NFRQ only counts once the counter reaches it: one
// written below the counter's value waits for the counter to wrap (up to
// 16 samples). The noise bit is the register's bit 0 at the end of the
// sample; at NFRQ 31 every other bit never shows, NFRQ 30 and 31 sound
// alike.
// Fitted to the reference recordings bit for bit: noise_tl_nfrq_08 and
// noise_tl_nfrq_31 differ only in the NFRQ written at frame 56; from one
// state at that write, the first shifts once every 12 samples and the second
// twice a sample, but only after the 23 half-samples it waits for the
// counter's wrap (its first 11 noise frames hold one bit). The taps, the
// state after the reset and the counter's phase are the ones that give
// those cases and noise_release from their first noise frame on; the
// shortest and mean runs of one sign that the counter gives at every NFRQ
// are the ones measured on the chip.
#pragma once

#include <cstdint>

#include "opm/opm.h"

namespace kelpo::opm {

// One shift of a 17-bit register with taps 0 and 3 (x^17 + x^14 + 1): a
// maximal-length sequence.
constexpr std::uint32_t lfsr_shift(std::uint32_t r) { return (r >> 1) | (((r ^ (r >> 3)) & 1) << 16); }

// One half-sample of the noise generator's counter and register.
inline void noise_half_step(Noise& noise) {
    if (noise.counter != noise.last) {
        noise.counter = (noise.counter + 1) & 31;
        return;
    }
    noise.counter = 0;
    noise.lfsr = lfsr_shift(noise.lfsr);
}

// One sample of the noise generator: two half-samples.
inline void noise_step(Noise& noise) {
    noise_half_step(noise);
    noise_half_step(noise);
}

// The LFO's noise waveform does not take its values from this generator
// but from a second register with the same taps that shifts once a sample
// whatever NFRQ is (lfo_lfsr): a step of the waveform takes its low 8 bits,
// inverted (lfo.cpp). Fitted to lfo_wave_3_noise, where NFRQ stays 0 and
// the tremolo's 514 steps give the register's bits; it starts so that it
// holds 0x00002 in the first sample after the reset. Only the LFO's turns
// read it, every `frames`-th sample: it takes the shifts of those samples
// there, at once.
inline void lfo_noise_step(Noise& noise, std::uint32_t frames) {
    for (std::uint32_t i = 0; i < frames; ++i) noise.lfo_lfsr = lfsr_shift(noise.lfo_lfsr);
}

// The noise bit now: 1 for the positive half.
inline std::uint32_t noise_bit(const Noise& noise) { return noise.lfsr & 1; }

void write_noise_register(Chip& chip, std::uint8_t value);

}  // namespace kelpo::opm

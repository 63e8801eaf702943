// Noise generator: replaces the sine of channel 8's C2 (channel index 7)
// while NE is set; the envelope of C2 still shapes it.
//
//   0x0F      N--FFFFF   NE: noise on, NFRQ: noise frequency
//
// A 17-bit shift register; it shifts every 32 - NFRQ half-samples, at most
// once a sample (clock / (32 (32 - NFRQ)), from about 3.9 kHz to 62.5 kHz at
// 4 MHz). Its taps, its state after a reset and its rate are the ones that
// give the chip's own noise bit for bit in the reference recordings.
#pragma once

#include <cstdint>

#include "opm/opm.h"

namespace kelpo::opm {

// One sample of the noise generator.
inline void noise_step(Noise& noise) {
    // Two half-samples per sample; each period's end shifts the register.
    for (int half = 0; half < 2; ++half) {
        if (++noise.counter < noise.period) continue;
        noise.counter = 0;
        // Taps 0 and 3 (x^17 + x^14 + 1): a maximal-length sequence.
        const std::uint32_t bit = (noise.lfsr ^ (noise.lfsr >> 3)) & 1;
        noise.lfsr = (noise.lfsr >> 1) | (bit << 16);
    }
}

// The noise bit now: 1 for the positive half.
inline std::uint32_t noise_bit(const Noise& noise) { return noise.lfsr & 1; }

void write_noise_register(Chip& chip, std::uint8_t value);

}  // namespace kelpo::opm

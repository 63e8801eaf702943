#include "opm/noise.h"

namespace kelpo::opm {

void noise_step(Noise& noise) {
    // Two half-samples per sample; each period's end shifts the register,
    // at most once a sample (NFRQ 30 and 31 alike).
    const std::uint32_t period = noise.nfrq >= 30 ? 2u : 32u - noise.nfrq;
    for (int half = 0; half < 2; ++half) {
        if (++noise.counter < period) continue;
        noise.counter = 0;
        // Taps 0 and 3 (x^17 + x^14 + 1): a maximal-length sequence.
        const std::uint32_t bit = (noise.lfsr ^ (noise.lfsr >> 3)) & 1;
        noise.lfsr = (noise.lfsr >> 1) | (bit << 16);
    }
}

void write_noise_register(Chip& chip, std::uint8_t value) {
    chip.noise.ne = value >> 7;
    chip.noise.nfrq = value & 0x1F;
}

}  // namespace kelpo::opm

#include "opm/noise.h"

namespace kelpo::opm {

void write_noise_register(Chip& chip, std::uint8_t value) {
    chip.noise.ne = value >> 7;
    chip.noise.nfrq = value & 0x1F;
    // At most one shift a sample: NFRQ 30 and 31 alike.
    chip.noise.period = chip.noise.nfrq >= 30 ? 2u : 32u - chip.noise.nfrq;
}

}  // namespace kelpo::opm

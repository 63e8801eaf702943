#include "opm/noise.h"

namespace kelpo::opm {

void write_noise_register(Chip& chip, std::uint8_t value) {
    chip.noise.ne = value >> 7;
    chip.noise.nfrq = value & 0x1F;
    // The counter's value on which the register shifts; the counter itself
    // runs on from where it stands (noise.h).
    chip.noise.last = 31u - chip.noise.nfrq;
}

}  // namespace kelpo::opm

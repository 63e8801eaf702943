#include "opm/phase.h"

#include "opm/tables.h"

namespace kelpo::opm {

std::int32_t key_pitch(const Channel& channel) {
    // Note codes 3, 7, 11 sound as 4, 8, 12; 15 as the next octave's 0.
    const std::int32_t kc = channel.kc + ((channel.kc & 3) == 3 ? 1 : 0);
    return (kc >> 4) * kStepsPerOctave + ((kc >> 2) & 3) * 3 * 64 + (kc & 3) * 64 + channel.kf;
}

PhaseSetting phase_setting(const Channel& channel, const Operator& op) {
    const std::uint32_t detune = kDetune[op.dt1 & 3][key_code(channel)];
    return {key_pitch(channel) + kDetune2[op.dt2], (op.dt1 & 4) ? 0u - detune : detune, op.mul};
}

void write_phase_register(Chip& chip, std::uint8_t address, std::uint8_t value) {
    if (address >= 0x28 && address < 0x30) {
        chip.ch[address & 7].kc = value & 0x7F;
    } else if (address >= 0x30 && address < 0x38) {
        chip.ch[address & 7].kf = value >> 2;
    } else if (address >= 0x40 && address < 0x60) {
        Operator& op = chip.op[address & 0x1F];
        op.dt1 = (value >> 4) & 7;
        op.mul = value & 15;
    } else if (address >= 0xC0 && address < 0xE0) {
        chip.op[address & 0x1F].dt2 = value >> 6;
    }
}

}  // namespace kelpo::opm

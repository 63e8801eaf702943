#include "opm/phase.h"

#include "opm/lfo.h"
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

namespace {

// How many frames before the next one a new increment already counts in the
// phase, by operator (slot * 8 + channel): the chip takes a slot's register
// when that slot's turn comes, KC and KF one frame sooner than MUL, DT1 and
// DT2, and not the same frame for every slot (the reference recordings'
// latency table, from a write to the first output it changes). A change
// that should have counted in frames already made counts from the next one
// on, as many times over.
struct Lead {
    std::uint8_t note[32], detune[32];
};
constexpr Lead make_lead() {
    Lead t{};
    for (int slot = 0; slot < 4; ++slot) {
        for (int ch = 0; ch < 8; ++ch) {
            const int i = slot * 8 + ch;
            // KC: M1 everywhere and M2 of channels 1..4 a frame after the
            // others; MUL and DT2: M1 of channels 1..4 a frame after them.
            const bool late_note = slot == 0 || (slot == 1 && ch < 4);
            const bool late_detune = slot == 0 && ch < 4;
            t.note[i] = late_note ? 1 : 2;
            t.detune[i] = late_detune ? 0 : 1;
        }
    }
    return t;
}
constexpr Lead kLead = make_lead();

void set_phase_register(Chip& chip, std::uint8_t address, std::uint8_t value) {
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

}  // namespace

void write_phase_register(Chip& chip, std::uint8_t address, std::uint8_t value) {
    // The operators the write changes: the channel's four for KC and KF
    // (indices channel, +8, +16, +24), the one it names for MUL/DT1/DT2.
    const bool note = address < 0x38;
    const int first = note ? address & 7 : address & 0x1F, stride = note ? 8 : 32;
    const Channel& ch = chip.ch[address & 7];
    const std::int32_t offset = pitch_offset(lfo_pm_depth(chip.lfo), ch);
    std::uint32_t before[4];
    for (int i = first, n = 0; i < 32; i += stride) before[n++] = phase_increment(ch, chip.op[i], offset);
    set_phase_register(chip, address, value);
    for (int i = first, n = 0; i < 32; i += stride) {
        const std::uint32_t lead = note ? kLead.note[i] : kLead.detune[i];
        chip.op[i].phase += lead * (phase_increment(ch, chip.op[i], offset) - before[n++]);
    }
}

}  // namespace kelpo::opm

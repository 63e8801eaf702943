#include "opm/envelope.h"

#include "opm/phase.h"

namespace kelpo::opm {
namespace {

std::uint16_t sustain_level(const Operator& op) {
    return op.d1l == 15 ? std::uint16_t{0x3E0} : static_cast<std::uint16_t>(op.d1l << 5);
}

std::uint32_t scaled(std::uint32_t value, const Operator& op) {
    if (value == 0) return 0;
    const std::uint32_t rate = 2 * value + op.key_scale;
    return rate > 63 ? 63 : rate;
}

}  // namespace

std::uint32_t eg_rate(const Operator& op) {
    switch (op.state) {
        case kAttack: return scaled(op.ar, op);
        case kDecay: return scaled(op.d1r, op);
        case kSustain: return scaled(op.d2r, op);
        default: return scaled(2u * op.rr + 1, op);
    }
}

void hold_step(Operator& op, std::uint32_t counter) {
    if (op.rate_step == counter) return;  // held already, by an earlier write on this frame
    op.rate_step = counter;
    op.held_state = op.state;
    op.held_rate = static_cast<std::uint8_t>(eg_rate(op));
}

void eg_advance(Operator& op, std::uint32_t state, std::uint32_t rate, std::uint32_t increment) {
    if (state == kAttack) {
        if (rate >= 62) {
            op.level = 0;
        } else {
            // The attack curve: each step takes off a sixteenth (times the
            // increment) of what is left, rounded up, so it ends.
            const std::int32_t level = op.level;
            const std::int32_t next = level + ((-level - 1) * static_cast<std::int32_t>(increment) >> 4);
            op.level = static_cast<std::uint16_t>(next < 0 ? 0 : next);
        }
        if (op.level == 0 && op.state == kAttack) {
            op.state = op.d1l == 0 ? kSustain : kDecay;
            update_eg_rate(op);
        }
        return;
    }
    std::uint32_t level = op.level + increment;
    if (level >= kSilentFrom) level = kSilent;
    op.level = static_cast<std::uint16_t>(level);
    if (op.state == kDecay && state == kDecay && op.level >= sustain_level(op)) {
        op.state = kSustain;
        update_eg_rate(op);
    }
}

void key(Operator& op, bool on) {
    if (on == op.key) return;
    op.key = on;
    if (on) {
        op.state = kAttack;
        op.phase = 0;
        if (eg_rate(op) >= 62) {
            op.level = 0;
            op.state = op.d1l == 0 ? kSustain : kDecay;
        }
    } else {
        op.state = kRelease;
    }
    update_eg_rate(op);
}

void write_envelope_register(Chip& chip, std::uint8_t address, std::uint8_t value) {
    if (address == 0x08) {
        // The slot mask's bits in the order M1 C1 M2 C2; the operators are held
        // in register order M1 M2 C1 C2.
        const int channel = value & 7;
        constexpr int kSlotOfBit[4] = {0, 2, 1, 3};
        for (int bit = 0; bit < 4; ++bit) {
            Operator& op = chip.op[kSlotOfBit[bit] * 8 + channel];
            op.key_scale = key_scale_offset(op, key_code(chip.ch[channel]));
            const bool on = (value >> (3 + bit)) & 1;
            // The chip's envelope step on the frame of the write does not
            // yet see the key's change: the release (or the attack's steps)
            // starts on the step after it. M1 of channels 1..4 takes the
            // write only early in the next frame (its turn comes first), and
            // there an instant attack also misses that frame's step: its
            // decay starts a step later (fitted to the reference
            // recordings' decays; slower attacks and key offs keep the rule
            // of the write's own frame).
            if (on == op.key) continue;
            const bool instant = on && scaled(op.ar, op) >= 62;
            const bool late = instant && bit == 0 && channel < 4;
            const bool steps = chip.eg_divider + 1 >= kEgSamplesPerStep ||
                               (late && chip.eg_divider + 2 == kEgSamplesPerStep);
            // On a key off that step moves the envelope as it was; on a key
            // on it does not move it.
            if (steps && !on) hold_step(op, chip.eg_counter);
            op.key_step = steps ? chip.eg_counter : 0xFFFFFFFF;
            key(op, on);
        }
        return;
    }
    if (address < 0x60) return;
    Operator& op = chip.op[address & 0x1F];
    // Likewise a rate's register written on a frame where the clock steps:
    // that step still takes the rate before the write.
    if (address >= 0x80 && chip.eg_divider + 1 >= kEgSamplesPerStep) hold_step(op, chip.eg_counter);
    switch (address & 0xE0) {
        case 0x60: op.tl = value & 0x7F; break;
        case 0x80: op.ks = value >> 6; op.ar = value & 0x1F; break;
        case 0xA0: op.ams_en = value >> 7; op.d1r = value & 0x1F; break;
        case 0xC0: op.d2r = value & 0x1F; break;
        case 0xE0: op.d1l = value >> 4; op.rr = value & 15; break;
        default: break;
    }
}

}  // namespace kelpo::opm

#include "opm/lfo.h"

namespace kelpo::opm {

namespace {

void lfo_depths(Lfo& lfo) {
    const std::int32_t magnitude = ((lfo.pm < 0 ? -lfo.pm : lfo.pm) * std::int32_t{lfo.pmd}) >> 7;
    lfo.pm_depth = lfo.pm < 0 ? -magnitude : magnitude;
    lfo.am_depth = (std::uint32_t{lfo.am} * lfo.amd) >> 7;
}

// The waveform's value at the LFO's position (256 steps a period).
void lfo_shape(Lfo& lfo) {
    const std::uint32_t p = lfo.counter >> 4;  // position in the period, 0..255
    switch (lfo.w) {
        case 0:  // sawtooth: the tremolo falls, the vibrato rises through zero
            lfo.am = static_cast<std::uint8_t>(255 - p);
            lfo.pm = static_cast<std::int16_t>(p < 128 ? p : static_cast<std::int32_t>(p) - 255);
            break;
        case 1:  // square
            lfo.am = p < 128 ? 255 : 0;
            lfo.pm = p < 128 ? 128 : -128;
            break;
        case 2: {  // triangle
            lfo.am = static_cast<std::uint8_t>(p < 128 ? 255 - 2 * p : 2 * p - 256);
            const std::int32_t q = p & 127, t = q < 64 ? 2 * q : 255 - 2 * q;
            lfo.pm = static_cast<std::int16_t>(p < 128 ? t : -t);
            break;
        }
        default:  // noise, a new value for each 256th of the period
            // The noise register's low 8 bits x (lfo_turn keeps them
            // inverted) read as the saw reads its position: the tremolo
            // 255 - x, the vibrato x below 128, else x - 255. Both fitted to
            // lfo_wave_3_noise: its tremolo sample for sample, its vibrato's
            // increment in every step.
            lfo.am = lfo.noise_value;
            lfo.pm = static_cast<std::int16_t>(lfo.noise_value > 127 ? 255 - lfo.noise_value : -lfo.noise_value);
            break;
    }
}

}  // namespace

void lfo_turn(Lfo& lfo, bool pulse, std::uint32_t noise) {
    const std::uint32_t before = lfo.counter >> 4;
    if (lfo.reset) {
        lfo.counter = 0;
    } else if (pulse) {
        lfo.counter = static_cast<std::uint16_t>((lfo.counter + 16 + (lfo.lfrq & 15)) & 0xFFF);
    }
    // `noise`: the LFO's own noise register (noise.h), read on a step only.
    const bool step = (lfo.counter >> 4) != before;
    const std::uint8_t noise_before = lfo.noise_value;
    if (step) lfo.noise_value = static_cast<std::uint8_t>(~noise);
    // The vibrato takes the sign of the waveform's value now and the size
    // of its value at the last turn: the saw's and the triangle's steps
    // reach the pitch a turn late, the square's flips at once.
    const std::int16_t last = lfo.pm_last;
    lfo_shape(lfo);
    lfo.pm_last = static_cast<std::int16_t>(lfo.pm < 0 ? -lfo.pm : lfo.pm);
    lfo.pm = static_cast<std::int16_t>(lfo.pm < 0 ? -last : last);
    lfo_depths(lfo);
    if (lfo.w == 3 && step && lfo.pmd > 0) {
        // The noise's step turn: the new sign, and for the size the last
        // step's register byte read as a two's complement t, times PMD - 1,
        // less 1 below zero, over 128 rounded down (fitted at PMD 127 to the
        // increments of the 514 step turns of lfo_wave_3_noise; the saw's
        // rule above misses most of them by 1 or 2 KF units).
        const std::int32_t t = static_cast<std::int8_t>(static_cast<std::uint8_t>(~noise_before));
        const std::int32_t scaled = t * (lfo.pmd - 1) - (t < 0 ? 1 : 0);
        const std::int32_t size = scaled >= 0 ? scaled / 128 : (127 - scaled) / 128;
        lfo.pm_depth = lfo.pm < 0 ? -size : size;
    }
}

void write_lfo_register(Chip& chip, std::uint8_t address, std::uint8_t value) {
    Lfo& lfo = chip.lfo;
    switch (address) {
        case 0x01:
            // Held at the period's start while set, from the write on.
            lfo.reset = (value >> 1) & 1;
            if (lfo.reset) lfo.counter = 0;
            break;
        case 0x18:
            lfo.lfrq = value;
            break;
        case 0x19:
            if (value & 0x80) {
                lfo.pmd = value & 0x7F;
            } else {
                lfo.amd = value & 0x7F;
            }
            break;
        case 0x1B:
            lfo.ct = value >> 6;
            lfo.w = value & 3;
            break;
        default:
            if (address >= 0x38 && address < 0x40) {
                Channel& channel = chip.ch[address & 7];
                channel.pms = (value >> 4) & 7;
                channel.ams = value & 3;
            }
            break;
    }
}

}  // namespace kelpo::opm

// The chip as a whole: the register map, and the sample loop that runs the
// chip-wide units (envelope clock, LFO, noise) for a block of samples, then
// every channel over that block, and sums the channels into the DAC's words.
//
//   0x01        test register (bit 1: LFO reset)
//   0x08        key on/off                         envelope.h
//   0x0F        noise                              noise.h
//   0x10..0x14  timers A and B, CSM (kept, not run: the player keeps time)
//   0x18, 0x19, 0x1B   LFO                         lfo.h
//   0x20..0x27  R, L, FL, CON                      algorithm.h
//   0x28..0x37  KC, KF                             phase.h
//   0x38..0x3F  PMS, AMS                           lfo.h
//   0x40..0xFF  per operator (slot * 8 + channel): phase.h, envelope.h
#include "opm/opm.h"

#include <bit>

#include "opm/algorithm.h"
#include "opm/envelope.h"
#include "opm/lfo.h"
#include "opm/noise.h"
#include "opm/phase.h"

namespace kelpo::opm {

void reset(Chip& chip, std::uint32_t clock) {
    chip = Chip{};
    chip.clock = clock;
}

void write(Chip& chip, std::uint8_t address, std::uint8_t value) {
    if (address == 0x08) {
        write_envelope_register(chip, address, value);
    } else if (address == 0x0F) {
        write_noise_register(chip, value);
    } else if (address == 0x01 || address == 0x18 || address == 0x19 || address == 0x1B ||
                          (address >= 0x38 && address < 0x40)) {
        write_lfo_register(chip, address, value);
    } else if (address >= 0x20 && address < 0x28) {
        write_connection_register(chip, address, value);
    } else if (address >= 0x28 && address < 0x38) {
        write_phase_register(chip, address, value);
    } else if (address >= 0x40) {
        write_phase_register(chip, address, value);
        write_envelope_register(chip, address, value);
    }
}

namespace {

// The chip-wide units for one block. Their state is held in locals for it
// (the stores to the block could otherwise be taken to reach the chip's).
void run_units(Chip& chip, Block& block) {
    std::uint32_t eg_divider = chip.eg_divider, eg_counter = chip.eg_counter;
    Noise noise = chip.noise;
    Lfo& lfo = chip.lfo;
    std::uint32_t frame = chip.frame;
    std::uint32_t* const tremolo = chip.tremolo;
    const std::uint32_t pulse_mask = lfo_pulse_mask(lfo.lfrq);
    std::int32_t pm_depth = lfo_pm_depth(lfo);
    std::uint32_t am_depth = lfo_am_depth(lfo);
    for (std::size_t i = 0; i < block.frames; ++i) {
        std::uint32_t eg_step = kNoStep;
        if (++eg_divider >= kEgSamplesPerStep) {
            eg_divider = 0;
            eg_step = eg_counter++;
        }
        block.eg_step[i] = eg_step;
        noise_step(noise);
        block.noise[i] = static_cast<std::uint8_t>(noise_bit(noise));
        if (lfo_turn_now(frame)) {
            lfo_noise_step(noise, kLfoTurn);
            lfo_turn(lfo, lfo_pulse_now(frame, pulse_mask), noise.lfo_lfsr);
            pm_depth = lfo_pm_depth(lfo);
            am_depth = lfo_am_depth(lfo);
        }
        // The vibrato reaches the phases at once, the tremolo the
        // attenuations kTremoloDelay frames later.
        block.pm_depth[i] = pm_depth;
        tremolo[(frame + kTremoloDelay) % kTremoloLine] = am_depth;
        block.am_depth[i] = tremolo[frame % kTremoloLine];
        ++frame;
    }
    chip.eg_divider = eg_divider;
    chip.eg_counter = eg_counter;
    chip.noise = noise;
    chip.frame = frame;
}

// The DAC's word: the channels' sum clipped to 16 bits, then held as a
// 10-bit mantissa and a 3-bit exponent, so that the bits below the
// mantissa's lowest are lost (rounded towards minus infinity): exact below
// 512, multiples of 2 below 1024, ... of 64 from 16384 on.
struct DacMasks {
    std::int32_t mask[64];  // by the magnitude's bits above the 9 a mantissa keeps
};
constexpr DacMasks make_dac_masks() {
    DacMasks m{};
    for (std::uint32_t high = 0; high < 64; ++high) {
        const int lost = std::bit_width(high);
        m.mask[high] = -(std::int32_t{1} << lost);
    }
    return m;
}
inline constexpr DacMasks kDacMasks = make_dac_masks();

std::int16_t dac(std::int32_t v) {
    v = v < -32768 ? -32768 : v > 32767 ? 32767 : v;
    const std::uint32_t magnitude = static_cast<std::uint32_t>(v ^ (v >> 31));  // ~v below zero
    return static_cast<std::int16_t>(v & kDacMasks.mask[magnitude >> 9]);
}

// Every block of `frames`, its left and right sums handed to `emit`.
template <typename Emit>
void run(Chip& chip, std::size_t frames, Emit emit) {
    Block block;
    while (frames > 0) {
        block.frames = frames < kBlock ? frames : kBlock;
        run_units(chip, block);
        std::int32_t sums[2 * kBlock] = {};
        render_channels(chip, block, sums);
        for (std::size_t i = 0; i < block.frames; ++i) emit(sums[2 * i], sums[2 * i + 1]);
        frames -= block.frames;
    }
}

}  // namespace

void generate(Chip& chip, std::int16_t* out, std::size_t frames) {
    run(chip, frames, [&](std::int32_t left, std::int32_t right) {
        *out++ = dac(left);
        *out++ = dac(right);
    });
}

void generate_wide(Chip& chip, std::int32_t* out, std::size_t frames) {
    run(chip, frames, [&](std::int32_t left, std::int32_t right) {
        *out++ = left;
        *out++ = right;
    });
}

}  // namespace kelpo::opm

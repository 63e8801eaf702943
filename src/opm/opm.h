// YM2151 (OPM) FM sound chip: eight channels of four operators each, an LFO
// and a noise generator, written from the chip's documented behaviour.
//
// A chip is a plain, copyable struct; write() sets a register as the CPU
// would through the chip's address and data ports, generate() runs it for a
// number of output frames at its native rate (clock / 64). All arithmetic in
// the signal path is integer, so the samples are the same bytes everywhere.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelpo::opm {

inline constexpr std::uint32_t kDefaultClock = 4'000'000;  // Hz

// One operator (slot): its registers as the documentation names them, the
// phase generator's counter and the envelope generator's state.
struct Operator {
    // Registers 0x40..0xFF of this slot.
    std::uint8_t dt1 = 0, mul = 0;         // 0x40  -DDDMMMM
    std::uint8_t tl = 0;                   // 0x60  -TTTTTTT
    std::uint8_t ks = 0, ar = 0;           // 0x80  KK-AAAAA
    std::uint8_t ams_en = 0, d1r = 0;      // 0xA0  A--DDDDD
    std::uint8_t dt2 = 0, d2r = 0;         // 0xC0  TT-DDDDD
    std::uint8_t d1l = 0, rr = 0;          // 0xE0  DDDDRRRR

    // Phase generator: one cycle of the sine per 2^32.
    std::uint32_t phase = 0;

    // Envelope generator: attenuation in steps of 96 dB / 1024 (0 = loudest).
    std::uint16_t level = 1023;
    std::uint8_t state = 3;                // EgState (envelope.h), at rest in release
    bool key = false;
    std::uint8_t key_scale = 0;            // rate offset from KS and the key code
    std::uint8_t rate = 0;                 // rate of the current state (envelope.h)
    std::uint32_t key_step = 0xFFFFFFFF;   // the envelope clock's step a key change came too late for (envelope.h)
    std::uint32_t rate_step = 0xFFFFFFFF;  // the step a rate register's write came too late for, ...
    std::uint8_t held_state = 0, held_rate = 0;  // ... which still moves in the state and at the rate before it
};

// One channel: the registers 0x20..0x3F, M1's feedback memory and C1's
// last output.
struct Channel {
    std::uint8_t rl = 0, fl = 0, con = 0;  // 0x20  RLFFFCCC (rl: bit 1 R, bit 0 L)
    std::uint8_t kc = 0;                   // 0x28  -OOONNNN
    std::uint8_t kf = 0;                   // 0x30  KKKKKK--
    std::uint8_t pms = 0, ams = 0;         // 0x38  -PPP--AA
    std::int32_t feedback[2] = {0, 0};     // M1's last two outputs
    std::int32_t c1_last = 0;              // C1's output of the last frame (the late links)
    std::int32_t late[2] = {0, 0};         // C1's, C2's carrier output of the last frame (the outputs)
};

struct Lfo {
    std::uint8_t lfrq = 0;                 // 0x18
    std::uint8_t pmd = 0, amd = 0;         // 0x19  with bit 7: 1 = PMD, 0 = AMD
    std::uint8_t w = 0;                    // 0x1B  ------WW  (CT1, CT2 kept apart)
    std::uint8_t ct = 0;                   // 0x1B  CC------
    bool reset = false;                    // 0x01 bit 1, LFO reset
    std::uint16_t counter = 0;             // position in the period (high 8 bits) and below it (low 4)
    std::uint8_t noise_value = 0;          // noise waveform's current value
    std::uint8_t am = 0;                   // current amplitude modulation, 0..255
    std::int16_t pm = 0;                   // current phase modulation, -128..128
    std::int16_t pm_last = 0;              // the size of the waveform's vibrato value at the last turn
    std::int32_t pm_depth = 0;             // pm after PMD (lfo.h)
    std::uint32_t am_depth = 0;            // am after AMD (lfo.h)
};

struct Noise {
    std::uint8_t ne = 0, nfrq = 0;         // 0x0F  N--FFFFF
    std::uint32_t lfsr = 0x05080;          // 17-bit shift register, as the chip starts it (noise.h)
    std::uint32_t counter = 2;             // 5-bit counter of half-samples, as the chip starts it
    std::uint32_t last = 31;               // counter's value on which the register shifts: 31 - NFRQ
    std::uint32_t lfo_lfsr = 0x00004;      // the LFO's own 17-bit shift register, as the chip starts it (noise.h)
};

struct Chip {
    std::uint32_t clock = kDefaultClock;
    Operator op[32];                       // index = slot * 8 + channel, slots M1 M2 C1 C2
    Channel ch[8];
    Lfo lfo;
    Noise noise;
    std::uint32_t eg_counter = 0;          // envelope generator's steps so far (a step counts those before it)
    std::uint32_t tremolo[8] = {};         // the LFO's tremolo on its way to the operators (chip.cpp)
    std::uint32_t frame = 0;               // frames since the reset (the LFO's clock)
    std::uint32_t eg_divider = 1;          // samples since its last step (the chip steps on frames 1, 4, 7...)
};

// Power-on state: every register 0, every envelope at rest, silent.
void reset(Chip& chip, std::uint32_t clock = kDefaultClock);

// One register write: `address` to the address port, `value` to the data port.
void write(Chip& chip, std::uint8_t address, std::uint8_t value);

// `frames` output frames at the native rate (clock / 64), interleaved L, R,
// signed 16-bit as the chip's DAC delivers them (the sum of the channels
// clipped to the 16-bit range).
void generate(Chip& chip, std::int16_t* out, std::size_t frames);

// The same frames as the channels' sums before the DAC's word (neither
// clipped nor rounded), interleaved L, R: for a mix that keeps what the
// chip's own output would clip. generate() gives the DAC word of these.
void generate_wide(Chip& chip, std::int32_t* out, std::size_t frames);

inline std::uint32_t native_rate(const Chip& chip) { return chip.clock / 64; }

}  // namespace kelpo::opm

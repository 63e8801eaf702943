// What a command's operand bytes mean, one decoder per field. The handlers
// act on these and the listing names them, so the two read a command alike.
#pragma once

#include <cstdint>

#include "interpret/events.h"

namespace kelpo {

// The first two operands as one 16-bit big-endian word.
inline std::uint16_t operand_word(const CommandRecord& c) {
    return static_cast<std::uint16_t>((c.operands[0] << 8) | c.operands[1]);
}

// 0x00..0x7F: a rest of 1..128 ticks.
inline std::uint32_t rest_ticks(const CommandRecord& c) { return c.opcode + 1u; }

// 0x80..0xDF d: a note of d + 1 clocks.
inline std::int32_t note_clocks(const CommandRecord& c) { return c.operands[0] + 1; }

// FF T: (256 - T) x 12,288 microseconds per quarter note.
inline std::uint32_t tempo_usec(const CommandRecord& c) { return (256u - c.operands[0]) * 12288u; }

// FD v: the bank slot of voice v.
inline std::uint8_t voice_slot(const CommandRecord& c) { return c.operands[0] & 0x7F; }

// FC p: 1 left, 2 right, anything else centre.
enum class PanPosition : std::uint8_t { centre, left, right };
inline PanPosition pan_position(const CommandRecord& c) {
    return c.operands[0] == 1 ? PanPosition::left : c.operands[0] == 2 ? PanPosition::right : PanPosition::centre;
}

// F3 hi lo: the detune, a signed 16-bit word.
inline std::int16_t detune_amount(const CommandRecord& c) { return static_cast<std::int16_t>(operand_word(c)); }

// F2 hi lo: the glide's step per clock; 0x8001..0xFFFF are negative, 0x8000
// itself stays +32,768.
inline std::int32_t portamento_step(const CommandRecord& c) {
    std::int32_t v = operand_word(c);
    if (v > 0x8000) v -= 65536;
    return v;
}

// F6 c x: the passes of the repeat it opens.
inline std::uint8_t repeat_count(const CommandRecord& c) { return c.operands[0]; }

// F5 and F4: the displacement of the jump, 16-bit, wrapping.
inline std::uint16_t repeat_offset(const CommandRecord& c) { return operand_word(c); }

// EA w s p a x: EA 80 (off) and EA 81 (on) carry one operand and set nothing.
inline bool lfo_switch_only(const CommandRecord& c) { return c.operand_count == 1; }
inline std::uint8_t lfo_waveform(const CommandRecord& c) { return c.operands[0] & 3; }
inline std::uint8_t lfo_speed(const CommandRecord& c) { return c.operands[1]; }
inline std::uint8_t lfo_pmd(const CommandRecord& c) { return c.operands[2]; }
inline std::uint8_t lfo_amd(const CommandRecord& c) { return c.operands[3]; }
inline std::uint8_t lfo_sensitivity(const CommandRecord& c) { return c.operands[4]; }
// The sensitivity byte: -PPP--AA, PMS and AMS.
inline std::uint8_t lfo_pms(std::uint32_t sensitivity) { return static_cast<std::uint8_t>((sensitivity >> 4) & 7); }
inline std::uint8_t lfo_ams(std::uint32_t sensitivity) { return static_cast<std::uint8_t>(sensitivity & 3); }

// ED n: the noise byte, E-FFFFFFF: on (0x80) or off, and its frequency.
inline std::uint8_t noise_enable(std::uint8_t n) { return n & 0x80; }
inline std::uint8_t noise_frequency(std::uint8_t n) { return n & 0x7F; }

}  // namespace kelpo

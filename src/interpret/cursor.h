// The read position in a channel's command stream.
//
// Everything the track pass reads goes through one cursor: command bytes,
// operands, repeat jumps. Past the loaded data every byte reads as the end
// command (0xF1), so a stream that lacks one still ends; those reads are
// counted, for whoever wants to warn about them.
#pragma once

#include <cstdint>

#include "mdx/header.h"

namespace kelpo {

inline constexpr std::uint8_t kEndOfTrack = 0xF1;

struct Cursor {
    const std::uint8_t* bytes = nullptr;  // the data block
    std::int32_t last_index = -1;         // index of the last byte loaded
    std::int32_t pos = 0;                 // index of the next byte to read
    std::uint32_t reads_past_end = 0;     // reads that fell outside the loaded data
};

inline Cursor cursor_at(const DataBlock& data, std::int32_t pos) {
    return Cursor{data.bytes.data(), data.last_index, pos, 0};
}

// 0 <= pos <= last_index in one comparison: a negative pos is a large
// unsigned one.
inline bool cursor_holds(const Cursor& in, std::int32_t pos) {
    return static_cast<std::uint32_t>(pos) < static_cast<std::uint32_t>(in.last_index + 1);
}

// The byte at pos; pos moves on by one.
inline std::uint8_t cursor_byte(Cursor& in) {
    std::int32_t pos = in.pos++;
    if (!cursor_holds(in, pos)) {
        ++in.reads_past_end;
        return kEndOfTrack;
    }
    return in.bytes[pos];
}

// A 16-bit big-endian operand: the high byte first.
inline std::uint16_t cursor_word(Cursor& in) {
    std::uint16_t high = cursor_byte(in);
    return static_cast<std::uint16_t>((high << 8) | cursor_byte(in));
}

// Reading goes on at `pos` (a repeat jump).
inline void cursor_jump(Cursor& in, std::int32_t pos) { in.pos = pos; }

}  // namespace kelpo

// Rests, notes, ties and portamento: the commands that carry time and pitch.
#pragma once

#include <cstdint>

#include "midi/track.h"

namespace kelpo {

// MIDI key of an MDX note byte 0x80..0xDF: 0x80 is key 3, 0xDF key 98.
inline std::uint8_t note_key(std::uint8_t note) { return static_cast<std::uint8_t>((note + 0x83) & 0x7F); }

void translate_rest(TrackPass& pass, std::uint8_t command);   // 0x00..0x7F
void translate_note(TrackPass& pass, std::uint8_t command);   // 0x80..0xDF, duration byte
void translate_tie(TrackPass& pass);                          // 0xF7
void translate_portamento(TrackPass& pass);                   // 0xF2 hi lo

}  // namespace kelpo

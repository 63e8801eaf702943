// The track pass: one MIDI track chunk per MDX command stream.
//
// Every event is written as: delta time (flush_delta), a full status byte
// (running status is never used), the data bytes. Track n plays on channel n.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "bank/voice_bank.h"
#include "base/io.h"
#include "mdx/header.h"
#include "midi/channel_state.h"
#include "midi/cursor.h"
#include "midi/sinks.h"

namespace kelpo {

inline constexpr int kMaxTracks = 8;
inline constexpr int kTicksPerQuarter = 48;

struct TranslatorState {
    // Reset at every track start.
    int track_index = 0;
    std::int32_t read_pos = 0;
    std::uint8_t command = 0;
    std::int32_t tie_state = TIE_NONE;
    std::uint8_t held_note = 0xFF;       // MDX note byte sounding; 0xFF: none
    bool portamento_on = false;
    std::int32_t portamento_acc = 0;
    std::int32_t duration_left = 0;
    bool after_voice_change = false;
    std::int32_t pan_shift = 0;
    std::uint32_t fetches = 0;           // command bytes fetched in this track
    // Carried from track to track.
    std::int32_t portamento_step = 0;
    std::uint16_t detune = 0;
    std::int32_t volume_level = 127;
    std::int32_t current_voice = 0;
    std::int32_t repeat_depth = 0;
    RepeatStack repeats;
    TrackLimits limits;
};

// What the handlers of the pass work on.
struct TrackPass {
    const DataBlock& data;
    TrackBuffer& track;
    TranslatorState& state;
    VoiceBank& bank;
    Sink& log;
};

// The 14-byte "MThd" block: format 1, `track_count` tracks, 48 ticks per
// quarter note. Written to `out` only when `midi_output`; the message always.
void write_midi_header(int track_count, bool midi_output, Sink& out, Sink& log);

// Appends pending_delta as a variable-length quantity and clears it.
void flush_delta(TrackBuffer& track);

// Builds tracks 0..track_count-1 in order, writing each finished chunk to
// `out` when `midi_output`.
void translate_tracks(TrackPass& pass, const MdxLayout& layout, int track_count, bool midi_output, Sink& out);

// The dispatch loop: fetches and handles commands from read_pos until the
// end command (or a cut), appending events to pass.track.
void translate_commands(TrackPass& pass);

// Builds one track's chunk in pass.track (set-up, prologue, commands, end).
void translate_track(TrackPass& pass, int track_index, std::int32_t start, int track_count);

// The next byte of the stream at read_pos, which moves on by one. Past the
// loaded data every byte reads as the end command, so a stream ends there.
inline std::uint8_t next_byte(TrackPass& pass) {
    std::int32_t pos = pass.state.read_pos++;
    if (pos < 0 || pos > pass.data.last_index) return kEndOfTrack;
    return pass.data.bytes[static_cast<std::size_t>(pos)];
}

// Writes one channel event of the current track: delta, status + channel, data.
void write_event(TrackPass& pass, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
void write_event(TrackPass& pass, std::uint8_t status, std::uint8_t data1);

}  // namespace kelpo

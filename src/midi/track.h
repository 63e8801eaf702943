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

namespace kelpo {

inline constexpr int kMaxTracks = 8;
inline constexpr int kTicksPerQuarter = 48;
inline constexpr std::uint8_t kEndOfTrack = 0xF1;

// The chunk under construction: "MTrk", its length (patched when the track
// ends), then the events. The storage grows as needed, so a chunk has no
// size limit of its own; the chunk is bytes[0 .. write_index - 1].
struct TrackBuffer {
    std::vector<std::uint8_t> bytes;
    std::size_t write_index = 0;
    std::uint32_t pending_delta = 0;  // ticks since the last event; wraps at 32 bits
};

// Room for `count` more bytes at write_index (the caller moves write_index).
inline std::uint8_t* track_room(TrackBuffer& track, std::size_t count) {
    if (track.bytes.size() - track.write_index < count) {
        track.bytes.resize(std::max(track.bytes.size() * 2, track.write_index + count + 256));
    }
    return track.bytes.data() + track.write_index;
}

inline void track_append(TrackBuffer& track, const std::uint8_t* bytes, std::size_t count) {
    std::copy(bytes, bytes + count, track_room(track, count));
    track.write_index += count;
}

enum TieState : std::int32_t {
    TIE_NONE = 0,        // the next note starts afresh and ends after its duration
    TIE_ARMED = 1,       // the next note starts afresh and is left sounding
    TIE_HELD = 2,        // a note sounds: the next note joins it and ends
    TIE_HELD_ARMED = 3,  // a note sounds: the next note joins it and is left sounding
};

inline constexpr int kRepeatCounters = 8;   // index 0 is never used: 7 nested repeats

struct RepeatStack {
    std::array<std::int32_t, kRepeatCounters> counters{};
};

// A stream that never reaches its end command, or a chunk that never stops
// growing, is cut here: before each command fetch.
struct TrackLimits {
    std::uint32_t max_fetches = 16777216;
    std::size_t max_chunk_bytes = 16777216;
};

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

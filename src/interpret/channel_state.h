// The state of the track pass: what every track starts afresh, and what one
// track leaves to the next.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kelpo {

enum TieState : std::int32_t {
    TIE_NONE = 0,        // the next note starts afresh and ends after its duration
    TIE_ARMED = 1,       // the next note starts afresh and is left sounding
    TIE_HELD = 2,        // a note sounds: the next note joins it and ends
    TIE_HELD_ARMED = 3,  // a note sounds: the next note joins it and is left sounding
};

inline constexpr std::uint8_t kNoNote = 0xFF;

// One channel's state, reset by value at every track start:
//     state.channel = ChannelState{.channel = j, .pending = j * 8 + 1};
struct ChannelState {
    int channel = 0;                     // the track's number: MIDI channel 0..7
    std::int32_t tie_state = TIE_NONE;
    std::uint8_t held_note = kNoNote;    // MDX note byte sounding
    bool portamento_on = false;
    std::int32_t portamento_acc = 0;
    std::int32_t duration_left = 0;
    bool after_voice_change = false;     // the next note to end gives back a tick
    std::int32_t pan_shift = 0;          // controller 7 is sent at level >> pan_shift
    std::uint32_t pending = 0;           // ticks since the last event; wraps at 32 bits
    std::uint64_t tick = 0;              // of the last event, from the track's start
    std::uint32_t fetches = 0;           // command bytes fetched in this track
};

inline constexpr int kRepeatCounters = 8;   // index 0 is never used: 7 nested repeats

struct RepeatStack {
    std::array<std::int32_t, kRepeatCounters> counters{};
};

// What one track leaves to the next: a detune still enters later glides, a
// pan sends the level an earlier track computed, LFO and noise write into
// the voice an earlier track selected, repeats stay open.
struct CarriedState {
    std::int32_t portamento_step = 0;
    std::uint16_t detune = 0;
    std::int32_t volume_level = 127;
    std::int32_t current_voice = 0;
    std::int32_t repeat_depth = 0;
    RepeatStack repeats;
};

// A stream that never reaches its end command, or a chunk that never stops
// growing, is cut here: before each command fetch.
struct TrackLimits {
    std::uint32_t max_fetches = 16777216;
    std::size_t max_chunk_bytes = 16777216;
};

struct PassState {
    ChannelState channel;
    CarriedState carried;
    TrackLimits limits;
};

}  // namespace kelpo

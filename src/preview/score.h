// What the preview plays: the MIDI events of a song on one time line, as the
// tool's MIDI file holds them, whether they come straight from the track pass
// or from a Standard MIDI File.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "interpret/events.h"

namespace kelpo::preview {

// One channel event or tempo change. 16 bytes: a long song holds a few
// hundred thousand of them.
struct ScoreEvent {
    std::uint64_t tick = 0;      // from the start of the file
    std::uint32_t value = 0;     // pitch bend (0..16383, 0x2000 the centre), tempo (microseconds per quarter)
    EventKind kind = EventKind::note_on;   // never lfo or noise
    std::uint8_t channel = 0;    // MIDI channel 0..15
    std::uint8_t a = 0;          // key, controller or program
    std::uint8_t b = 0;          // velocity or controller value
};

// Time as the file counts it: ticks per quarter note, or with SMPTE
// division a fixed number of ticks per second.
struct Division {
    std::uint32_t ticks_per_quarter = 48;  // 0 when the division is SMPTE
    std::uint32_t ticks_per_second = 0;    // SMPTE: frames per second x ticks per frame
    std::uint32_t smpte_tempo = 1000000;   // SMPTE: microseconds per ticks_per_second ticks
                                           // (1,001,000 at 29.97 frames per second)
};

struct Score {
    std::vector<ScoreEvent> events;   // in time order; events of one tick in track order
    Division division;
    std::uint64_t end_tick = 0;       // the file's length: its last end of track
    bool cut_short = false;           // events were dropped to keep memory bounded
};

// Orders the events of tracks appended one after another by tick, keeping
// the order of each tick's events track by track.
void sort_score(Score& score);

}  // namespace kelpo::preview

// The interpreter of the track pass: reads one channel's commands through
// the command table and hands typed events to an event sink (the members a
// sink must have are listed in midi/events.h).
#pragma once

#include <cstdint>

#include "base/io.h"
#include "mdx/header.h"
#include "midi/channel_state.h"
#include "midi/cursor.h"
#include "midi/events.h"

namespace kelpo {

struct TrackResult {
    ChannelEnd end = ChannelEnd::end_command;
    std::uint32_t reads_past_end = 0;   // reads that fell outside the loaded data
};

// Fetches and runs commands at in.pos until the end command or the cut,
// with state.channel as the channel's state. Prints "KELPO:track %d cut."
// on `log` at the cut (no message when `log` is null).
template <class EventSink>
ChannelEnd interpret_channel(Cursor& in, PassState& state, EventSink& sink, Sink* log);

// One whole track: prints "start track %d", resets state.channel, hands the
// sink the prologue (source kPrologueSource), the channel's commands from
// `start`, and the end. `track_count` (1..8) sets where the streams begin.
template <class EventSink>
TrackResult interpret_track(const DataBlock& data, std::int32_t start, int channel, int track_count,
                            PassState& state, EventSink& sink, Sink* log);

}  // namespace kelpo

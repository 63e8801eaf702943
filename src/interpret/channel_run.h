// What every command handler works on while one channel is interpreted, and
// the one way an event leaves the interpreter.
#pragma once

#include <cstdint>

#include "base/io.h"
#include "interpret/channel_state.h"
#include "interpret/cursor.h"
#include "interpret/events.h"

namespace kelpo {

template <class EventSink>
struct ChannelRun {
    Cursor& in;
    ChannelState& ch;
    CarriedState& carried;
    EventSink& sink;
    Log* log;                 // messages; null: none
    std::int32_t source = 0;   // offset of the command being run
};

// Hands an event to the sink on the pending tick, which it then clears.
template <class EventSink>
KELPO_ALWAYS_INLINE void emit(ChannelRun<EventSink>& run, EventKind kind, std::uint8_t a, std::uint8_t b = 0,
                 std::uint32_t value = 0) {
    ChannelState& ch = run.ch;
    ch.tick += ch.pending;
    ch.pending = 0;
    run.sink.on_event(Event{ch.tick, run.source, kind, static_cast<std::uint8_t>(ch.channel), a, b, value});
}

// A setting for the voice bank (LFO, noise): on the pending tick, which it
// leaves pending, since it writes nothing into the chunk.
template <class EventSink>
KELPO_ALWAYS_INLINE void emit_setting(ChannelRun<EventSink>& run, EventKind kind, std::uint8_t slot, std::uint8_t b,
                         std::uint32_t value = 0) {
    const ChannelState& ch = run.ch;
    run.sink.on_event(Event{ch.tick + ch.pending, run.source, kind, static_cast<std::uint8_t>(ch.channel), slot, b, value});
}

template <class EventSink>
KELPO_ALWAYS_INLINE void emit_bend(ChannelRun<EventSink>& run, std::uint32_t bend) {
    emit(run, EventKind::pitch_bend, 0, 0, bend);
}

}  // namespace kelpo

// The interpreter of the track pass: reads one channel's commands through
// the command table and hands typed events to an event sink (the members a
// sink must have are listed in interpret/events.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "base/io.h"
#include "base/messages.h"
#include "interpret/channel_run.h"
#include "interpret/channel_state.h"
#include "interpret/command_table.h"
#include "interpret/cursor.h"
#include "interpret/events.h"
#include "mdx/header.h"

namespace kelpo {

// The most one command adds to a chunk: a note under portamento hands out
// at most 261 events (a note-off, a note-on and a bend reset as it starts, a
// bend on each of up to 256 clocks, a note-off and a bend reset as it ends),
// and no event takes more than 11 bytes (a delta of up to 5 bytes and a tempo
// event of 6). Every other command hands out fewer.
inline constexpr std::size_t kMaxCommandBytes = 261 * 11;

struct TrackResult {
    ChannelEnd end = ChannelEnd::end_command;
    std::uint32_t reads_past_end = 0;   // reads that fell outside the loaded data
};

// Reads the operands of command c.opcode at in.pos, as its row says.
KELPO_ALWAYS_INLINE void read_operands(Cursor& in, Operands rule, CommandRecord& c) {
    if (rule == Operands::none) return;
    c.operands[0] = cursor_byte(in);
    const int count = operand_count(rule, c.operands[0]);
    for (int i = 1; i < count; ++i) c.operands[i] = cursor_byte(in);
    c.operand_count = static_cast<std::uint8_t>(count);
}

// Reads the operands of one row's command and runs its handler. The row is
// a constant here, so both fold into the interpreter's loop.
template <class EventSink, std::size_t Row>
KELPO_ALWAYS_INLINE void run_row(ChannelRun<EventSink>& run, CommandRecord& c) {
    constexpr CommandRow<EventSink> row = kCommandTable<EventSink>[Row];
    read_operands(run.in, row.operands, c);
    row.handle(run, c);
}

// A switch over the rows, one case per row, with no call through a pointer.
template <class EventSink, std::size_t... Rows>
KELPO_ALWAYS_INLINE void dispatch(std::size_t row, ChannelRun<EventSink>& run, CommandRecord& c, std::index_sequence<Rows...>) {
    static_cast<void>(((row == Rows && (run_row<EventSink, Rows>(run, c), true)) || ...));
}

// Fetches and runs commands at in.pos until the end command or the cut,
// with state.channel as the channel's state. Prints "KELPO:track %d cut."
// on `log` at the cut (no message when `log` is null).
template <class EventSink>
ChannelEnd interpret_channel(Cursor& in, PassState& state, EventSink& sink, Log* log) {
    // The loop runs on copies of the cursor and of the state, put back when
    // it ends: a byte stored into a chunk may alias anything in memory, so
    // the fields there would be read again after every event, while these
    // copies stay in registers. A sink that takes records finds the repeat
    // state in each record.
    Cursor at = in;
    ChannelState ch = state.channel;
    CarriedState carried = state.carried;
    const TrackLimits limits = state.limits;
    const auto put_back = [&] {
        in = at;
        state.channel = ch;
        state.carried = carried;
    };
    ChannelRun<EventSink> run{at, ch, carried, sink, log};
    // The cut is tested in full only when the fetch count reaches next_test:
    // before that neither limit can be reached, as no command adds more than
    // kMaxCommandBytes to the chunk.
    std::uint32_t next_test = ch.fetches;
    while (true) {
        if (ch.fetches >= next_test) {
            const std::size_t chunk = sink.chunk_bytes();
            if (ch.fetches >= limits.max_fetches || chunk > limits.max_chunk_bytes) {
                put_back();
                if (log != nullptr) log_printf(*log, msg::track_cut, ch.channel);
                return ChannelEnd::cut;
            }
            const std::uint64_t commands_within = (limits.max_chunk_bytes - chunk) / kMaxCommandBytes;
            next_test = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(limits.max_fetches, std::uint64_t{ch.fetches} + commands_within + 1));
        }
        ++ch.fetches;
        CommandRecord c;
        c.offset = at.pos;
        if constexpr (takes_commands<EventSink>()) {
            c.tick = ch.tick + ch.pending;
            c.repeats_open_before = static_cast<std::uint8_t>(carried.repeat_depth);
        }
        c.opcode = cursor_byte(at);
        run.source = c.offset;
        dispatch(command_row(c.opcode), run, c, std::make_index_sequence<kCommandRows>{});
        if constexpr (takes_commands<EventSink>()) {
            c.next = at.pos;
            c.repeats_open = static_cast<std::uint8_t>(carried.repeat_depth);
            c.passes_left = carried.repeats.counters[static_cast<std::size_t>(carried.repeat_depth)];
            sink.on_command(c);
        }
        if (c.opcode == kEndOfTrack) {
            put_back();
            return cursor_holds(at, c.offset) ? ChannelEnd::end_command : ChannelEnd::past_data;
        }
    }
}

// One whole track: prints "start track %d", resets state.channel, hands the
// sink the prologue (source kPrologueSource), the channel's commands from
// `start`, and the end. `track_count` (1..8) sets where the streams begin.
template <class EventSink>
TrackResult interpret_track(const DataBlock& data, std::int32_t start, int channel, int track_count,
                            PassState& state, EventSink& sink, Log* log) {
    if (log != nullptr) log_progress(*log, msg::start_track, channel);
    state.channel = ChannelState{.channel = channel, .pending = static_cast<std::uint32_t>(channel * 8 + 1)};
    sink.start_track(channel);

    // Five events, the tracks 8 ticks apart so that no two share a tick:
    // program 1, pitch-bend sensitivity of 32 semitones (RPN 0 = 32), bend
    // at centre.
    Cursor in = cursor_at(data, start);
    ChannelRun<EventSink> prologue{in, state.channel, state.carried, sink, log, kPrologueSource};
    ChannelState& ch = state.channel;
    emit(prologue, EventKind::program_change, 0x01);
    ch.pending = 1;
    emit(prologue, EventKind::control_change, 0x65, 0x00);
    ch.pending = 1;
    emit(prologue, EventKind::control_change, 0x64, 0x00);
    ch.pending = 1;
    emit(prologue, EventKind::control_change, 0x06, 0x20);
    ch.pending = 1;
    emit_bend(prologue, kBendCentre);
    // Every stream then begins at tick track_count * 8 + 7.
    ch.pending = static_cast<std::uint32_t>((track_count - channel) * 8 + 2);

    TrackResult result;
    result.end = interpret_channel(in, state, sink, log);
    result.reads_past_end = in.reads_past_end;
    sink.end_track(result.end);
    return result;
}

}  // namespace kelpo

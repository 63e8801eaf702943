// What the track pass makes of a channel's commands: typed events with their
// tick and the command that caused them, handed to a sink.
//
// One reading of a song feeds every view of it: the MIDI chunk writer and the
// bank's LFO/noise writes for the tool (smf/chunk_writer.h,
// convert/bank_writer.h, paired by interpret/sink_pair.h), a listing for people.
// None of them copies the interpreter (interpret/interpreter.h), which reads the
// commands through the one table of interpret/command_table.h.
//
// An event sink is any type with these members; the interpreter is a
// template on it, so the calls are static and an empty member costs nothing:
//
//   void start_track(int channel);
//       before the track's prologue.
//   void on_event(const Event& event);
//       every event in stream order; the chunk holds all but the LFO and
//       noise settings, in that order.
//   void on_command(const CommandRecord& command);
//       once per fetched command, after it has run (its events came first).
//   std::size_t chunk_bytes() const;
//       bytes of the MIDI chunk built so far, its 8-byte head included (0 for
//       a sink that builds none). The cut before each fetch looks at it, so a
//       sink that wraps a chunk writer cuts a track exactly where the tool does.
//   void end_track(ChannelEnd how);
//       after the last command, or at the cut.
//
// A sink with no use for the per-command records may say so with
//   static constexpr bool takes_commands = false;
// and the interpreter then leaves out what only the records need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "base/compiler.h"

namespace kelpo {

enum class EventKind : std::uint8_t {
    note_on,         // a = key, b = velocity
    note_off,        // a = key, b = velocity (64: replaced by another note, 0: ended)
    control_change,  // a = controller, b = value; for controller 7, value = the level before a pan halved it
    pitch_bend,      // value = 14-bit bend, 0x2000 the centre
    program_change,  // a = program
    tempo,           // value = microseconds per quarter note (meta event FF 51)
    lfo,             // a = voice slot, b = waveform (0..3), value = the AMS/PMS byte as read
    noise,           // a = voice slot, b = the noise byte (bit 7 on/off, bits 0..6 frequency)
};

// The kinds by name, as the reports give them, in the order above.
inline constexpr const char* kEventKindNames[] = {
    "note_on", "note_off", "control_change", "pitch_bend", "program_change", "tempo", "lfo", "noise",
};
static_assert(std::size(kEventKindNames) == static_cast<std::size_t>(EventKind::noise) + 1);
inline const char* event_kind_name(EventKind kind) { return kEventKindNames[static_cast<std::size_t>(kind)]; }

// Source of the events of a track's prologue, which no command caused.
inline constexpr std::int32_t kPrologueSource = -1;

struct Event {
    std::uint64_t tick = 0;     // from the track's start; the MIDI delta is the
                                // difference to the event before, modulo 2^32
    std::int32_t source = 0;    // offset in the data block of the command byte
    EventKind kind = EventKind::note_on;
    std::uint8_t channel = 0;   // MIDI channel 0..7, the track's number
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    std::uint32_t value = 0;
};

inline constexpr int kMaxOperands = 5;

// One fetched command, as the per-command hook sees it: with the repeat
// state around it, so that a sink reads what the command did from the
// record alone.
struct CommandRecord {
    std::int32_t offset = 0;        // of the command byte (may lie past the loaded data)
    std::uint64_t tick = 0;         // at which it was fetched
    std::uint8_t opcode = 0;
    std::uint8_t operand_count = 0;
    std::uint8_t operands[kMaxOperands] = {};  // as read (0xF1 past the loaded data)
    std::int32_t next = 0;          // where reading goes on: after the operands, or a repeat's target
    // The repeat state, set only for a sink that takes records: the record
    // is made afresh for every command, and zeroing these too would cost the
    // pass that builds MIDI 3% more instructions.
    std::uint8_t repeats_open_before;   // repeats open before it ran (0..7)
    std::uint8_t repeats_open;          // and after
    std::int32_t passes_left;           // the counter of the innermost repeat open after it (0: none open)
};

// Whether the interpreter fills in and hands out CommandRecords for a sink.
template <class EventSink>
constexpr bool takes_commands() {
    if constexpr (requires { EventSink::takes_commands; }) {
        return EventSink::takes_commands;
    } else {
        return true;
    }
}

enum class ChannelEnd : std::uint8_t {
    end_command,  // an 0xF1 inside the loaded data
    past_data,    // reading ran past the loaded data, where every byte reads as 0xF1
    cut,          // too many commands fetched, or the chunk grew too large
};

// The ends by name, as the reports give them, in the order above.
inline constexpr const char* kChannelEndNames[] = {"end_command", "past_data", "cut"};
static_assert(std::size(kChannelEndNames) == static_cast<std::size_t>(ChannelEnd::cut) + 1);
inline const char* channel_end_name(ChannelEnd end) { return kChannelEndNames[static_cast<std::size_t>(end)]; }

// Takes everything and keeps nothing.
struct NullSink {
    void start_track(int) {}
    void on_event(const Event&) {}
    static constexpr bool takes_commands = false;
    void on_command(const CommandRecord&) {}
    std::size_t chunk_bytes() const { return 0; }
    void end_track(ChannelEnd) {}
};

}  // namespace kelpo

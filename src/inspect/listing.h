// The inspector's event sink: a channel's commands in words with the events
// each one produced, its notes, tempo and program changes, and what to warn
// about. It sits beside the MIDI chunk writer on the same interpreter.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "inspect/inspect.h"
#include "interpret/channel_state.h"
#include "interpret/events.h"

namespace kelpo {

struct ChannelListing {
    Inspection& out;
    ChannelReport& channel;
    const DataBlock& data;

    ChannelListing(Inspection& o, ChannelReport& c, const DataBlock& d) : out(o), channel(c), data(d) {}

    std::vector<Event> pending;   // events of the command being run
    bool commands_seen = false;
    std::uint8_t program = 0;
    std::uint64_t last_tick = 0;  // of the last event written to the chunk
    std::array<std::int64_t, 128> open_notes = filled(-1);   // index in out.notes, -2: not kept
    std::array<std::uint64_t, 128> open_since{};
    std::array<std::uint32_t, kRepeatCounters> repeat_counts{};   // count of the repeat open at each depth
    std::int32_t first_read_past = -1;   // the first command that read past the loaded data

    void start_track(int) {}
    void on_event(const Event& event);
    void on_command(const CommandRecord& command);
    std::size_t chunk_bytes() const { return 0; }
    void end_track(ChannelEnd how);

    static std::array<std::int64_t, 128> filled(std::int64_t v) {
        std::array<std::int64_t, 128> a;
        a.fill(v);
        return a;
    }
};

// One event in words: "on E5", "CC7 = 17", "tempo 688128 us (87.19 bpm)".
std::string event_words(const Event& event);

}  // namespace kelpo

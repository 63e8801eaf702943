// The inspector's event sink: a channel's commands in words with the events
// each one produced, its notes, tempo and program changes, and what to warn
// about. It sits beside the MIDI chunk writer on the same interpreter.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "inspect/inspect.h"
#include "inspect/silence.h"
#include "interpret/channel_state.h"
#include "interpret/events.h"

namespace kelpo {

// The volume command that set the level the channels carry from one to the
// next: a pan sends it on whatever channel it comes.
struct VolumeOrigin {
    bool set = false;
    std::uint8_t operand = 0;   // of the FB command
    int channel = 0;
};

// Why a channel's controller 7 went to 0, and how many silent notes it left.
struct SilenceCause {
    std::string words;           // "MDX volume 5 → 0"
    std::int32_t offset = 0;     // the command that sent the 0
    std::uint64_t notes = 0;
};

struct ChannelListing {
    Inspection& out;
    ChannelReport& channel;
    const DataBlock& data;
    VolumeOrigin& origin;

    ChannelListing(Inspection& o, ChannelReport& c, const DataBlock& d, VolumeOrigin& v)
        : out(o), channel(c), data(d), origin(v) {}

    std::vector<Event> pending;   // events of the command being run
    bool commands_seen = false;
    std::uint8_t program = 0;
    std::uint64_t last_tick = 0;  // of the last event written to the chunk
    std::array<std::int64_t, 128> open_notes = filled(-1);   // index in out.notes, -2: not kept
    std::array<std::uint64_t, 128> open_since{};
    std::array<std::uint32_t, kRepeatCounters> repeat_counts{};   // count of the repeat open at each depth
    std::int32_t first_read_past = -1;   // the first command that read past the loaded data
    HeardNotes heard;
    std::uint32_t zero_level = 0;        // the level behind the last controller 7 of 0
    bool zero_sent = false;              // by the command being run
    std::vector<SilenceCause> causes;
    int cause = -1;                      // of the controller 7 in force when it is 0
    std::array<int, 128> open_cause = filled_int(-1);   // of each silent note sounding
    bool silent_seen = false;
    std::uint64_t first_silent_tick = 0;        // of the first note silent at its note-on
    std::uint64_t ups_while_silent = 0;  // volume-up commands stepped over at level 0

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
    static std::array<int, 128> filled_int(int v) {
        std::array<int, 128> a;
        a.fill(v);
        return a;
    }

private:
    void silence_cause(const CommandRecord& command);
    void silence_warning();
};

// One event in words: "on E5", "CC7 = 17", "tempo 688128 us (87.19 bpm)".
std::string event_words(const Event& event);

}  // namespace kelpo

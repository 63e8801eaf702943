#include "preview/song.h"

#include <algorithm>
#include <limits>

#include "base/messages.h"
#include "convert/track.h"

namespace kelpo::preview {

namespace {

constexpr std::uint64_t kNeverTick = UINT64_MAX;

// Takes the events the MIDI chunk holds, with their ticks, up to a cap and
// a budget per track; past them it only follows the track's end. It never
// cuts a track: the pass is the tool's own, with the tool's messages.
struct ScoreCollector {
    std::vector<ScoreEvent>& events;
    std::uint64_t tick_cap;
    std::size_t budget;
    std::uint64_t end_tick = 0;    // of the song: the latest end of a track
    std::uint64_t cut_at = kNeverTick;   // the earliest tick where a track ran out of budget
    std::size_t kept = 0;
    bool full = false;            // the budget ran out
    bool past_cap = false;
    std::uint64_t last_tick = 0;  // of the last event kept

    void start_track(int) {
        kept = 0;
        full = false;
        past_cap = false;
        last_tick = 0;
    }
    void on_event(const Event& e) {
        if (!in_chunk(e.kind)) return;
        if (full || past_cap) return;
        if (e.tick > tick_cap) {
            past_cap = true;
            return;
        }
        if (kept == budget) {
            full = true;
            return;
        }
        // A controller's event value is for the reports (the level behind
        // controller 7): the MIDI file holds none, and neither does the score.
        const std::uint32_t value = e.kind == EventKind::control_change ? 0 : e.value;
        events.push_back(ScoreEvent{e.tick, value, e.kind, e.channel, e.a, e.b});
        ++kept;
        last_tick = e.tick;
    }
    static constexpr bool takes_commands = false;
    void on_command(const CommandRecord&) {}
    std::size_t chunk_bytes() const { return 0; }
    void end_track(ChannelEnd) {
        // The tool's chunk ends on the tick of its last event.
        end_tick = std::max(end_tick, past_cap ? tick_cap + 1 : last_tick);
        if (full) cut_at = std::min(cut_at, last_tick);
    }
};

}  // namespace

ScanResult song_score(Conversion& run, const std::uint8_t* song, std::size_t size, std::uint32_t max_seconds,
                      Score& score) {
    score = Score{};
    run.input.file = nullptr;
    run.input.memory = song;
    run.input.memory_size = size;
    int track_count = 0;
    const ScanResult result = load_song(run, track_count);
    if (const char* stop = stop_message(result)) {
        log_printf(run.log, "%s", stop);
        return result;
    }
    // The fastest tempo, FF FF, makes a tick 256 microseconds long.
    const std::uint64_t tick_cap = std::uint64_t{max_seconds} * 1000000 / 256 + 1;
    ScoreCollector collector{score.events, tick_cap, kMaxTrackEvents};
    translate_loaded_with(run, track_count, collector);
    decode_bank(run);
    score.end_tick = collector.end_tick;
    sort_score(score);
    if (collector.cut_at != kNeverTick) {
        // A track too full to keep: the whole song ends where it was cut.
        score.cut_short = true;
        score.end_tick = collector.cut_at;
        while (!score.events.empty() && score.events.back().tick > collector.cut_at) score.events.pop_back();
    }
    return ScanResult::found;
}

}  // namespace kelpo::preview

#include "preview/song.h"

#include <algorithm>
#include <limits>

#include "interpret/interpreter.h"
#include "interpret/sink_pair.h"
#include "smf/chunk_writer.h"

namespace kelpo::preview {

namespace {

constexpr std::uint64_t kNeverTick = UINT64_MAX;

// Takes the events the MIDI chunk holds, with their ticks, up to a cap; at
// the cap it makes the track pass cut the track.
struct ScoreCollector {
    std::vector<ScoreEvent>& events;
    std::uint64_t tick_cap;
    std::size_t budget;
    std::size_t kept = 0;
    bool full = false;            // the budget ran out
    bool past_cap = false;
    std::uint64_t last_tick = 0;  // of the last event of the chunk, kept or not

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
    std::size_t chunk_bytes() const { return full || past_cap ? std::numeric_limits<std::size_t>::max() : 0; }
    void end_track(ChannelEnd) {}
};

}  // namespace

ScanResult song_score(Conversion& run, const std::uint8_t* song, std::size_t size, std::uint32_t max_seconds,
                      Score& score) {
    score = Score{};
    ByteOutput bank;
    const TrackLimits limits = run.state.limits;
    const ScanResult result = convert_song(run, song, size, bank);
    if (result != ScanResult::found) return result;

    // The second reading of the tracks, on a fresh state with the same limits,
    // cuts each track where the tool's did: the chunk size is counted alike.
    const int track_count = std::min(run.layout.track_count, kMaxTracks);
    PassState state;
    state.limits = limits;
    // The fastest tempo, FF FF, makes a tick 256 microseconds long.
    const std::uint64_t tick_cap = std::uint64_t{max_seconds} * 1000000 / 256 + 1;
    ChunkSizeCounter chunk;
    ScoreCollector collector{score.events, tick_cap, kMaxTrackEvents};
    SinkPair<ChunkSizeCounter, ScoreCollector> sink{chunk, collector};
    std::uint64_t cut_at = kNeverTick;
    for (int j = 0; j < track_count; ++j) {
        interpret_track(run.data, run.layout.track_offsets[static_cast<std::size_t>(j)], j, track_count, state, sink,
                        nullptr);
        // The tool's chunk ends on the tick of its last event.
        std::uint64_t end = collector.past_cap ? tick_cap + 1 : collector.last_tick;
        if (collector.full) cut_at = std::min(cut_at, collector.last_tick);
        score.end_tick = std::max(score.end_tick, end);
    }
    sort_score(score);
    if (cut_at != kNeverTick) {
        // A track too full to keep: the whole song ends where it was cut.
        score.cut_short = true;
        score.end_tick = cut_at;
        while (!score.events.empty() && score.events.back().tick > cut_at) score.events.pop_back();
    }
    return ScanResult::found;
}

}  // namespace kelpo::preview

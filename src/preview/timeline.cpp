/*
 * Turns a score's ticks into native frames and collects the register writes due at each. A
 * Sequencer is set up by sequencer_start and then advanced one event per sequencer_step, each call
 * replacing s.writes, so the caller must use them before the next. The events are taken in stored
 * order, which sort_score puts in tick order.
 */
#include "preview/timeline.h"

#include <algorithm>

namespace kelpo::preview {

void sort_score(Score& score) {
    // Stable, so events on one tick keep their order: a note off listed before a note on stays
    // before it.
    std::stable_sort(score.events.begin(), score.events.end(),
                     [](const ScoreEvent& x, const ScoreEvent& y) { return x.tick < y.tick; });
}

TempoClock tempo_clock(const Division& division, std::uint32_t rate) {
    if (division.ticks_per_quarter != 0) return quarter_clock(division.ticks_per_quarter, rate);
    // SMPTE: a tick is 1 / ticks_per_second s, or 1.001 times that at 29.97
    // frames per second, which the reader hands over as a tempo.
    TempoClock clock = quarter_clock(std::max<std::uint32_t>(division.ticks_per_second, 1), rate);
    clock.fixed = true;
    clock.tempo = division.smpte_tempo;
    return clock;
}

void sequencer_start(Sequencer& s, const Score& score, const VoiceBank& bank, std::uint8_t channel_mask,
                     std::uint32_t rate) {
    s.score = &score;
    s.clock = tempo_clock(score.division, rate);
    s.next = 0;
    s.stopped = false;
    s.frame = 0;
    s.writes.clear();
    player_start(s.player, bank, channel_mask, 0, s.writes);
}

bool sequencer_step(Sequencer& s) {
    s.writes.clear();
    if (s.next < s.score->events.size()) {
        const ScoreEvent& e = s.score->events[s.next++];
        if (e.kind == EventKind::tempo) clock_set_tempo(s.clock, e.tick, e.value);
        s.frame = clock_frame(s.clock, e.tick);
        player_event(s.player, e, s.frame, s.writes);
        return true;
    }
    // One extra step follows the last event to let the keys go: three events give four true
    // results, then false.
    if (s.stopped) return false;
    s.stopped = true;
    s.frame = clock_frame(s.clock, std::max(s.score->end_tick, s.clock.change_tick));
    player_stop(s.player, s.frame, s.writes);
    return true;
}

std::uint64_t score_end_frame(const Score& score, std::uint32_t rate) {
    TempoClock clock = tempo_clock(score.division, rate);
    for (const ScoreEvent& e : score.events) {
        if (e.kind == EventKind::tempo) clock_set_tempo(clock, e.tick, e.value);
    }
    // The same tick as in sequencer_step's final step, so both arrive at one end frame.
    return clock_frame(clock, std::max(score.end_tick, clock.change_tick));
}

std::vector<RegisterWrite> build_timeline(const Score& score, const VoiceBank& bank, std::uint8_t channel_mask,
                                          std::uint32_t rate, std::uint64_t max_frames) {
    Sequencer s;
    sequencer_start(s, score, bank, channel_mask, rate);
    // Copied before the first step clears them; the set-up is thus included even when max_frames
    // is 0.
    std::vector<RegisterWrite> all = s.writes;
    while (sequencer_step(s) && s.frame < max_frames) all.insert(all.end(), s.writes.begin(), s.writes.end());
    return all;
}

}  // namespace kelpo::preview

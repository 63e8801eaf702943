// The tempo map of a MIDI file: ticks to time, exactly. Time is kept as the
// sum of ticks x tempo (microseconds x ticks per quarter), so no rounding
// builds up over a song; the preview counts it in the chip's frames, the
// piano roll in seconds.
#pragma once

#include <cstdint>

namespace kelpo {

inline constexpr std::uint32_t kDefaultTempo = 500000;   // microseconds per quarter until a tempo event
inline constexpr std::uint64_t kNever = UINT64_MAX;      // a frame past any end

struct TempoClock {
    std::uint32_t rate = 62500;          // frames per second
    std::uint64_t per_second = 0;        // time units per second: 10^6 x ticks per quarter
    bool fixed = false;                  // SMPTE: tempo events change nothing
    std::uint32_t tempo = kDefaultTempo;
    std::uint64_t change_tick = 0;       // of the last tempo change
    std::uint64_t change_time = 0;       // time then
};

// A clock of `ticks_per_quarter` at `rate` frames a second.
inline TempoClock quarter_clock(std::uint32_t ticks_per_quarter, std::uint32_t rate) {
    TempoClock clock;
    clock.rate = rate;
    clock.per_second = std::uint64_t{1000000} * ticks_per_quarter;
    return clock;
}

namespace tempo_detail {

inline constexpr std::uint64_t kTimeLimit = UINT64_MAX / 2;

// Time at `tick`, saturated at kTimeLimit.
inline std::uint64_t time_at(const TempoClock& clock, std::uint64_t tick) {
    const std::uint64_t ticks = tick - clock.change_tick;
    if (clock.tempo != 0 && ticks > (kTimeLimit - clock.change_time) / clock.tempo) return kTimeLimit;
    return clock.change_time + ticks * clock.tempo;
}

}  // namespace tempo_detail

// A tempo change at `tick` (none before the last change's tick).
inline void clock_set_tempo(TempoClock& clock, std::uint64_t tick, std::uint32_t tempo) {
    if (clock.fixed || tick < clock.change_tick) return;
    clock.change_time = tempo_detail::time_at(clock, tick);
    clock.change_tick = tick;
    clock.tempo = tempo;
}

// The first frame at or after `tick` (no earlier tick than the last tempo
// change); kNever when that lies beyond any reach.
inline std::uint64_t clock_frame(const TempoClock& clock, std::uint64_t tick) {
    if (tick < clock.change_tick) tick = clock.change_tick;
    const std::uint64_t time = tempo_detail::time_at(clock, tick);
    if (time >= tempo_detail::kTimeLimit) return kNever;
    const std::uint64_t seconds = time / clock.per_second;
    const std::uint64_t rest = time % clock.per_second;   // < 2^36, times the rate < 2^53
    if (seconds > (std::uint64_t{1} << 40)) return kNever;
    return seconds * clock.rate + (rest * clock.rate + clock.per_second - 1) / clock.per_second;
}

// Seconds at `tick` (no earlier tick than the last tempo change).
inline double clock_seconds(const TempoClock& clock, std::uint64_t tick) {
    if (tick < clock.change_tick) tick = clock.change_tick;
    return static_cast<double>(tempo_detail::time_at(clock, tick)) / static_cast<double>(clock.per_second);
}

}  // namespace kelpo

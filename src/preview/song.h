// A song's score straight from the track pass, with no MIDI bytes between:
// the same events, ticks and tracks that the tool's MIDI file holds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert/conversion.h"
#include "preview/score.h"

namespace kelpo::preview {

// Events kept per track at most: far more than any song plays in ten
// minutes; a damaged one that makes more ends where its first track is full.
inline constexpr std::size_t kMaxTrackEvents = std::size_t{1} << 20;

// Reads the song as the tool does, in the tool's one pass (every message on
// run.log, the voices in run.bank, exactly as the bank file holds them, but
// no bank file made), with its events into `score`. Events later than `max_seconds` at the fastest tempo a song
// can set are not kept, so a runaway track costs no more than that. The conversion
// must be prepared.
ScanResult song_score(Conversion& run, const std::uint8_t* song, std::size_t size, std::uint32_t max_seconds,
                      Score& score);

}  // namespace kelpo::preview

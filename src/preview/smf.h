// Standard MIDI Files into a score: format 0 or 1, any division (ticks per
// quarter note or SMPTE), running status, tempo changes from any track.
#pragma once

#include <cstddef>
#include <cstdint>

#include "preview/score.h"

namespace kelpo::preview {

// Larger files are not read: ample for a song, and the score stays within
// some hundreds of MB.
inline constexpr std::size_t kMaxMidiFileSize = 16 * 1024 * 1024;

// Reads the file into `score`. Returns null when it is a MIDI file, or
// what keeps it from being one ("no MThd header", ...). A damaged track is
// read up to the damage, as players do.
const char* read_smf(const std::uint8_t* bytes, std::size_t size, Score& score);

// A channel voice message (status 0x80..0xEF, its data bytes; data2 is not
// looked at for program changes) as a score event at tick 0. False for key
// and channel pressure, which nothing here plays.
bool channel_event(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, ScoreEvent& e);

}  // namespace kelpo::preview

// The score on the chip's clock: each event's tick as a native frame (clock
// / 64) through the tempo map, and the player's writes in time order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bank/voice_bank.h"
#include "preview/player.h"
#include "preview/score.h"
#include "smf/tempo.h"

namespace kelpo::preview {

using kelpo::clock_frame;
using kelpo::clock_set_tempo;
using kelpo::kDefaultTempo;
using kelpo::kNever;
using kelpo::TempoClock;

// The tempo map (smf/tempo.h) for a score's division: ticks per quarter, or
// SMPTE's fixed ticks per second.
TempoClock tempo_clock(const Division& division, std::uint32_t rate);

// Steps through a score event by event, handing out the writes of each.
struct Sequencer {
    const Score* score = nullptr;
    TempoClock clock;
    Player player;
    std::size_t next = 0;             // index of the next event
    bool stopped = false;             // the keys have been let go at the end
    std::uint64_t frame = 0;          // of the writes below
    std::vector<RegisterWrite> writes;
};

// The chip's set-up at frame 0 is in `writes`.
void sequencer_start(Sequencer& s, const Score& score, const VoiceBank& bank, std::uint8_t channel_mask,
                     std::uint32_t rate);

// The writes of the next event, at s.frame (or, after the last event, the
// keys let go at the score's end); false once the score is over.
bool sequencer_step(Sequencer& s);

// The frame at which the file ends.
std::uint64_t score_end_frame(const Score& score, std::uint32_t rate);

// All writes of a whole score up to (not including) `max_frames`, set-up
// and final key offs included: the model's output, for tests.
std::vector<RegisterWrite> build_timeline(const Score& score, const VoiceBank& bank, std::uint8_t channel_mask,
                                          std::uint32_t rate, std::uint64_t max_frames);

}  // namespace kelpo::preview

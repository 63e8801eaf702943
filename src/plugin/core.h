// The instrument behind the plug-in: a bank, MIDI events and blocks of
// samples out, with no plug-in standard's types, so that each wrapper (LV2
// here) is one file of glue around it.
//
// It plays as kelpo-render does by default: the player model on the
// emulated YM2151, the channels mixed at the headroom level, the same
// resampler, then the DC filter and the gain, MIDI channels 1 to 8 on the
// chip's eight channels. An event at output frame f lands on the chip frame at or after
// f's time, ceil(f x 62,500 / rate), before that frame is generated; so
// events sound on their frame inside a block, and the samples do not depend
// on how the host cuts the time into blocks.
//
// The resampler's filter is centred on its output frame and looks 24 chip
// frames ahead; the output is late by `latency` frames to see them (19 at
// 48 kHz), which the plug-in reports to the host.
//
// Every call but core_start is real-time safe: no allocation, lock, file
// or console access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bank/voice_bank.h"
#include "opm/opm.h"
#include "preview/mix.h"
#include "preview/player.h"
#include "preview/resample.h"

namespace kelpo::plugin {

inline constexpr std::size_t kGenerate = 1024;   // chip frames generated at a time

struct Core {
    opm::Chip chip;
    preview::Resampler resampler;
    preview::Player player;
    VoiceBank default_bank;                 // every slot's default voice: what plays without a bank
    const VoiceBank* bank = nullptr;        // what plays; never null once started
    std::uint32_t rate = 0;                 // output frames per second
    std::uint32_t up = 1, down = 1;         // rate and the chip's rate over their gcd
    std::uint32_t latency = 0;              // output frames
    std::uint64_t frame = 0;                // output frames before the current block
    std::uint64_t native = 0;               // chip frames generated
    std::uint8_t heard = 0xFF;              // bit n: chip channel n reaches the outputs
    std::uint8_t connection[preview::kChipChannels] = {};   // the player's last value of 0x20 + n
    double gain = 1;                        // linear, after the DC filter
    double dc_pole = 0;                     // the DC filter's at `rate`
    double dc_in[2] = {0, 0};               // its last input and output, L and R
    double dc_out[2] = {0, 0};
    // The block in hand.
    float* left = nullptr;
    float* right = nullptr;
    std::uint32_t frames = 0;
    std::uint32_t written = 0;              // frames of the block written
    // Capacity reserved by core_start, never grown after.
    std::vector<preview::RegisterWrite> writes;
    std::vector<std::int16_t> ready;        // resampled frames not yet written, interleaved
    std::uint64_t ready_first = 0;          // resampler frame of ready[0]
    std::int32_t wide[2 * kGenerate] = {};
    std::int16_t chunk[2 * kGenerate] = {};
};

// Rates from preview::kMinAnyRate to preview::kMaxAnyRate.
bool core_rate_valid(std::uint32_t rate);

// Starts playing from silence at `rate`: the chip's set-up as the player
// model makes it, every channel with slot 0 of the bank (the default voices
// until core_set_bank names one). Allocates; false for a rate out of range
// or when memory runs out. A bank set before stays.
bool core_start(Core& core, std::uint32_t rate);

// Plays `bank` from here on (null: the default voices), which must outlive
// its use; each channel takes its program's voice from it at once. Between
// blocks.
void core_set_bank(Core& core, const VoiceBank* bank);

// Which chip channels reach the outputs (bit n: channel n), from the next
// block on. A muted channel goes on playing, silent, as kelpo-render's
// channel list leaves it out.
void core_set_heard(Core& core, std::uint8_t mask);

// A block of `frames` output frames into `left` and `right`: core_begin,
// then its MIDI events in time order, then core_end, which writes the rest.
void core_begin(Core& core, float* left, float* right, std::uint32_t frames);

// One MIDI message (status byte first) at `offset` frames into the block;
// an offset before the last event's or past the block's end is taken as that
// event's or the end. Anything but a channel voice message of channels 1..8
// is ignored.
void core_midi(Core& core, std::uint32_t offset, const std::uint8_t* bytes, std::size_t size);

void core_end(Core& core);

}  // namespace kelpo::plugin

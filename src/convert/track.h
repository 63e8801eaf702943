// The tool's track pass: one MIDI track chunk per MDX command stream, and
// the LFO and noise settings into the voice bank, through the interpreter.
#pragma once

#include <cstdint>

#include "bank/voice_bank.h"
#include "base/io.h"
#include "interpret/channel_state.h"
#include "mdx/header.h"
#include "smf/chunk_writer.h"

namespace kelpo {

// The first eight channels of a song are converted, each into one MIDI
// track of its own number; the others are reported and left out.
inline constexpr int kConvertedChannels = 8;
inline constexpr int kMaxTracks = kConvertedChannels;   // tracks of a MIDI file
inline constexpr int kTicksPerQuarter = 48;

// What the pass works on.
struct TrackPass {
    const DataBlock& data;
    TrackBuffer& track;
    PassState& state;
    VoiceBank& bank;
    Log& log;
};

// The 14-byte "MThd" block: format 1, `track_count` tracks, 48 ticks per
// quarter note. Written to `out` only when `midi_output`; the message always.
void write_midi_header(int track_count, bool midi_output, ByteOutput& out, Log& log);

// Builds tracks 0..track_count-1 in order, writing each finished chunk to
// `out` when `midi_output`.
void translate_tracks(TrackPass& pass, const MdxLayout& layout, int track_count, bool midi_output, ByteOutput& out);

}  // namespace kelpo

// The tool's track pass: one MIDI track chunk per MDX command stream, and
// the LFO and noise settings into the voice bank, through the interpreter.
#pragma once

#include <cstdint>

#include "bank/voice_bank.h"
#include "base/io.h"
#include "mdx/header.h"
#include "midi/channel_state.h"
#include "midi/sinks.h"

namespace kelpo {

inline constexpr int kMaxTracks = 8;
inline constexpr int kTicksPerQuarter = 48;

// What the pass works on.
struct TrackPass {
    const DataBlock& data;
    TrackBuffer& track;
    PassState& state;
    VoiceBank& bank;
    Sink& log;
};

// The 14-byte "MThd" block: format 1, `track_count` tracks, 48 ticks per
// quarter note. Written to `out` only when `midi_output`; the message always.
void write_midi_header(int track_count, bool midi_output, Sink& out, Sink& log);

// Builds tracks 0..track_count-1 in order, writing each finished chunk to
// `out` when `midi_output`.
void translate_tracks(TrackPass& pass, const MdxLayout& layout, int track_count, bool midi_output, Sink& out);

}  // namespace kelpo

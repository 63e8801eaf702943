// The tool's track pass: one MIDI track chunk per MDX command stream, and
// the LFO and noise settings into the voice bank, through the interpreter.
#pragma once

#include <cstdint>

#include "convert/bank_writer.h"
#include "bank/voice_bank.h"
#include "base/io.h"
#include "interpret/channel_state.h"
#include "mdx/header.h"
#include "interpret/interpreter.h"
#include "interpret/sink_pair.h"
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

// Every track through the chunk sink and the bank; each finished chunk to
// `out` when there is one, the buffer then used again from its start.
template <class ChunkSink>
void run_tracks(TrackPass& pass, const MdxLayout& layout, int track_count, ChunkSink& chunk, ByteOutput* out) {
    BankWriter bank{pass.bank};
    SinkPair<ChunkSink, BankWriter> sink{chunk, bank};
    for (int j = 0; j < track_count; ++j) {
        interpret_track(pass.data, layout.track_offsets[static_cast<std::size_t>(j)], j, track_count, pass.state, sink,
                        &pass.log);
        if (out != nullptr) {
            output_put(*out, pass.track.bytes.data(), pass.track.write_index);
            pass.track.write_index = 0;
        }
    }
}

// The pass of a run without MIDI output, with `extra` fed every event too:
// a reader of the song's events on the tool's own pass. `extra` must not
// cut a track (its chunk_bytes is 0), so that the messages stay the tool's.
template <class Extra>
void translate_tracks_with(TrackPass& pass, const MdxLayout& layout, int track_count, Extra& extra) {
    ChunkSizeCounter chunk;
    SinkPair<ChunkSizeCounter, Extra> both{chunk, extra};
    run_tracks(pass, layout, track_count, both, nullptr);
}

}  // namespace kelpo

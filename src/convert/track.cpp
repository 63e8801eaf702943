#include "convert/track.h"

#include <utility>

#include "convert/bank_writer.h"
#include "base/messages.h"
#include "interpret/interpreter.h"
#include "interpret/sink_pair.h"
#include "smf/chunk_writer.h"

namespace kelpo {

void write_midi_header(int track_count, bool midi_output, ByteOutput& out, Log& log) {
    if (midi_output) {
        const std::uint8_t header[14] = {
            'M', 'T', 'h', 'd', 0, 0, 0, 6,            // +0 type, +4 length 6
            0, 1,                                      // +8 format 1
            0, static_cast<std::uint8_t>(track_count), // +10 tracks (1..8)
            0, kTicksPerQuarter,                       // +12 division
        };
        output_put(out, header, sizeof header);
    }
    log_progress(log, "%s", msg::midi_header_write);
}

void translate_tracks(TrackPass& pass, const MdxLayout& layout, int track_count, bool midi_output, ByteOutput& out) {
    if (midi_output && out.file == nullptr) {
        // Kept in memory: the chunks are built right behind what `out`
        // holds, in its own buffer, so the MIDI data is never copied and
        // never held twice (a runaway song makes 134 MB of it).
        pass.track.bytes = std::move(out.pending);
        pass.track.write_index = pass.track.bytes.used;
        MidiChunkWriter chunk{pass.track};
        run_tracks(pass, layout, track_count, chunk, nullptr);
        pass.track.bytes.used = pass.track.write_index;
        if (pass.track.write_index > 0) out.touched = true;
        out.pending = std::move(pass.track.bytes);
        pass.track.write_index = pass.track.chunk_start = 0;
    } else if (midi_output) {
        pass.track.write_index = 0;
        MidiChunkWriter chunk{pass.track};
        run_tracks(pass, layout, track_count, chunk, &out);
    } else {
        // No chunk is written, so only their sizes are kept, for the cut.
        ChunkSizeCounter chunk;
        run_tracks(pass, layout, track_count, chunk, nullptr);
    }
}

}  // namespace kelpo

// kelpo_count_warnings: the warnings of the inspector counted in a pass of
// their own, as lean as the tool's: the header scan and load, the voice
// records' slots, and the track pass with a sink that only follows which
// notes sound, beside the chunk's size for the cut. The fuzz target checks
// every count against the inspector's own warnings. kelpo_count_warnings
// gives the first part of what kelpo_count_warning_details fills.
#include <array>
#include <memory>
#include <new>

#include "api/api.h"
#include "convert/scan_and_load.h"
#include "convert/track.h"
#include "inspect/inspect.h"
#include "inspect/silence.h"
#include "interpret/interpreter.h"
#include "interpret/sink_pair.h"
#include "mdx/voices.h"
#include "smf/chunk_writer.h"

namespace kelpo {

namespace {

// Notes left sounding, notes of zero length and notes not heard, as the
// inspector's listing finds them: a note-off counts only for a key that
// sounds.
struct NoteCounter {
    kelpo_warning_details& details;
    int channel = 0;
    std::array<bool, 128> sounding{};
    std::array<std::uint64_t, 128> since{};
    HeardNotes heard;

    void start_track(int) { sounding.fill(false); }
    KELPO_ALWAYS_INLINE void on_event(const Event& e) {
        if (e.kind == EventKind::note_on) {
            sounding[e.a] = true;
            since[e.a] = e.tick;
            heard.note_on(e.a);
        } else if (e.kind == EventKind::note_off && sounding[e.a]) {
            if (e.tick == since[e.a]) ++details.counts.zero_length_notes;
            sounding[e.a] = false;
            heard.note_off(e.a);
        } else if (is_volume(e)) {
            heard.volume(e.b, [](int) {});
        }
    }
    static constexpr bool takes_commands = false;
    void on_command(const CommandRecord&) {}
    std::size_t chunk_bytes() const { return 0; }
    void end_track(ChannelEnd how) {
        if (how == ChannelEnd::cut) ++details.counts.channels_cut;
        for (bool on : sounding) details.counts.notes_left_sounding += on ? 1 : 0;
        details.channel_notes[static_cast<std::size_t>(channel)] = heard.notes;
        details.channel_silent_notes[static_cast<std::size_t>(channel)] = heard.silent;
        if (heard.warns()) ++details.silent_notes;
        if (heard.silent_throughout()) ++details.silent_channels;
    }
};

kelpo_status count(const std::uint8_t* song, std::size_t size, const TrackLimits& limits,
                   kelpo_warning_details& details) {
    kelpo_warning_counts& counts = details.counts;
    // The inspector's view of the input: no more than it ever looks at.
    if (size > kInspectInputLimit) size = kInspectInputLimit;
    InputReader input;
    input.memory = song;
    input.memory_size = size;
    Log quiet;
    MdxLayout layout;
    auto data = std::make_unique<DataBlock>();
    data->bytes.reserve(kDataBlockSize);
    // Memory holds no read errors.
    if (scan_and_load(input, layout, *data, quiet) != ScanResult::found) return KELPO_NO_HEADER;
    if (size - static_cast<std::size_t>(layout.data_start) > static_cast<std::size_t>(kDataBlockSize)) counts.data_cut = 1;

    // Voice records in file order: a slot filled twice, a record cut short.
    std::array<bool, kBankSlots> filled{};
    for (std::int32_t pos = layout.voice_offset; pos <= data->last_index; pos += kVoiceRecordSize) {
        bool& slot = filled[data->bytes[static_cast<std::size_t>(pos)] & 0x7F];
        if (slot) ++counts.voices_overwritten;
        slot = true;
        if (data->last_index - pos + 1 < kVoiceRecordSize) ++counts.voices_cut_short;
    }

    const int converted = std::min(layout.track_count, kConvertedChannels);
    auto state = std::make_unique<PassState>();
    state->limits = limits;
    for (int j = 0; j < converted; ++j) {
        ChunkSizeCounter chunk;
        NoteCounter notes{details, j, {}, {}, {}};
        SinkPair<ChunkSizeCounter, NoteCounter> both{chunk, notes};
        TrackResult result = interpret_track(*data, layout.track_offsets[static_cast<std::size_t>(j)], j, converted,
                                             *state, both, nullptr);
        if (result.reads_past_end > 0) ++counts.channels_read_past_data;
    }
    return KELPO_OK;
}

}  // namespace

namespace {

void empty_details(kelpo_warning_details* result) { *result = kelpo_warning_details{}; }

}  // namespace

kelpo_status count_warnings_call(const void* song, std::size_t song_size, unsigned flags, const TrackLimits& limits,
                                 kelpo_warning_details* result) {
    return run_call(result, empty_details, check_arguments(song, song_size, nullptr, flags, 0),
                    [&] { return count(static_cast<const std::uint8_t*>(song), song_size, limits, *result); });
}

}  // namespace kelpo

extern "C" kelpo_status kelpo_count_warning_details(const void* song, size_t song_size, unsigned flags,
                                                    kelpo_warning_details* result) {
    return kelpo::count_warnings_call(song, song_size, flags, kelpo::TrackLimits{}, result);
}

extern "C" kelpo_status kelpo_count_warnings(const void* song, size_t song_size, unsigned flags,
                                             kelpo_warning_counts* result) {
    if (result == nullptr) return KELPO_BAD_ARGUMENT;
    kelpo_warning_details details;
    const kelpo_status status = kelpo::count_warnings_call(song, song_size, flags, kelpo::TrackLimits{}, &details);
    *result = details.counts;
    return status;
}

#include "inspect/inspect.h"

#include <algorithm>
#include <array>
#include <new>

#include "base/number_text.h"
#include "convert/scan_and_load.h"
#include "convert/track.h"
#include "inspect/listing.h"
#include "interpret/interpreter.h"
#include "interpret/sink_pair.h"
#include "mdx/voices.h"
#include "smf/chunk_writer.h"

namespace kelpo {

namespace {

// The header as the tool's scanner finds it, plus the bytes around it.
bool read_header(const std::uint8_t* bytes, std::size_t size, Inspection& out, DataBlock& data) {
    InputReader input;
    input.memory = bytes;
    input.memory_size = size;
    Log quiet;   // the scanner's progress lines are not part of a report
    HeaderReport& h = out.header;
    // Memory holds no read errors.
    if (scan_and_load(input, h.layout, data, quiet) != ScanResult::found) return false;
    const std::int32_t pcm = h.layout.pcm_name_start;
    h.title.assign(bytes, bytes + (pcm - 3));
    h.pcm_name.assign(bytes + pcm, bytes + (h.layout.data_start - 1));
    h.file_size = size;
    h.data_size = data.last_index + 1;
    h.data_cut = size - static_cast<std::size_t>(h.layout.data_start) > static_cast<std::size_t>(kDataBlockSize);
    if (h.data_cut) {
        add_warning(out, WarningKind::data_cut, -1, -1, 0,
                    "the file holds " + std::to_string(size - static_cast<std::size_t>(h.layout.data_start)) +
                        " bytes behind the header; only the first 65536 are loaded");
    }
    return true;
}

// Every voice record in file order, decoded by the bank's own decoder into
// a blank record, with the name the bank gives its slot.
void read_voices(const DataBlock& data, const MdxLayout& layout, Inspection& out) {
    std::array<int, kBankSlots> filled_by;
    filled_by.fill(-1);
    const NameRules rules = system_name_rules();
    for (std::int32_t pos = layout.voice_offset; pos <= data.last_index; pos += kVoiceRecordSize) {
        VoiceReport v;
        v.offset = pos;
        v.number = data.bytes[static_cast<std::size_t>(pos)];
        v.slot = v.number & 0x7F;
        char name[kNameField];
        voice_name(out.name.c_str(), v.number, name, rules);
        v.program_name = name;
        std::size_t left = static_cast<std::size_t>(data.last_index - pos);
        decode_voice_fields(data.bytes.data() + pos + 1, left, v.fields);
        v.bytes = static_cast<int>(std::min<std::size_t>(left + 1, kVoiceRecordSize));
        v.overwrites = filled_by[static_cast<std::size_t>(v.slot)];
        int index = static_cast<int>(out.voices.size());
        filled_by[static_cast<std::size_t>(v.slot)] = index;
        if (v.overwrites >= 0) {
            const VoiceReport& earlier = out.voices[static_cast<std::size_t>(v.overwrites)];
            add_warning(out, WarningKind::voice_overwritten, -1, pos, 0,
                        "voice @" + std::to_string(v.number) + " at " + hex4(pos) + " overwrites slot " +
                            std::to_string(v.slot) + ", filled by @" + std::to_string(earlier.number) + " at " +
                            hex4(earlier.offset));
        }
        if (v.bytes < kVoiceRecordSize) {
            add_warning(out, WarningKind::voice_cut_short, -1, pos, 0,
                        "voice @" + std::to_string(v.number) + " at " + hex4(pos) + " is cut short: " +
                            std::to_string(v.bytes) + " of " + std::to_string(kVoiceRecordSize) + " bytes");
        }
        out.voices.push_back(std::move(v));
    }
}

// Where each stream ends for the listing: at the next stream, the voice
// data or the end of the data, whichever comes first.
std::int32_t stream_length(const MdxLayout& layout, std::int32_t data_size, std::int32_t start) {
    std::int32_t end = data_size;
    for (int k = 0; k < layout.track_count; ++k) {
        std::int32_t other = layout.track_offsets[static_cast<std::size_t>(k)];
        if (other > start && other < end) end = other;
    }
    if (layout.voice_offset > start && layout.voice_offset < end) end = layout.voice_offset;
    return end > start ? end - start : 0;
}

void read_channels(const DataBlock& data, Inspection& out) {
    const MdxLayout& layout = out.header.layout;
    out.converted_channels = std::min(layout.track_count, kConvertedChannels);
    for (int j = 0; j < layout.track_count; ++j) {
        ChannelReport c;
        c.index = j;
        c.offset = layout.track_offsets[static_cast<std::size_t>(j)];
        c.length = stream_length(layout, out.header.data_size, c.offset);
        c.converted = j < out.converted_channels;
        out.channels.push_back(std::move(c));
    }
    PassState state;
    state.limits = out.options.limits;
    VolumeOrigin origin;   // carried from channel to channel, as the level is
    for (int j = 0; j < out.converted_channels; ++j) {
        ChannelReport& c = out.channels[static_cast<std::size_t>(j)];
        // Only the chunk's size is reported: counted, not built (a channel
        // cut at the size limit would need 16 MiB for it).
        ChunkSizeCounter chunk;
        ChannelListing listing{out, c, data, origin};
        SinkPair<ChunkSizeCounter, ChannelListing> both{chunk, listing};
        TrackResult result = interpret_track(data, c.offset, j, out.converted_channels, state, both, nullptr);
        c.chunk_bytes = chunk.chunk_bytes();
        c.reads_past_end = result.reads_past_end;
    }
}

}  // namespace

InspectResult inspect_song(const std::uint8_t* bytes, std::size_t size, const char* name,
                           const InspectOptions& options, Inspection& out) {
    out = Inspection{};
    out.options = options;
    // The voice names come from the whole name, as in the tool: a long path
    // still names them after the file.
    out.name = name != nullptr ? name : "stdin";
    if (bytes == nullptr) size = 0;
    if (size > kInspectInputLimit) size = kInspectInputLimit;
    try {
        DataBlock data;
        data.bytes.reserve(kDataBlockSize);
        if (!read_header(bytes, size, out, data)) return InspectResult::no_header;
        read_voices(data, out.header.layout, out);
        read_channels(data, out);
    } catch (const std::bad_alloc&) {
        out = Inspection{};
        return InspectResult::out_of_memory;
    }
    return InspectResult::ok;
}

namespace {

std::string as_string(const Inspection& in, void (*write)(const Inspection&, TextBuffer&)) {
    TextBuffer out;
    write(in, out);
    return std::string(out.view());
}

}  // namespace

std::string format_text(const Inspection& in) { return as_string(in, write_text_report); }
std::string format_json(const Inspection& in) { return as_string(in, write_json_report); }
std::string format_svg(const Inspection& in) { return as_string(in, write_svg_report); }

}  // namespace kelpo

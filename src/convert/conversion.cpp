#include "convert/conversion.h"

#include <algorithm>
#include <new>

#include "bank/fxb.h"
#include "base/messages.h"
#include "convert/scan_and_load.h"
#include "mdx/voices.h"

namespace kelpo {

void set_input_name(ConvertOptions& options, const char* name) {
    // The voice names carry the name as the system's programs show text.
    options.input_path = local_text(name);
    options.input_name.assign(options.input_path, 0, std::min(options.input_path.size(), kNameLimit));
}

bool prepare_conversion(Conversion& conversion) {
    init_bank(conversion.bank);
    conversion.options.midi_output = false;
    try {
        // Reserved, not filled: pages are touched only as a song uses them.
        conversion.data.bytes.reserve(kDataBlockSize);
        buffer_reserve(conversion.track.bytes, kDataBlockSize);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

ScanResult load_song(Conversion& c, int& track_count) {
    track_count = 0;
    return scan_and_load(c.input, c.layout, c.data, c.log, [&] {
        track_count = std::min(c.layout.track_count, kMaxTracks);
        log_progress(c.log, "%s", msg::header_ok);
        write_midi_header(track_count, c.options.midi_output, c.out, c.log);
    });
}

ScanResult translate_song(Conversion& c) {
    int track_count = 0;
    const ScanResult read = load_song(c, track_count);
    if (read != ScanResult::found) return read;
    TrackPass pass{c.data, c.track, c.state, c.bank, c.log};
    translate_tracks(pass, c.layout, track_count, c.options.midi_output, c.out);
    // The chunk buffer is not needed past the track pass.
    c.track = TrackBuffer{};
    return ScanResult::found;
}

const char* stop_message(ScanResult result) {
    switch (result) {
        case ScanResult::no_header: return msg::no_header;
        case ScanResult::read_error: return msg::read_error;
        case ScanResult::found: break;
    }
    return nullptr;
}

void decode_bank(Conversion& conversion) {
    decode_voices(conversion.data, conversion.layout, conversion.options.input_path.c_str(), conversion.bank);
}

void decode_and_write_bank(Conversion& conversion, ByteOutput& bank_out) {
    decode_bank(conversion);
    write_fxb(conversion.bank, bank_out);
}

ScanResult convert_song(Conversion& conversion, const std::uint8_t* song, std::size_t size, ByteOutput& bank) {
    conversion.input.file = nullptr;
    conversion.input.memory = song;
    conversion.input.memory_size = size;
    const ScanResult result = translate_song(conversion);
    if (const char* stop = stop_message(result)) {
        log_printf(conversion.log, "%s", stop);
    } else {
        decode_and_write_bank(conversion, bank);
    }
    return result;
}

}  // namespace kelpo

// The C face of the converter and the inspector: checks the arguments, runs
// the same phases as the tool (or the inspector as kelpo-dump runs it) on a
// song held in memory and hands the caller malloc'd copies of the results.
#include "api/api.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "base/messages.h"
#include "convert/conversion.h"
#include "inspect/inspect.h"

static_assert(std::string_view(KELPO_VERSION_STRING) == KELPO_PROJECT_VERSION,
              "kelpo.h and the project disagree on the version");
static_assert(kelpo::kInspectInputLimit == KELPO_INPUT_LIMIT, "kelpo.h and the inspector disagree on the input limit");
static_assert(KELPO_VERSION_NUMBER ==
              KELPO_VERSION_MAJOR * 10000 + KELPO_VERSION_MINOR * 100 + KELPO_VERSION_PATCH);

namespace kelpo {

kelpo_status check_arguments(const void* song, std::size_t song_size, const char* name, unsigned flags,
                             unsigned known_flags) {
    if (song == nullptr && song_size != 0) return KELPO_BAD_ARGUMENT;
    if (song_size > KELPO_MAX_SONG_SIZE) return KELPO_BAD_ARGUMENT;
    if (name != nullptr) {
        std::size_t length = 0;
        while (length <= KELPO_MAX_NAME_LENGTH && name[length] != '\0') ++length;
        if (length > KELPO_MAX_NAME_LENGTH) return KELPO_BAD_ARGUMENT;
    }
    if ((flags & ~known_flags) != 0) return KELPO_BAD_ARGUMENT;
    return KELPO_OK;
}

bool hand_over_log(Log& log, char*& out, std::size_t& size) { return hand_over(log.text.pending, true, out, size); }

namespace {

// A malloc'd copy of `bytes`, with a terminating NUL when `text`; false when
// memory runs out.
template <class Byte, class Bytes>
bool hand_over_copy(const Bytes& bytes, bool text, Byte*& out, std::size_t& size) {
    std::size_t total = bytes.size() + (text ? 1 : 0);
    out = static_cast<Byte*>(std::malloc(total > 0 ? total : 1));
    if (out == nullptr) return false;
    if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
    if (text) out[bytes.size()] = '\0';
    size = bytes.size();
    return true;
}

kelpo_status convert(const void* song, std::size_t song_size, const char* name, unsigned flags,
                     const TrackLimits& limits, kelpo_conversion& result) {
    // On the heap: the bank and the tables are a few tens of KB.
    auto conversion = std::make_unique<Conversion>();
    if (!prepare_conversion(*conversion)) return KELPO_OUT_OF_MEMORY;
    conversion->state.limits = limits;
    conversion->options.midi_output = (flags & KELPO_MIDI) != 0;
    if (name != nullptr) set_input_name(conversion->options, name);
    ByteOutput bank;
    ScanResult read = convert_song(*conversion, static_cast<const std::uint8_t*>(song), song_size, bank);
    // Memory holds no read errors; were there one, the log says so as the
    // tool's would, and there is no bank.
    kelpo_status status = read == ScanResult::found ? KELPO_OK : KELPO_NO_HEADER;
    if (!hand_over(conversion->log.text.pending, true, result.log, result.log_size)) return KELPO_OUT_OF_MEMORY;
    if (status != KELPO_OK) return status;
    if (!hand_over(bank.pending, false, result.bank, result.bank_size)) return KELPO_OUT_OF_MEMORY;
    if (conversion->options.midi_output &&
        !hand_over(conversion->out.pending, false, result.midi, result.midi_size)) {
        return KELPO_OUT_OF_MEMORY;
    }
    return KELPO_OK;
}

kelpo_status convert_streaming(const void* song, std::size_t song_size, const char* name, unsigned flags,
                               std::FILE* midi, bool& midi_failed, kelpo_conversion& result) {
    auto conversion = std::make_unique<Conversion>();
    if (!prepare_conversion(*conversion)) return KELPO_OUT_OF_MEMORY;
    conversion->options.midi_output = (flags & KELPO_MIDI) != 0;
    conversion->out.file = conversion->options.midi_output ? midi : nullptr;
    conversion->log.quiet = true;
    if (name != nullptr) set_input_name(conversion->options, name);
    ByteOutput bank;
    ScanResult read = convert_song(*conversion, static_cast<const std::uint8_t*>(song), song_size, bank);
    if (read != ScanResult::found) return KELPO_NO_HEADER;
    if (conversion->options.midi_output) {
        midi_failed = !output_flush(conversion->out);
        const long at = std::ftell(midi);
        result.midi_size = at > 0 ? static_cast<std::size_t>(at) : 0;
    }
    if (!hand_over(bank.pending, false, result.bank, result.bank_size)) return KELPO_OUT_OF_MEMORY;
    return KELPO_OK;
}

kelpo_status inspect(const void* song, std::size_t song_size, const char* name, const InspectOptions& limits,
                     kelpo_inspection& result) {
    // The voice names by the tool's rule for its input name.
    ConvertOptions options;
    if (name != nullptr) set_input_name(options, name);
    auto inspection = std::make_unique<Inspection>();
    std::string_view log;
    switch (inspect_song(static_cast<const std::uint8_t*>(song), song_size, options.input_path.c_str(), limits,
                         *inspection)) {
        case InspectResult::out_of_memory:
            return KELPO_OUT_OF_MEMORY;
        case InspectResult::no_header:
            log = msg::no_header;
            break;
        case InspectResult::ok:
            break;
    }
    if (!hand_over_copy(log, true, result.log, result.log_size)) return KELPO_OUT_OF_MEMORY;
    if (!log.empty()) return KELPO_NO_HEADER;
    // Each report is built in the block the result takes over.
    TextBuffer json;
    write_json_report(*inspection, json);
    if (!hand_over(json.bytes, true, result.json, result.json_size)) return KELPO_OUT_OF_MEMORY;
    TextBuffer svg;
    write_svg_report(*inspection, svg);
    if (!hand_over(svg.bytes, true, result.svg, result.svg_size)) return KELPO_OUT_OF_MEMORY;
    return KELPO_OK;
}

}  // namespace

kelpo_status convert_call(const void* song, std::size_t song_size, const char* name, unsigned flags,
                          const TrackLimits& limits, kelpo_conversion* result) {
    return run_call(result, kelpo_conversion_free, check_arguments(song, song_size, name, flags, KELPO_MIDI),
                    [&] { return convert(song, song_size, name, flags, limits, *result); });
}

kelpo_status convert_streaming_call(const void* song, std::size_t song_size, const char* name, unsigned flags,
                                    std::FILE* midi, bool& midi_failed, kelpo_conversion* result) {
    midi_failed = false;
    return run_call(result, kelpo_conversion_free, check_arguments(song, song_size, name, flags, KELPO_MIDI),
                    [&] { return convert_streaming(song, song_size, name, flags, midi, midi_failed, *result); });
}

kelpo_status inspect_call(const void* song, std::size_t song_size, const char* name, unsigned flags,
                          const InspectOptions& limits, kelpo_inspection* result) {
    return run_call(result, kelpo_inspection_free, check_arguments(song, song_size, name, flags, 0),
                    [&] { return inspect(song, song_size, name, limits, *result); });
}

}  // namespace kelpo

extern "C" {

const char* kelpo_version(void) { return KELPO_VERSION_STRING; }

const char* kelpo_status_name(int status) {
    switch (status) {
        case KELPO_OK: return "ok";
        case KELPO_NO_HEADER: return "no-header";
        case KELPO_OUT_OF_MEMORY: return "out-of-memory";
        case KELPO_BAD_ARGUMENT: return "bad-argument";
        default: return "unknown";
    }
}

kelpo_status kelpo_convert(const void* song, size_t song_size, const char* name, unsigned flags,
                           kelpo_conversion* result) {
    return kelpo::convert_call(song, song_size, name, flags, kelpo::TrackLimits{}, result);
}

void kelpo_conversion_free(kelpo_conversion* result) {
    if (result == nullptr) return;
    std::free(result->bank);
    std::free(result->midi);
    std::free(result->log);
    *result = kelpo_conversion{};
}

kelpo_status kelpo_inspect(const void* song, size_t song_size, const char* name, unsigned flags,
                           kelpo_inspection* result) {
    return kelpo::inspect_call(song, song_size, name, flags, kelpo::InspectOptions{}, result);
}

void kelpo_inspection_free(kelpo_inspection* result) {
    if (result == nullptr) return;
    std::free(result->json);
    std::free(result->svg);
    std::free(result->log);
    *result = kelpo_inspection{};
}

}  // extern "C"

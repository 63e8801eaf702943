// The C face of the converter: checks the arguments, runs the same phases as
// the tool on a song held in memory and hands the caller malloc'd copies of
// what the sinks collected.
#include "kelpo/kelpo.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "driver/run.h"

static_assert(std::string_view(KELPO_VERSION_STRING) == KELPO_PROJECT_VERSION,
              "kelpo.h and the project disagree on the version");
static_assert(KELPO_VERSION_NUMBER ==
              KELPO_VERSION_MAJOR * 10000 + KELPO_VERSION_MINOR * 100 + KELPO_VERSION_PATCH);

namespace kelpo {
namespace {

// The checks every entry point makes before it touches the song.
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

// A malloc'd copy of `bytes`, with a terminating NUL when `text`; false when
// memory runs out.
template <class Byte>
bool hand_over(const std::vector<std::uint8_t>& bytes, bool text, Byte*& out, std::size_t& size) {
    std::size_t total = bytes.size() + (text ? 1 : 0);
    out = static_cast<Byte*>(std::malloc(total > 0 ? total : 1));
    if (out == nullptr) return false;
    if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
    if (text) out[bytes.size()] = '\0';
    size = bytes.size();
    return true;
}

kelpo_status convert(const void* song, std::size_t song_size, const char* name, unsigned flags,
                     kelpo_conversion& result) {
    // On the heap: the bank and the tables are a few tens of KB.
    auto run = std::make_unique<Run>();
    if (!start_run(*run)) return KELPO_OUT_OF_MEMORY;
    run->options.midi_output = (flags & KELPO_MIDI) != 0;
    if (name != nullptr) set_input_name(run->options, name);
    Sink bank;
    SongResult read = convert_song(*run, static_cast<const std::uint8_t*>(song), song_size, bank);
    // Memory holds no read errors; were there one, the log says so as the
    // tool's would, and there is no bank.
    kelpo_status status = read == SONG_OK ? KELPO_OK : KELPO_NO_HEADER;
    if (!hand_over(run->log.pending, true, result.log, result.log_size)) return KELPO_OUT_OF_MEMORY;
    if (status != KELPO_OK) return status;
    if (!hand_over(bank.pending, false, result.bank, result.bank_size)) return KELPO_OUT_OF_MEMORY;
    if (run->options.midi_output && !hand_over(run->out.pending, false, result.midi, result.midi_size)) {
        return KELPO_OUT_OF_MEMORY;
    }
    return KELPO_OK;
}

}  // namespace
}  // namespace kelpo

extern "C" {

const char* kelpo_version(void) { return KELPO_VERSION_STRING; }

const char* kelpo_status_name(int status) {
    switch (status) {
        case KELPO_OK: return "ok";
        case KELPO_NO_HEADER: return "no-header";
        case KELPO_OUT_OF_MEMORY: return "out-of-memory";
        case KELPO_BAD_ARGUMENT: return "bad-argument";
        case KELPO_NOT_AVAILABLE: return "not-available";
        default: return "unknown";
    }
}

kelpo_status kelpo_convert(const void* song, size_t song_size, const char* name, unsigned flags,
                           kelpo_conversion* result) {
    if (result == nullptr) return KELPO_BAD_ARGUMENT;
    *result = kelpo_conversion{};
    kelpo_status status = kelpo::check_arguments(song, song_size, name, flags, KELPO_MIDI);
    if (status == KELPO_OK) {
        try {
            status = kelpo::convert(song, song_size, name, flags, *result);
        } catch (const std::bad_alloc&) {
            status = KELPO_OUT_OF_MEMORY;
        }
    }
    if (status == KELPO_OUT_OF_MEMORY || status == KELPO_BAD_ARGUMENT) kelpo_conversion_free(result);
    result->status = status;
    return status;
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
    if (result == nullptr) return KELPO_BAD_ARGUMENT;
    *result = kelpo_inspection{};
    kelpo_status status = kelpo::check_arguments(song, song_size, name, flags, 0);
    if (status == KELPO_OK) status = KELPO_NOT_AVAILABLE;
    result->status = status;
    return status;
}

void kelpo_inspection_free(kelpo_inspection* result) {
    if (result == nullptr) return;
    std::free(result->json);
    std::free(result->svg);
    std::free(result->log);
    *result = kelpo_inspection{};
}

}  // extern "C"

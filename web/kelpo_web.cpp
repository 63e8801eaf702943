// The WebAssembly module's entry points: the library's calls with the result
// record allocated here, so that JavaScript needs only one pointer. On wasm32
// every result struct is seven 32-bit fields (status, then pointer and size
// pairs), which the JavaScript side reads at fixed offsets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "inspect/inspect.h"
#include "kelpo/kelpo.h"

static_assert(sizeof(void*) == 4 && sizeof(std::size_t) == 4 && sizeof(kelpo_status) == 4,
              "the JavaScript side reads 32-bit fields");
static_assert(sizeof(kelpo_conversion) == 28 && offsetof(kelpo_conversion, bank) == 4 &&
              offsetof(kelpo_conversion, midi) == 12 && offsetof(kelpo_conversion, log) == 20);
static_assert(sizeof(kelpo_inspection) == 28 && offsetof(kelpo_inspection, json) == 4 &&
              offsetof(kelpo_inspection, svg) == 12 && offsetof(kelpo_inspection, log) == 20);
// The rendering: status, WAV pointer and size, log pointer and size, frames, rate.
static_assert(sizeof(kelpo_rendering) == 28 && offsetof(kelpo_rendering, wav) == 4 &&
              offsetof(kelpo_rendering, log) == 12 && offsetof(kelpo_rendering, frames) == 20 &&
              offsetof(kelpo_rendering, rate) == 24);
// The stream: status, log pointer and size, rate, format, length, song end, the library's pointer.
static_assert(sizeof(kelpo_stream) == 32 && offsetof(kelpo_stream, log) == 4 && offsetof(kelpo_stream, rate) == 12 &&
              offsetof(kelpo_stream, format) == 16 && offsetof(kelpo_stream, length) == 20 &&
              offsetof(kelpo_stream, song_end) == 24);

extern "C" {

// A new conversion record for the song, or null when memory runs out.
kelpo_conversion* kelpo_web_convert(const void* song, std::size_t song_size, const char* name, unsigned flags) {
    auto* result = static_cast<kelpo_conversion*>(std::calloc(1, sizeof(kelpo_conversion)));
    if (result != nullptr) kelpo_convert(song, song_size, name, flags, result);
    return result;
}

void kelpo_web_conversion_free(kelpo_conversion* result) {
    kelpo_conversion_free(result);
    std::free(result);
}

// A new inspection record for the song, or null when memory runs out.
kelpo_inspection* kelpo_web_inspect(const void* song, std::size_t song_size, const char* name) {
    auto* result = static_cast<kelpo_inspection*>(std::calloc(1, sizeof(kelpo_inspection)));
    if (result != nullptr) kelpo_inspect(song, song_size, name, 0, result);
    return result;
}

void kelpo_web_inspection_free(kelpo_inspection* result) {
    kelpo_inspection_free(result);
    std::free(result);
}

// Bytes of a song that can change a result (the header's scan budget, a whole
// data block, and one byte to tell that the block was cut): the JavaScript
// side cuts longer input to this before copying it, and the page's build
// takes the number from here.
std::size_t kelpo_web_input_limit() {
    return kelpo::kInspectInputLimit;
}

// A new rendering record for the song, or null when memory runs out.
kelpo_rendering* kelpo_web_render(const void* song, std::size_t song_size, const char* name, unsigned rate,
                                  unsigned channels, unsigned max_seconds) {
    auto* result = static_cast<kelpo_rendering*>(std::calloc(1, sizeof(kelpo_rendering)));
    const kelpo_render_options options{rate, channels, max_seconds};
    if (result != nullptr) kelpo_render(song, song_size, name, &options, result);
    return result;
}

void kelpo_web_rendering_free(kelpo_rendering* result) {
    kelpo_rendering_free(result);
    std::free(result);
}

// The page's player: the library's stream (kelpo_stream_*), its record
// allocated here. kelpo_web_stream_open_with gives null when memory runs out,
// else the record, whose status field is the library's; the JavaScript side
// reads its fields at the offsets checked above (status, log, log size,
// rate, format, length, song end). The other calls are the library's own on
// that record.
kelpo_stream* kelpo_web_stream_open_with(const void* song, std::size_t song_size, const char* name, unsigned rate,
                                         unsigned channels, unsigned max_seconds, unsigned format, unsigned flags,
                                         double gain_db, double tail_seconds, double fade_seconds) {
    auto* s = static_cast<kelpo_stream*>(std::calloc(1, sizeof(kelpo_stream)));
    const kelpo_stream_options options{rate, channels, max_seconds, format, flags, gain_db, tail_seconds, fade_seconds};
    if (s != nullptr) kelpo_stream_open(song, song_size, name, &options, s);
    return s;
}

// The first form of the call, every shaping option at its default; its
// status as it was: 0 when the song plays, 1 when it has no header, 2 for
// options out of range.
kelpo_stream* kelpo_web_stream_open(const void* song, std::size_t song_size, const char* name, unsigned rate,
                                    unsigned channels, unsigned max_seconds) {
    return kelpo_web_stream_open_with(song, song_size, name, rate, channels, max_seconds, KELPO_FORMAT_S16, 0, 0, 0, 0);
}

int kelpo_web_stream_status(const kelpo_stream* s) {
    return s->status == KELPO_OK ? 0 : s->status == KELPO_BAD_ARGUMENT ? 2 : 1;
}

std::size_t kelpo_web_stream_read(kelpo_stream* s, void* out, std::size_t frames) {
    return kelpo_stream_read(s, out, frames);
}

// Channels heard from now on (bit n: channel A + n); 0 mutes them all.
void kelpo_web_stream_hear(kelpo_stream* s, unsigned channels) { kelpo_stream_hear(s, channels); }

int kelpo_web_stream_seek(kelpo_stream* s, std::size_t frame) { return kelpo_stream_seek(s, frame); }

std::size_t kelpo_web_stream_tell(const kelpo_stream* s) { return kelpo_stream_tell(s); }

std::size_t kelpo_web_stream_prepare(kelpo_stream* s, std::size_t frames) { return kelpo_stream_prepare(s, frames); }

void kelpo_web_stream_free(kelpo_stream* s) {
    kelpo_stream_close(s);
    std::free(s);
}

}  // extern "C"

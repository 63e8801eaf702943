// The calls behind the C API, with the track pass's limits (and the
// inspector's, which include them) as a parameter: kelpo_convert,
// kelpo_inspect and kelpo_count_warnings pass the tool's own. The API's fuzz
// target passes smaller ones, so that a runaway song is cut after
// milliseconds instead of seconds and its reports stay short; the cuts work
// the same at any limit.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <new>

#include "base/byte_buffer.h"
#include "base/io.h"

#include "inspect/inspect.h"
#include "interpret/channel_state.h"
#include "kelpo/kelpo.h"
#include "preview/render.h"
#include "preview/wav.h"

namespace kelpo {

// The checks every entry point makes before it touches the song: the song's
// bytes and size, the name's length and no flag beyond `known_flags`.
kelpo_status check_arguments(const void* song, std::size_t song_size, const char* name, unsigned flags,
                             unsigned known_flags);

// The block of `bytes` itself, with a terminating NUL when `text`: the
// largest outputs (a runaway song's MIDI data and log) are never copied.
// False when memory runs out.
template <class Byte>
inline bool hand_over(ByteBuffer& bytes, bool text, Byte*& out, std::size_t& size) {
    std::size_t used = bytes.size();
    std::uint8_t* block = buffer_release(bytes, text ? 1 : 0);
    if (block == nullptr) return false;
    if (text) block[used] = 0;
    out = reinterpret_cast<Byte*>(block);
    size = used;
    return true;
}

// The log's text as a NUL-terminated block for a result; false when memory
// runs out.
bool hand_over_log(Log& log, char*& out, std::size_t& size);

// The frame of every call that fills a result: the result is emptied
// first, the work runs only on good arguments, and a call that fails
// leaves no buffers behind.
// Where a result keeps its status.
template <class Result>
kelpo_status& status_field(Result& result) {
    return result.status;
}
inline kelpo_status& status_field(kelpo_warning_details& result) { return result.counts.status; }

template <class Result, class Work>
kelpo_status run_call(Result* result, void (*free_result)(Result*), kelpo_status arguments, Work work) {
    if (result == nullptr) return KELPO_BAD_ARGUMENT;
    *result = Result{};
    kelpo_status status = arguments;
    if (status == KELPO_OK) {
        try {
            status = work();
        } catch (const std::bad_alloc&) {
            status = KELPO_OUT_OF_MEMORY;
        }
    }
    if (status == KELPO_OUT_OF_MEMORY || status == KELPO_BAD_ARGUMENT) free_result(result);
    status_field(*result) = status;
    return status;
}

kelpo_status convert_call(const void* song, std::size_t song_size, const char* name, unsigned flags,
                          const TrackLimits& limits, kelpo_conversion* result);

// The conversion for a caller that writes the MIDI data as it is made
// (kelpo-batch): with KELPO_MIDI the MIDI data goes to `midi` in blocks
// (result.midi stays NULL; result.midi_size counts the bytes handed over,
// `midi_failed` tells whether a write failed), progress lines are dropped
// and no log is returned. A runaway song then costs one track chunk, not
// its whole MIDI file and a log nobody reads.
kelpo_status convert_streaming_call(const void* song, std::size_t song_size, const char* name, unsigned flags,
                                    std::FILE* midi, bool& midi_failed, kelpo_conversion* result);

kelpo_status inspect_call(const void* song, std::size_t song_size, const char* name, unsigned flags,
                          const InspectOptions& limits, kelpo_inspection* result);

kelpo_status count_warnings_call(const void* song, std::size_t song_size, unsigned flags, const TrackLimits& limits,
                                 kelpo_warning_details* result);
kelpo_status stream_open_call(const void* song, std::size_t song_size, const char* name,
                              const kelpo_stream_options* options, const TrackLimits& limits, kelpo_stream* stream);
// The options of a stream as the preview takes them; false for any out of
// range (kelpo_stream_open's bad arguments). kelpo-batch renders with them.
bool stream_options_from(const kelpo_stream_options* given, preview::RenderOptions& options,
                         preview::SampleFormat& format);

kelpo_status render_call(const void* song, std::size_t song_size, const char* name,
                         const kelpo_render_options* options, const TrackLimits& limits, kelpo_rendering* result);

}  // namespace kelpo

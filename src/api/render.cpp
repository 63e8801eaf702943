// The C face of the preview: a song rendered as kelpo-render renders it,
// whole into a malloc'd WAV file or as a stream read block by block. Both
// are the same stream underneath.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "api/api.h"
#include "inspect/silence.h"
#include "preview/stream.h"
#include "preview/wav.h"

namespace kelpo {

namespace {

constexpr unsigned kKnownStreamFlags = KELPO_NO_DC_FILTER | KELPO_TRIM | KELPO_NORMALIZE | KELPO_CHIP_LEVEL;

bool common_options(unsigned rate, unsigned channels, unsigned max_seconds, preview::RenderOptions& options) {
    if (rate != 0) options.rate = rate;
    if (channels > 0xFF) return false;
    if (channels != 0) options.channel_mask = static_cast<std::uint8_t>(channels);
    if (max_seconds != 0) options.max_seconds = max_seconds;
    return true;
}

bool options_from(const kelpo_render_options* given, preview::RenderOptions& options) {
    options = preview::listening_options();
    if (given != nullptr && !common_options(given->rate, given->channels, given->max_seconds, options)) return false;
    return preview::render_options_valid(options);
}

bool milliseconds(double seconds, double most, std::uint32_t& ms) {
    if (!(seconds >= 0 && seconds <= most)) return false;
    ms = static_cast<std::uint32_t>(std::lround(seconds * 1000));
    return true;
}

struct Player {
    preview::SongStream song;
    preview::SampleFormat format = preview::SampleFormat::s16;
};

// Converts and starts playing; the log (the tool's messages, the renderer's
// warnings) into `log`, `log_size`.
kelpo_status start(const void* song, std::size_t song_size, const char* name, const preview::RenderOptions& options,
                   bool channels_named, const TrackLimits& limits, bool seek_points, Player& player, char*& log,
                   std::size_t& log_size) {
    Log messages;
    const preview::PreviewResult done = preview::song_stream_start(
        player.song, static_cast<const std::uint8_t*>(song), song_size, name, options, limits, messages, seek_points);
    if (done == preview::PreviewResult::out_of_memory) return KELPO_OUT_OF_MEMORY;
    // Then, as kelpo-render says them, the channels heard that are silent.
    if (done == preview::PreviewResult::ok) {
        log_silent_channels(static_cast<const std::uint8_t*>(song), song_size, name, options.channel_mask,
                            channels_named, limits, messages);
    }
    if (!hand_over_log(messages, log, log_size)) return KELPO_OUT_OF_MEMORY;
    return done == preview::PreviewResult::ok ? KELPO_OK : KELPO_NO_HEADER;
}

kelpo_status render(const void* song, std::size_t song_size, const char* name, const preview::RenderOptions& options,
                    bool channels_named, const TrackLimits& limits, kelpo_rendering& result) {
    auto player = std::make_unique<Player>();
    const kelpo_status status = start(song, song_size, name, options, channels_named, limits, false, *player, result.log,
                                      result.log_size);
    if (status != KELPO_OK) return status;
    preview::Stream& s = player->song.stream;
    // The samples straight into the caller's buffer, made for the most the
    // stream can give: nothing is held twice.
    const std::size_t most = static_cast<std::size_t>(s.length);
    result.wav = static_cast<unsigned char*>(std::malloc(preview::kWavHeaderSize + 4 * most));
    if (result.wav == nullptr) return KELPO_OUT_OF_MEMORY;
    const std::size_t frames = preview::wav_read(s, preview::SampleFormat::s16, result.wav + preview::kWavHeaderSize, most);
    std::uint8_t header[preview::kWavHeaderSize];
    preview::wav_header(header, frames, options.rate);
    std::memcpy(result.wav, header, sizeof header);
    result.wav_size = preview::kWavHeaderSize + 4 * frames;
    if (frames < most) {
        // Shrinking: in place, or a block no larger.
        if (auto* smaller = static_cast<unsigned char*>(std::realloc(result.wav, result.wav_size))) result.wav = smaller;
    }
    result.frames = frames;
    result.rate = options.rate;
    return KELPO_OK;
}

kelpo_status open_stream(const void* song, std::size_t song_size, const char* name,
                         const preview::RenderOptions& options, bool channels_named, preview::SampleFormat format,
                         const TrackLimits& limits, kelpo_stream& stream) {
    std::unique_ptr<Player> player(new (std::nothrow) Player);
    if (player == nullptr) return KELPO_OUT_OF_MEMORY;
    player->format = format;
    const kelpo_status status = start(song, song_size, name, options, channels_named, limits, true, *player, stream.log,
                                      stream.log_size);
    if (status != KELPO_OK) return status;
    const preview::Stream& s = player->song.stream;
    stream.rate = options.rate;
    stream.format = static_cast<unsigned>(format);
    stream.length = static_cast<std::size_t>(s.length - std::min(s.length, s.trim));
    stream.song_end = static_cast<std::size_t>(s.song_end - std::min(s.song_end, s.trim));
    if (options.normalize_peak) stream.length = static_cast<std::size_t>(s.measured);
    stream.player = player.release();
    return KELPO_OK;
}

Player* player_of(const kelpo_stream* stream) {
    return stream != nullptr && stream->status == KELPO_OK ? static_cast<Player*>(stream->player) : nullptr;
}

}  // namespace

bool stream_options_from(const kelpo_stream_options* given, preview::RenderOptions& options,
                         preview::SampleFormat& format) {
    options = preview::listening_options();
    format = preview::SampleFormat::s16;
    if (given == nullptr) return true;
    if (!common_options(given->rate, given->channels, given->max_seconds, options)) return false;
    if (given->format > KELPO_FORMAT_F32 || (given->flags & ~kKnownStreamFlags) != 0) return false;
    format = static_cast<preview::SampleFormat>(given->format);
    options.dc_filter = (given->flags & KELPO_NO_DC_FILTER) == 0;
    options.trim = (given->flags & KELPO_TRIM) != 0;
    options.normalize_peak = (given->flags & KELPO_NORMALIZE) != 0;
    if ((given->flags & KELPO_CHIP_LEVEL) != 0) options.level = preview::MixLevel::chip;
    options.gain_db = given->gain_db;
    if (std::isnan(given->tail_seconds)) return false;
    if (given->tail_seconds < 0) {
        options.tail_ms = 0;
    } else if (given->tail_seconds > 0 &&
               !milliseconds(given->tail_seconds, preview::kMaxTailMs / 1000.0, options.tail_ms)) {
        return false;
    }
    if (!milliseconds(given->fade_seconds, preview::kMaxMaxSeconds, options.fade_ms)) return false;
    return preview::render_options_valid(options);
}

kelpo_status render_call(const void* song, std::size_t song_size, const char* name,
                         const kelpo_render_options* given, const TrackLimits& limits, kelpo_rendering* result) {
    preview::RenderOptions options;
    kelpo_status arguments = check_arguments(song, song_size, name, 0, 0);
    if (arguments == KELPO_OK && !options_from(given, options)) arguments = KELPO_BAD_ARGUMENT;
    return run_call(result, kelpo_rendering_free, arguments,
                    [&] {
                        const bool named = given != nullptr && given->channels != 0;
                        return render(song, song_size, name, options, named, limits, *result);
                    });
}

kelpo_status stream_open_call(const void* song, std::size_t song_size, const char* name,
                              const kelpo_stream_options* given, const TrackLimits& limits, kelpo_stream* stream) {
    preview::RenderOptions options;
    preview::SampleFormat format = preview::SampleFormat::s16;
    kelpo_status arguments = check_arguments(song, song_size, name, 0, 0);
    if (arguments == KELPO_OK && !stream_options_from(given, options, format)) arguments = KELPO_BAD_ARGUMENT;
    return run_call(stream, kelpo_stream_close, arguments,
                    [&] {
                        const bool named = given != nullptr && given->channels != 0;
                        return open_stream(song, song_size, name, options, named, format, limits, *stream);
                    });
}

}  // namespace kelpo

extern "C" {

kelpo_status kelpo_render(const void* song, size_t song_size, const char* name, const kelpo_render_options* options,
                          kelpo_rendering* result) {
    return kelpo::render_call(song, song_size, name, options, kelpo::TrackLimits{}, result);
}

void kelpo_rendering_free(kelpo_rendering* result) {
    if (result == nullptr) return;
    std::free(result->wav);
    std::free(result->log);
    *result = kelpo_rendering{};
}

kelpo_status kelpo_stream_open(const void* song, size_t song_size, const char* name,
                               const kelpo_stream_options* options, kelpo_stream* stream) {
    return kelpo::stream_open_call(song, song_size, name, options, kelpo::TrackLimits{}, stream);
}

size_t kelpo_stream_read(kelpo_stream* stream, void* samples, size_t frames) {
    kelpo::Player* p = kelpo::player_of(stream);
    if (p == nullptr || samples == nullptr) return 0;
    kelpo::preview::Stream& s = p->song.stream;
    switch (p->format) {
        case kelpo::preview::SampleFormat::s24: return kelpo::preview::stream_read_s24(s, static_cast<std::int32_t*>(samples), frames);
        case kelpo::preview::SampleFormat::f32: return kelpo::preview::stream_read_float(s, static_cast<float*>(samples), frames);
        case kelpo::preview::SampleFormat::s16: break;
    }
    return kelpo::preview::stream_read(s, static_cast<std::int16_t*>(samples), frames);
}

size_t kelpo_stream_read_wav(kelpo_stream* stream, unsigned char* bytes, size_t frames) {
    kelpo::Player* p = kelpo::player_of(stream);
    if (p == nullptr || bytes == nullptr) return 0;
    return kelpo::preview::wav_read(p->song.stream, p->format, bytes, frames);
}

kelpo_status kelpo_stream_seek(kelpo_stream* stream, size_t frame) {
    kelpo::Player* p = kelpo::player_of(stream);
    if (p == nullptr) return KELPO_BAD_ARGUMENT;
    try {
        kelpo::preview::stream_seek(p->song.stream, frame);
    } catch (const std::bad_alloc&) {
        return KELPO_OUT_OF_MEMORY;
    }
    return KELPO_OK;
}

size_t kelpo_stream_tell(const kelpo_stream* stream) {
    const kelpo::Player* p = kelpo::player_of(stream);
    return p == nullptr ? 0 : static_cast<size_t>(kelpo::preview::stream_position(p->song.stream));
}

size_t kelpo_stream_prepare(kelpo_stream* stream, size_t frames) {
    kelpo::Player* p = kelpo::player_of(stream);
    if (p == nullptr) return 0;
    try {
        return static_cast<size_t>(kelpo::preview::stream_prepare(p->song.stream, frames));
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

kelpo_status kelpo_stream_hear(kelpo_stream* stream, unsigned channels) {
    kelpo::Player* p = kelpo::player_of(stream);
    if (p == nullptr || channels > 0xFF) return KELPO_BAD_ARGUMENT;
    kelpo::preview::stream_set_heard(p->song.stream, static_cast<std::uint8_t>(channels));
    return KELPO_OK;
}

void kelpo_stream_close(kelpo_stream* stream) {
    if (stream == nullptr) return;
    delete static_cast<kelpo::Player*>(stream->player);
    std::free(stream->log);
    *stream = kelpo_stream{};
}

kelpo_status kelpo_wav_header(unsigned char* header, unsigned rate, unsigned format, size_t frames) {
    if (header == nullptr || format > KELPO_FORMAT_F32) return KELPO_BAD_ARGUMENT;
    std::uint8_t h[kelpo::preview::kWavHeaderSize];
    kelpo::preview::wav_header(h, frames == SIZE_MAX ? kelpo::preview::kUnknownFrames : frames, rate,
                               static_cast<kelpo::preview::SampleFormat>(format));
    std::memcpy(header, h, sizeof h);
    return KELPO_OK;
}

}  // extern "C"

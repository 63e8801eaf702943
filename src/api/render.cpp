// The C face of the preview: a song rendered as kelpo-render renders it,
// handed over in malloc'd buffers.
#include <cstdlib>
#include <cstring>
#include <new>

#include "api/api.h"
#include "inspect/silence.h"
#include "preview/preview.h"
#include "preview/wav.h"

namespace kelpo {

namespace {

bool options_from(const kelpo_render_options* given, preview::RenderOptions& options) {
    if (given == nullptr) return true;
    if (given->rate != 0) options.rate = given->rate;
    if (given->channels > 0xFF) return false;
    if (given->channels != 0) options.channel_mask = static_cast<std::uint8_t>(given->channels);
    if (given->max_seconds != 0) options.max_seconds = given->max_seconds;
    return preview::render_options_valid(options);
}

kelpo_status render(const void* song, std::size_t song_size, const char* name, const preview::RenderOptions& options,
                    bool channels_named, const TrackLimits& limits, kelpo_rendering& result) {
    Log log;
    preview::Rendering rendering;
    const preview::PreviewResult done = preview::render_song(static_cast<const std::uint8_t*>(song), song_size, name,
                                                             options, limits, log, rendering);
    if (done == preview::PreviewResult::out_of_memory) return KELPO_OUT_OF_MEMORY;
    if (done == preview::PreviewResult::ok) {
        log_silent_channels(static_cast<const std::uint8_t*>(song), song_size, name, options.channel_mask,
                            channels_named, limits, log);
    }
    result.log = static_cast<char*>(std::malloc(log.text.pending.size() + 1));
    if (result.log == nullptr) return KELPO_OUT_OF_MEMORY;
    if (!log.text.pending.empty()) std::memcpy(result.log, log.text.pending.data(), log.text.pending.size());
    result.log[log.text.pending.size()] = '\0';
    result.log_size = log.text.pending.size();
    if (done != preview::PreviewResult::ok) return KELPO_NO_HEADER;
    // The file straight into the caller's buffer: a long song's samples are
    // many MB, not to be held twice.
    const std::size_t frames = rendering.samples.size() / 2;
    const std::size_t size = preview::kWavHeaderSize + rendering.samples.size() * 2;
    result.wav = static_cast<unsigned char*>(std::malloc(size));
    if (result.wav == nullptr) return KELPO_OUT_OF_MEMORY;
    std::uint8_t header[preview::kWavHeaderSize];
    preview::wav_header(header, frames, rendering.rate);
    std::memcpy(result.wav, header, sizeof header);
    unsigned char* at = result.wav + preview::kWavHeaderSize;
    for (std::int16_t s : rendering.samples) {
        const auto u = static_cast<std::uint16_t>(s);
        *at++ = static_cast<unsigned char>(u);
        *at++ = static_cast<unsigned char>(u >> 8);
    }
    result.wav_size = size;
    result.frames = frames;
    result.rate = rendering.rate;
    return KELPO_OK;
}

}  // namespace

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

}  // extern "C"

#include "batch/wav.h"

#include <cerrno>
#include <memory>

#include "api/api.h"
#include "base/io.h"
#include "preview/stems.h"
#include "preview/stream.h"
#include "preview/wav.h"
#include "programs/loudness.h"

namespace kelpo::batch {

namespace {

// Frames rendered and written at a time.
constexpr std::size_t kBlockFrames = 4096;

void put(WavTarget& t, const std::uint8_t* bytes, std::size_t size) {
    if (t.error != 0 || size == 0) return;
    if (std::fwrite(bytes, 1, size, t.file) != size) {
        t.error = errno != 0 ? errno : EIO;
        return;
    }
    t.bytes += size;
}

}  // namespace

kelpo_status write_wavs(const unsigned char* song, std::size_t size, const char* name,
                        const kelpo_stream_options& given, bool lufs, std::vector<WavTarget>& targets) {
    preview::RenderOptions options;
    preview::SampleFormat format = preview::SampleFormat::s16;
    if (!stream_options_from(&given, options, format)) return KELPO_BAD_ARGUMENT;
    auto play = std::make_unique<preview::SongStream>();
    Log quiet;   // the conversion's messages are the bank's and MIDI's, reported there
    switch (preview::song_stream_start(*play, song, size, name, options, TrackLimits{}, quiet, false)) {
        case preview::PreviewResult::ok: break;
        case preview::PreviewResult::out_of_memory: return KELPO_OUT_OF_MEMORY;
        default: return KELPO_NO_HEADER;
    }
    preview::Stream& mix = play->stream;
    // The length, when a first pass has counted it.
    bool length_known = options.normalize_peak;
    std::uint64_t frames_known = mix.measured;
    if (lufs) {
        // The first pass measures, the second plays at the gain found.
        if (!loudness_normalize(mix, options.rate, frames_known)) return KELPO_OUT_OF_MEMORY;
        length_known = true;
    }
    WavTarget* mix_target = nullptr;
    std::uint8_t channels = 0;
    std::vector<WavTarget*> stem_targets;
    for (WavTarget& t : targets) {
        if (t.channel < 0) {
            mix_target = &t;
        } else {
            channels = static_cast<std::uint8_t>(channels | 1u << t.channel);
            stem_targets.push_back(&t);
        }
    }
    preview::Stems stems;
    if (channels != 0 && !preview::stems_start(stems, play->score, play->run->bank, options, mix, channels)) {
        return KELPO_OUT_OF_MEMORY;
    }

    // 1. The headers: of the length when a first pass has measured it, else
    //    of a length not known, so that a pipe's reader takes every sample.
    std::uint8_t header[preview::kWavHeaderSize];
    preview::wav_header(header, length_known ? frames_known : preview::kUnknownFrames, options.rate, format);
    for (WavTarget& t : targets) put(t, header, sizeof header);
    // 2. The samples, a block at a time.
    const std::size_t frame_bytes = preview::wav_frame_bytes(format);
    std::vector<std::uint8_t> mixed(kBlockFrames * frame_bytes);
    std::vector<std::vector<std::uint8_t>> parts(stem_targets.size(), std::vector<std::uint8_t>(mixed.size()));
    std::vector<std::uint8_t*> part_bytes;
    for (auto& p : parts) part_bytes.push_back(p.data());
    std::uint64_t frames = 0;
    while (true) {
        const std::size_t got =
            stem_targets.empty()
                ? preview::wav_read(mix, format, mixed.data(), kBlockFrames)
                : preview::stems_read_wav(stems, mix, format, mix_target != nullptr ? mixed.data() : nullptr,
                                          part_bytes.data(), kBlockFrames);
        if (got == 0) break;
        if (mix_target != nullptr) put(*mix_target, mixed.data(), got * frame_bytes);
        for (std::size_t k = 0; k < stem_targets.size(); ++k) put(*stem_targets[k], parts[k].data(), got * frame_bytes);
        frames += got;
        bool any = false;
        for (const WavTarget& t : targets) any = any || t.error == 0;
        if (!any) break;
    }
    // 3. The length, now known, where the file lets us go back to its start.
    if (!length_known) {
        preview::wav_header(header, frames, options.rate, format);
        for (WavTarget& t : targets) {
            if (!t.seekable || t.error != 0) continue;
            if (std::fflush(t.file) != 0 || std::fseek(t.file, 0, SEEK_SET) != 0 ||
                std::fwrite(header, 1, sizeof header, t.file) != sizeof header || std::fseek(t.file, 0, SEEK_END) != 0) {
                t.error = errno != 0 ? errno : EIO;
            }
        }
    }
    return KELPO_OK;
}

}  // namespace kelpo::batch

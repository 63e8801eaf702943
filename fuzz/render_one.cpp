#include "render_one.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/api.h"
#include "bank/fxb.h"
#include "check.h"
#include "harness_limits.h"
#include "preview/preview.h"
#include "preview/smf.h"

namespace kelpo::fuzz {

namespace {

constexpr unsigned kSeconds = 1;

std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

}  // namespace

void render_song_one(const std::uint8_t* data, std::size_t size) {
    const TrackLimits limits = track_limits();
    const unsigned rate = size > 0 && (data[0] & 1) ? 44100 : 48000;
    kelpo_render_options options{rate, size > 1 ? data[1] : 0u, kSeconds};
    kelpo_rendering r;
    const kelpo_status status = render_call(data, size, "fuzz.mdx", &options, limits, &r);
    if (status != r.status) fail_check("render", "status", "returned and stored differ");
    if (status != KELPO_OK && status != KELPO_NO_HEADER) fail_check("render", "status", kelpo_status_name(status));
    if (r.log == nullptr || std::strlen(r.log) != r.log_size) fail_check("render", "log", "missing or cut");
    if (status == KELPO_OK) {
        if (r.wav == nullptr || r.wav_size != 44 + 4 * r.frames) fail_check("render", "WAV size", std::to_string(r.wav_size));
        if (r.rate != rate || le32(r.wav + 24) != rate) fail_check("render", "rate", std::to_string(r.rate));
        if (le32(r.wav + 40) != 4 * r.frames || le32(r.wav + 4) != r.wav_size - 8) fail_check("render", "WAV header", "");
        if (r.frames > std::size_t{kSeconds} * rate) fail_check("render", "length", std::to_string(r.frames));
        // The conversion's messages come first, exactly.
        kelpo_conversion c;
        convert_call(data, size, "fuzz.mdx", 0, limits, &c);
        if (c.log == nullptr || std::strncmp(r.log, c.log, c.log_size) != 0) fail_check("render", "log", "not the tool's");
        kelpo_conversion_free(&c);
        // The library's stream of the same song: the same samples, read in
        // blocks of a size the input picks, and again after a seek the input
        // picks.
        kelpo_stream_options same{};
        same.rate = rate;
        same.channels = options.channels;
        same.max_seconds = kSeconds;
        kelpo_stream stream;
        if (stream_open_call(data, size, "fuzz.mdx", &same, limits, &stream) != KELPO_OK) {
            fail_check("render", "stream", "a song that renders does not stream");
        }
        const std::size_t block = 1 + (size > 2 ? std::size_t{data[2]} * 37 : 4095);
        std::vector<std::int16_t> samples(2 * block);
        std::size_t at = 0;
        const auto check_rest = [&] {
            for (;;) {
                const std::size_t got = kelpo_stream_read(&stream, samples.data(), block);
                for (std::size_t i = 0; i < 2 * got; ++i, ++at) {
                    const unsigned char* p = r.wav + 44 + 2 * at;
                    if (at >= 2 * r.frames || samples[i] != static_cast<std::int16_t>(p[0] | p[1] << 8)) {
                        fail_check("render", "stream", "samples differ from the render's");
                    }
                }
                if (got < block) break;
            }
        };
        check_rest();
        if (at != 2 * r.frames) fail_check("render", "stream", "ends before the render");
        const std::size_t seek = size > 3 ? r.frames * data[3] / 255 : 0;
        if (kelpo_stream_seek(&stream, seek) != KELPO_OK) fail_check("render", "stream", "seek failed");
        at = 2 * seek;
        check_rest();
        kelpo_stream_close(&stream);
        if (at != 2 * r.frames) fail_check("render", "stream", "ends before the render");
    } else if (r.wav != nullptr) {
        fail_check("render", "WAV", "handed out without a song");
    }
    kelpo_rendering_free(&r);
}

void render_files_one(const std::uint8_t* data, std::size_t size) {
    std::size_t patch = size >= 2 ? (std::size_t{data[0]} << 8 | data[1]) : 0;
    const std::uint8_t* rest = data + std::min<std::size_t>(size, 2);
    std::size_t left = size - std::min<std::size_t>(size, 2);
    patch = std::min({patch, left, std::size_t{kBankSlots * kFxbProgramSize}});
    VoiceBank defaults;
    init_bank(defaults);
    ByteOutput bank;
    write_fxb(defaults, bank);
    std::memcpy(bank.pending.data() + kFxbHeaderSize, rest, patch);
    const std::uint8_t* midi = rest + patch;
    const std::size_t midi_size = left - patch;

    preview::RenderOptions options;
    options.max_seconds = kSeconds;
    Log log;
    preview::Rendering out;
    const char* problem = nullptr;
    const preview::PreviewResult result = preview::render_files(bank.pending.data(), bank.pending.size(), midi,
                                                                midi_size, options, log, out, &problem);
    preview::Score score;
    const bool is_midi = preview::read_smf(midi, midi_size, score) == nullptr;
    if (result == preview::PreviewResult::ok) {
        if (!is_midi) fail_check("render files", "MIDI", "played what the reader refuses");
        if (out.samples.size() > std::size_t{2} * kSeconds * out.rate) fail_check("render files", "length", "");
    } else if (result != preview::PreviewResult::not_midi || is_midi || problem == nullptr) {
        fail_check("render files", "result", problem == nullptr ? "" : problem);
    }
}

}  // namespace kelpo::fuzz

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
#include "preview/stream.h"

namespace kelpo::fuzz {

namespace {

constexpr unsigned kSeconds = 1;
// Frames read of each stream: a few hundredths of a second of sound, so that
// a worker runs a hundred or more inputs a second. A song whose whole render
// is no longer than this is also rendered whole and compared.
constexpr std::size_t kMostFrames = 2400;

std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::uint8_t byte_at(const std::uint8_t* data, std::size_t size, std::size_t i) { return i < size ? data[i] : 0; }

// Bytes of one frame as kelpo_stream_read writes it.
std::size_t frame_bytes(unsigned format) { return format == KELPO_FORMAT_S16 ? 4 : 8; }

// Reads up to `frames` frames of an open stream in blocks of `block`, as
// the bytes kelpo_stream_read writes.
std::vector<unsigned char> read_frames(kelpo_stream& stream, std::size_t frames, std::size_t block) {
    const std::size_t each = frame_bytes(stream.format);
    std::vector<unsigned char> out;
    std::vector<unsigned char> samples(each * block);
    while (out.size() < each * frames) {
        const std::size_t want = std::min(block, frames - out.size() / each);
        const std::size_t got = kelpo_stream_read(&stream, samples.data(), want);
        if (got > want) fail_check("render", "stream", "read more than asked");
        out.insert(out.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(each * got));
        if (got < want) break;
    }
    return out;
}

// The checks every open stream passes: its first frames read in blocks, then
// again after a seek into them, give the same samples; the position follows;
// a read short of what was asked comes only at the end.
void check_stream_reads(const char* harness, kelpo_stream& stream, std::size_t block, std::uint8_t seek_byte,
                        std::size_t most, std::vector<unsigned char>& first) {
    const std::size_t each = frame_bytes(stream.format);
    first = read_frames(stream, most, block);
    const std::size_t frames = first.size() / each;
    if (frames > stream.length) fail_check(harness, "stream", "reads past its length");
    if (kelpo_stream_tell(&stream) != frames) fail_check(harness, "stream", "position after reading");
    if (frames < most) {
        unsigned char one[8];
        if (kelpo_stream_read(&stream, one, 1) != 0) fail_check(harness, "stream", "read short before its end");
    }
    const std::size_t seek = frames * seek_byte / 255;
    if (kelpo_stream_seek(&stream, seek) != KELPO_OK) fail_check(harness, "stream", "seek failed");
    if (kelpo_stream_tell(&stream) != seek) fail_check(harness, "stream", "position after a seek");
    const std::vector<unsigned char> again = read_frames(stream, frames - seek, block);
    if (again.size() != first.size() - each * seek ||
        !std::equal(again.begin(), again.end(), first.begin() + static_cast<std::ptrdiff_t>(each * seek))) {
        fail_check(harness, "stream", "samples after a seek differ");
    }
}

}  // namespace

void render_song_one(const std::uint8_t* data, std::size_t size) {
    const TrackLimits limits = track_limits();
    // One input in 32 at 44.1 kHz, whose filter of 441 phases takes longer
    // to design than a short render takes.
    const unsigned rate = (byte_at(data, size, 0) & 31) == 31 ? 44100 : 48000;
    const std::uint8_t shape = byte_at(data, size, 3);
    // Half of the inputs play with the defaults (and are compared with
    // kelpo_render), the others with options the input picks.
    kelpo_stream_options options{};
    options.rate = rate;
    options.channels = byte_at(data, size, 1);
    options.max_seconds = kSeconds;
    if (shape & 0x80) {
        options.format = (shape >> 5) % 3;
        // Not KELPO_TRIM: trimming renders up to the first sound, all of a
        // second for a silent song, and the fuzzer keeps such inputs for
        // their coverage until they are most of its time. The unit tests
        // and the page's cover the trim.
        options.flags = shape & (KELPO_NO_DC_FILTER | KELPO_CHIP_LEVEL);
        options.gain_db = static_cast<double>(static_cast<std::int8_t>(byte_at(data, size, 4))) / 2;
        options.tail_seconds = (shape & 0x10) ? -1 : 0.05;
        options.fade_seconds = (shape & 0x04) ? 0.01 : 0;
    }
    kelpo_stream stream;
    const kelpo_status status = stream_open_call(data, size, "fuzz.mdx", &options, limits, &stream);
    if (status != stream.status) fail_check("render", "status", "returned and stored differ");
    if (status != KELPO_OK && status != KELPO_NO_HEADER) fail_check("render", "status", kelpo_status_name(status));
    if (stream.log == nullptr || std::strlen(stream.log) != stream.log_size) fail_check("render", "log", "missing or cut");
    if (status != KELPO_OK) {
        if (stream.player != nullptr) fail_check("render", "stream", "open without a song");
        kelpo_stream_close(&stream);
        return;
    }
    if (stream.rate != rate || stream.length > std::size_t{kSeconds} * rate || stream.song_end > stream.length + rate) {
        fail_check("render", "length", std::to_string(stream.length));
    }
    // The conversion's messages come first, exactly.
    kelpo_conversion c;
    convert_call(data, size, "fuzz.mdx", 0, limits, &c);
    if (c.log == nullptr || std::strncmp(stream.log, c.log, c.log_size) != 0) fail_check("render", "log", "not the tool's");
    kelpo_conversion_free(&c);

    const std::size_t block = 1 + std::size_t{byte_at(data, size, 2)} * 13;
    std::vector<unsigned char> first;
    check_stream_reads("render", stream, block, shape, kMostFrames, first);
    const bool whole = first.size() / frame_bytes(stream.format) < kMostFrames;
    kelpo_stream_close(&stream);
    if (stream.player != nullptr || stream.log != nullptr) fail_check("render", "stream", "not emptied by close");

    // A song short enough is rendered whole too: the WAV holds the stream's samples.
    if ((shape & 0x80) == 0 && whole) {
        kelpo_render_options same{rate, options.channels, kSeconds};
        kelpo_rendering r;
        if (render_call(data, size, "fuzz.mdx", &same, limits, &r) != KELPO_OK) {
            fail_check("render", "status", "a song that streams does not render");
        }
        if (r.wav == nullptr || r.wav_size != 44 + 4 * r.frames) fail_check("render", "WAV size", std::to_string(r.wav_size));
        if (r.rate != rate || le32(r.wav + 24) != rate) fail_check("render", "rate", std::to_string(r.rate));
        if (le32(r.wav + 40) != 4 * r.frames || le32(r.wav + 4) != r.wav_size - 8) fail_check("render", "WAV header", "");
        // 16-bit samples in the machine's order against the WAV's little-endian ones.
        if (r.frames != first.size() / 4) fail_check("render", "WAV", "not the stream's length");
        for (std::size_t i = 0; i < first.size() / 2; ++i) {
            std::int16_t v;
            std::memcpy(&v, first.data() + 2 * i, 2);
            const unsigned char* p = r.wav + 44 + 2 * i;
            if (v != static_cast<std::int16_t>(p[0] | p[1] << 8)) fail_check("render", "WAV", "not the stream's samples");
        }
        kelpo_rendering_free(&r);
    }
}

void render_files_one(const std::uint8_t* data, std::size_t size) {
    // Byte 0's top bit: the patch starts at the bank file's first byte (its
    // header too) instead of its first program.
    const bool from_header = byte_at(data, size, 0) & 0x80;
    std::size_t patch = (std::size_t{byte_at(data, size, 0)} & 0x7F) << 8 | byte_at(data, size, 1);
    const std::uint8_t* rest = data + std::min<std::size_t>(size, 2);
    std::size_t left = size - std::min<std::size_t>(size, 2);
    VoiceBank defaults;
    init_bank(defaults);
    ByteOutput bank;
    write_fxb(defaults, bank);
    const std::size_t at = from_header ? 0 : kFxbHeaderSize;
    patch = std::min({patch, left, bank.pending.size() - at});
    std::memcpy(bank.pending.data() + at, rest, patch);
    const std::uint8_t* midi = rest + patch;
    const std::size_t midi_size = left - patch;

    preview::RenderOptions options;
    options.max_seconds = kSeconds;
    Log log;
    const char* problem = nullptr;
    auto s = std::make_unique<preview::FilesStream>();
    const preview::PreviewResult result = preview::files_stream_start(*s, bank.pending.data(), bank.pending.size(),
                                                                      midi, midi_size, options, log, &problem);
    preview::Score score;
    const bool is_midi = preview::read_smf(midi, midi_size, score) == nullptr;
    if (result == preview::PreviewResult::ok) {
        if (!is_midi) fail_check("render files", "MIDI", "played what the reader refuses");
        if (s->stream.length > std::uint64_t{kSeconds} * options.rate) fail_check("render files", "length", "");
        std::vector<std::int16_t> samples(2 * kMostFrames);
        const std::size_t got = preview::stream_read(s->stream, samples.data(), kMostFrames);
        if (got > s->stream.length) fail_check("render files", "length", "read past it");
    } else if (result == preview::PreviewResult::not_midi) {
        if (is_midi || problem == nullptr) fail_check("render files", "result", problem == nullptr ? "" : problem);
    } else if (result != preview::PreviewResult::not_bank || problem != nullptr) {
        fail_check("render files", "result", problem == nullptr ? "" : problem);
    }
}

}  // namespace kelpo::fuzz

#include "preview/wav.h"

#include <algorithm>
#include <cstring>

#include "preview/stream.h"

namespace kelpo::preview {

namespace {

void le32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void le16(std::uint8_t* at, std::uint16_t v) {
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}

constexpr std::size_t kChunk = 4096;   // frames converted at a time

}  // namespace

std::size_t wav_frame_bytes(SampleFormat format) {
    switch (format) {
        case SampleFormat::s24: return 6;
        case SampleFormat::f32: return 8;
        case SampleFormat::s16: break;
    }
    return 4;
}

// RIFF file, integers little-endian:
//   +0  "RIFF", size of the rest          +8  "WAVE"
//   +12 "fmt ", 16                        +20 1 (PCM) or 3 (float), 2 channels
//   +24 rate, bytes per second            +32 bytes per frame, bits per sample
//   +36 "data", size of the samples       +44 the samples, L R L R ...
void wav_header(std::uint8_t (&h)[kWavHeaderSize], std::uint64_t frames, std::uint32_t rate, SampleFormat format) {
    const std::uint32_t frame = static_cast<std::uint32_t>(wav_frame_bytes(format));
    const std::uint64_t data64 = frames == kUnknownFrames ? UINT64_MAX : frames * frame;
    const bool fits = data64 <= UINT32_MAX - 36;
    const std::uint32_t data = fits ? static_cast<std::uint32_t>(data64) : UINT32_MAX;
    std::memcpy(h, "RIFF", 4);
    le32(h + 4, fits ? data + 36 : UINT32_MAX);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    le32(h + 16, 16);
    le16(h + 20, format == SampleFormat::f32 ? 3 : 1);
    le16(h + 22, 2);
    le32(h + 24, rate);
    le32(h + 28, rate * frame);
    le16(h + 32, static_cast<std::uint16_t>(frame));
    le16(h + 34, static_cast<std::uint16_t>(frame * 4));
    std::memcpy(h + 36, "data", 4);
    le32(h + 40, data);
}

std::size_t wav_read(Stream& s, SampleFormat format, std::uint8_t* out, std::size_t frames) {
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t want = std::min(kChunk, frames - done);
        std::size_t got = 0;
        if (format == SampleFormat::s16) {
            std::int16_t samples[2 * kChunk];
            got = stream_read(s, samples, want);
            for (std::size_t i = 0; i < 2 * got; ++i) le16(out + 2 * i, static_cast<std::uint16_t>(samples[i]));
        } else if (format == SampleFormat::s24) {
            std::int32_t samples[2 * kChunk];
            got = stream_read_s24(s, samples, want);
            for (std::size_t i = 0; i < 2 * got; ++i) {
                const auto v = static_cast<std::uint32_t>(samples[i]);
                out[3 * i] = static_cast<std::uint8_t>(v);
                out[3 * i + 1] = static_cast<std::uint8_t>(v >> 8);
                out[3 * i + 2] = static_cast<std::uint8_t>(v >> 16);
            }
        } else {
            float samples[2 * kChunk];
            got = stream_read_float(s, samples, want);
            for (std::size_t i = 0; i < 2 * got; ++i) {
                std::uint32_t bits = 0;
                std::memcpy(&bits, &samples[i], 4);
                le32(out + 4 * i, bits);
            }
        }
        out += got * wav_frame_bytes(format);
        done += got;
        if (got < want) break;
    }
    return done;
}

void wav_encode(SampleFormat format, const double* units, std::size_t samples, std::uint8_t* out) {
    for (std::size_t i = 0; i < samples; ++i) {
        if (format == SampleFormat::s16) {
            le16(out + 2 * i, static_cast<std::uint16_t>(to_s16(units[i])));
        } else if (format == SampleFormat::s24) {
            const auto v = static_cast<std::uint32_t>(to_s24(units[i]));
            out[3 * i] = static_cast<std::uint8_t>(v);
            out[3 * i + 1] = static_cast<std::uint8_t>(v >> 8);
            out[3 * i + 2] = static_cast<std::uint8_t>(v >> 16);
        } else {
            const float f = to_f32(units[i]);
            std::uint32_t bits = 0;
            std::memcpy(&bits, &f, 4);
            le32(out + 4 * i, bits);
        }
    }
}

std::vector<std::uint8_t> wav_file(const std::vector<std::int16_t>& samples, std::uint32_t rate) {
    std::vector<std::uint8_t> file(kWavHeaderSize + samples.size() * 2);
    std::uint8_t header[kWavHeaderSize];
    wav_header(header, samples.size() / 2, rate);
    std::memcpy(file.data(), header, kWavHeaderSize);
    std::uint8_t* at = file.data() + kWavHeaderSize;
    for (std::int16_t s : samples) {
        le16(at, static_cast<std::uint16_t>(s));
        at += 2;
    }
    return file;
}

}  // namespace kelpo::preview

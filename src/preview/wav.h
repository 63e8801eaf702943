// WAV files of stereo samples: the 44-byte RIFF header and the samples,
// little-endian, as 16-bit or 24-bit PCM or 32-bit float. Every WAV the
// programs and the library make is written here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "preview/render.h"

namespace kelpo::preview {

struct Stream;

inline constexpr std::size_t kWavHeaderSize = 44;
// A length not known when the header is written (a WAV to a pipe): the
// sizes say 0xFFFFFFFF, which readers take as "to the end of the data".
inline constexpr std::uint64_t kUnknownFrames = UINT64_MAX;

// Bytes of one stereo frame.
std::size_t wav_frame_bytes(SampleFormat format);

// The header of a file of `frames` stereo frames at `rate`.
void wav_header(std::uint8_t (&header)[kWavHeaderSize], std::uint64_t frames, std::uint32_t rate,
                SampleFormat format = SampleFormat::s16);

// Up to `frames` frames of the stream into `out` as the file holds them
// (wav_frame_bytes each); fewer only at its end.
std::size_t wav_read(Stream& s, SampleFormat format, std::uint8_t* out, std::size_t frames);

// `samples` samples in 16-bit units (stream_read_units) as the file holds
// them, rounded as the stream's own reads round them.
void wav_encode(SampleFormat format, const double* units, std::size_t samples, std::uint8_t* out);

// The whole 16-bit file: header, then the interleaved samples.
std::vector<std::uint8_t> wav_file(const std::vector<std::int16_t>& samples, std::uint32_t rate);

}  // namespace kelpo::preview

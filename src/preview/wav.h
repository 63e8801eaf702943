// 16-bit stereo PCM WAV files: the 44-byte RIFF header and the samples,
// little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelpo::preview {

inline constexpr std::size_t kWavHeaderSize = 44;

// The header of a file of `frames` stereo frames at `rate`.
void wav_header(std::uint8_t (&header)[kWavHeaderSize], std::uint64_t frames, std::uint32_t rate);

// The whole file: header, then the interleaved samples.
std::vector<std::uint8_t> wav_file(const std::vector<std::int16_t>& samples, std::uint32_t rate);

}  // namespace kelpo::preview

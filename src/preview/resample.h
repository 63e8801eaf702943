// From the chip's native rate (62,500 Hz at 4 MHz) to 48,000 or 44,100 Hz:
// a polyphase windowed-sinc filter (Kaiser window, 48 taps per phase, a
// stopband at least 70 dB down from the output's Nyquist frequency on, flat
// to within 0.01 dB up to 18 kHz, or 16 kHz at 44,100 Hz).
//
// The taps are made with nothing but IEEE additions, multiplications,
// divisions and square roots (the sine and the Bessel function are series
// here, not the C library's), and rounded to 16-bit integers; the filtering
// itself is integer. So the samples are the same bytes on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelpo::preview {

inline constexpr int kResamplerTaps = 48;

struct Resampler {
    std::uint32_t up = 1;                  // L: output rate / gcd
    std::uint32_t down = 1;                // M: input rate / gcd
    std::vector<std::int16_t> taps;        // per phase, kResamplerTaps each, in input order
    std::vector<std::int16_t> left, right; // input kept, from input frame `base` on
    std::int64_t base = 0;
    std::uint64_t produced = 0;            // output frames made
    // Where the next output's window ends: its newest input frame and the
    // filter phase there, stepped on by M / L input frames per output.
    std::int64_t newest = 0;
    std::uint32_t phase = 0;
    std::uint64_t consumed = 0;            // input frames taken
};

// False when the rates are not a pair this filter is made for (input 62,500,
// output 48,000 or 44,100) or memory runs out.
bool resampler_start(Resampler& r, std::uint32_t input_rate, std::uint32_t output_rate);

// Any output rate from kMinAnyRate to kMaxAnyRate, for a player that runs at
// whatever rate its host does: at 48,000 and 44,100 Hz the filter above; at
// other rates one of the same length with its cut-off 3 kHz below the lower
// rate's Nyquist frequency (an eighth of that frequency below it when the
// output rate is under 48,000 Hz). The filter has one phase per output frame of a cycle
// (output rate / gcd of the rates): up to some MB of taps at odd rates.
inline constexpr std::uint32_t kMinAnyRate = 8000;
inline constexpr std::uint32_t kMaxAnyRate = 768000;
bool resampler_start_any(Resampler& r, std::uint32_t input_rate, std::uint32_t output_rate);

// Takes `frames` interleaved stereo input frames and appends to `out` every
// output frame whose filter window they complete.
void resampler_push(Resampler& r, const std::int16_t* in, std::size_t frames, std::vector<std::int16_t>& out);

// Copies the state of `from` into `to`, all but the taps (`to` keeps its
// own), with the input cut to the frames that later outputs still use: a
// snapshot to go back to, or going back to one.
void resampler_copy_state(const Resampler& from, Resampler& to);

// Ends the input: appends the output frames still owed, up to
// floor(input frames x output rate / input rate) in all.
void resampler_finish(Resampler& r, std::vector<std::int16_t>& out);

}  // namespace kelpo::preview

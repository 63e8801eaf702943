// A score played through the player model on the emulated YM2151 and
// resampled to the output rate: the preview of a song.
#pragma once

#include <cstdint>
#include <vector>

#include "bank/voice_bank.h"
#include "preview/score.h"

namespace kelpo::preview {

inline constexpr std::uint32_t kDefaultMaxSeconds = 600;
inline constexpr std::uint32_t kMaxMaxSeconds = 3600;
// After the file's end the keys are let go and the release sounds for at
// most the tail (2 seconds unless asked otherwise); it ends sooner once the
// chip has been silent for kSilentTail frames.
inline constexpr std::uint32_t kReleaseSeconds = 2;
inline constexpr std::uint32_t kMaxTailMs = 60000;
inline constexpr std::uint32_t kSilentTail = 4096;
inline constexpr double kMaxGainDb = 96;

// How the chip's eight channels are mixed. `chip`: as its DAC delivers them,
// the sum clipped to 16 bits (eight channels at full level do not fit);
// `headroom`: the same sum at kHeadroomLevel, which no real song clips.
enum class MixLevel : std::uint8_t { chip, headroom };
// The headroom level: the sum times kHeadroomNumerator / 2^kHeadroomShift.
inline constexpr std::int32_t kHeadroomNumerator = 1;
inline constexpr int kHeadroomShift = 1;

// The samples a writer asks for.
enum class SampleFormat : std::uint8_t { s16, s24, f32 };

struct RenderOptions {
    std::uint32_t rate = 48000;          // 48,000 or 44,100
    std::uint8_t channel_mask = 0xFF;    // bit n: MIDI channel n + 1 (song channel A + n) is heard
    std::uint32_t max_seconds = kDefaultMaxSeconds;   // 1..kMaxMaxSeconds
    // What follows the chip. These defaults leave its samples as they come;
    // listening_options() gives what the programs and the library play.
    MixLevel level = MixLevel::chip;
    bool dc_filter = false;              // the first-order high-pass of kDcCutoffHz
    double gain_db = 0;                  // -kMaxGainDb..kMaxGainDb
    bool normalize_peak = false;         // the gain that brings the peak to -1 dBFS, on top of gain_db
    bool trim = false;                   // the silence before the first sound left out
    std::uint32_t tail_ms = kReleaseSeconds * 1000;   // the release after the file's end, 0..kMaxTailMs
    std::uint32_t fade_ms = 0;           // a fade to silence over the last this many ms of the tail or the cap
};

// The options of kelpo-render and kelpo_render when nothing is asked: the
// headroom level and the DC filter.
RenderOptions listening_options();

inline constexpr double kDcCutoffHz = 5;
inline constexpr double kNormalizePeakDb = -1;

struct Rendering {
    std::vector<std::int16_t> samples;   // interleaved L, R
    std::uint32_t rate = 0;
    bool cut = false;                    // the file is longer than max_seconds: it ends there
};

// False for options out of range.
bool render_options_valid(const RenderOptions& options);

// Plays `score` with the voices of `bank`, as 16-bit samples. False for
// invalid options or when memory runs out.
bool render_score(const Score& score, const VoiceBank& bank, const RenderOptions& options, Rendering& out);

}  // namespace kelpo::preview

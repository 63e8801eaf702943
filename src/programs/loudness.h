// Integrated loudness as ITU-R BS.1770 measures it (K-weighting, the gates
// of -70 LUFS and -10 LU), through libebur128: for --normalize=lufs of
// kelpo-render and kelpo-batch.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelpo {

namespace preview {
struct Stream;
}

struct LoudnessMeter {
    void* state = nullptr;   // libebur128's
};

// False in a build without libebur128.
bool loudness_available();

// False when memory runs out.
bool loudness_start(LoudnessMeter& meter, std::uint32_t rate);
// Interleaved stereo frames, full scale at 1.0.
bool loudness_add(LoudnessMeter& meter, const float* frames, std::size_t count);
// The integrated loudness in LUFS; -HUGE_VAL for silence.
double loudness_result(const LoudnessMeter& meter);
void loudness_end(LoudnessMeter& meter);

inline constexpr double kTargetLufs = -16;

// --normalize=lufs: plays `mix` once through the meter (at `rate`), seeks it
// back to its start and scales it so that it measures kTargetLufs (a silent
// song stays as it is). `frames` gets the song's length. False when memory
// runs out.
bool loudness_normalize(preview::Stream& mix, std::uint32_t rate, std::uint64_t& frames);

}  // namespace kelpo

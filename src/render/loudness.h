// Integrated loudness as ITU-R BS.1770 measures it (K-weighting, the gates
// of -70 LUFS and -10 LU), through libebur128: for kelpo-render's
// --normalize=lufs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelpo {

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

}  // namespace kelpo

// What follows the chip in every render and in the plug-in: its channels
// mixed into 16-bit samples at a level, the DC filter, and the rounding
// into each sample format. One copy of this arithmetic, so that the
// programs, the page and the plug-in make the same samples.
#pragma once

#include <cstddef>
#include <cstdint>

#include "opm/opm.h"
#include "preview/render.h"

namespace kelpo::preview {

// `frames` stereo frames of the chip mixed at `level` into `out`
// (interleaved L, R); `wide` holds 2 x frames samples of scratch for the
// headroom level.
void generate_mixed(opm::Chip& chip, MixLevel level, std::int32_t* wide, std::int16_t* out, std::size_t frames);

// The DC filter: y[n] = x[n] - x[n-1] + pole y[n-1], a zero at DC and a
// pole just inside the unit circle, first order as an analogue output
// stage's coupling capacitor is; -3 dB at kDcCutoffHz. Its output is the
// input less a leaky average of the inputs before it (weights summing to
// 1), so it stays within twice the input's range.
double dc_pole(std::uint32_t rate);
double dc_block(double x, double pole, double& last_in, double& last_out);

// How a sample in 16-bit units (full scale at 32768) is rounded into each
// format: 16-bit rounded and held within range, 24-bit likewise in an
// int32, float full scale at 1.0 and not held.
std::int16_t to_s16(double units);
std::int32_t to_s24(double units);
float to_f32(double units);

}  // namespace kelpo::preview

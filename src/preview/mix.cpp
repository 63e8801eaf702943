#include "preview/mix.h"

#include <algorithm>
#include <cmath>

namespace kelpo::preview {

namespace {

std::int16_t clip16(std::int32_t v) {
    return static_cast<std::int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// std::lround of v held within [low, high] (both within the 32-bit range):
// to the nearest, halves away from zero. Done here without the library call
// that a render made once a sample: the conversion truncates, and v less its
// integer part is exact, so the fraction decides the halves as lround does.
std::int32_t rounded(double v, double low, double high) {
    if (v != v) return 0;  // a NaN (never reached: the samples are finite)
    v = std::clamp(v, low, high);
    const std::int32_t whole = static_cast<std::int32_t>(v);
    const double fraction = v - whole;
    return whole + static_cast<std::int32_t>(fraction >= 0.5) - static_cast<std::int32_t>(fraction <= -0.5);
}

}  // namespace

void generate_mixed(opm::Chip& chip, MixLevel level, std::int32_t* wide, std::int16_t* out, std::size_t frames) {
    if (level == MixLevel::chip) {
        opm::generate(chip, out, frames);
        return;
    }
    opm::generate_wide(chip, wide, frames);
    constexpr std::int32_t half = std::int32_t{1} << (kHeadroomShift - 1);
    for (std::size_t i = 0; i < 2 * frames; ++i) out[i] = clip16((wide[i] * kHeadroomNumerator + half) >> kHeadroomShift);
}

double dc_pole(std::uint32_t rate) { return 1 - 2 * 3.14159265358979323846 * kDcCutoffHz / rate; }

double dc_block(double x, double pole, double& last_in, double& last_out) {
    const double y = x - last_in + pole * last_out;
    last_in = x;
    last_out = y;
    return y;
}

std::int16_t to_s16(double v) { return static_cast<std::int16_t>(rounded(v, -32768, 32767)); }
std::int32_t to_s24(double v) { return rounded(v * 256, -8388608, 8388607); }
float to_f32(double v) { return static_cast<float>(v / 32768); }

}  // namespace kelpo::preview

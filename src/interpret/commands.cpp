#include "interpret/commands.h"

#include <cmath>

namespace kelpo {

namespace {

// 127 x 10^(-0.0375 x (127 - L)), cut to an integer, for L = 0..127: the
// curve worked out once (a pow call for every volume command was a tenth of
// a short song's run).
constexpr std::uint8_t kVolumeCurve[128] = {
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   0,    //
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   0,    //
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   0,    //
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   0,    //
    0,  0,  0,  0,  0,  0,  0,  1,  1,  1,  1,  1,  1,  1,  1,   2,    //
    2,  2,  2,  2,  3,  3,  3,  4,  4,  4,  5,  5,  6,  6,  7,   8,    //
    8,  9,  10, 11, 12, 13, 14, 15, 17, 19, 20, 22, 24, 26, 29,  31,   //
    34, 37, 41, 45, 49, 53, 58, 63, 69, 75, 82, 89, 98, 106, 116, 127,
};

}  // namespace

std::int32_t volume_curve(std::int32_t level) {
    if (level >= 0 && level <= 127) return kVolumeCurve[level];
    return static_cast<std::int32_t>(127 * std::pow(10.0, -0.0375 * (127 - level)));
}

}  // namespace kelpo

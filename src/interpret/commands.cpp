#include "interpret/commands.h"

#include <cmath>

namespace kelpo {

std::int32_t volume_curve(std::int32_t level) {
    return static_cast<std::int32_t>(127 * std::pow(10.0, -0.0375 * (127 - level)));
}

}  // namespace kelpo

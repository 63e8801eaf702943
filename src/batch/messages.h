// kelpo-batch's fixed texts; the help is options.cpp's, the per-song messages
// are built in report.cpp.
#pragma once

namespace kelpo::batch::msg {

inline constexpr const char* version = "kelpo-batch " KELPO_VERSION "\n";

}  // namespace kelpo::batch::msg

// UTF-8 names as Windows' UTF-16 and back, for the Windows halves of base.
#pragma once

#if defined(_WIN32)
#include <string>

namespace kelpo {

// The UTF-16 form of a UTF-8 name (empty for an empty or invalid one).
std::wstring widen(const std::string& utf8);
// A UTF-16 name as UTF-8; an unpaired surrogate shows as U+FFFD.
std::string narrow(const std::wstring& wide);

}  // namespace kelpo
#endif

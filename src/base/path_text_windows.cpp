#include "base/path_text.h"

#include <cwctype>

#include "base/wide.h"

namespace kelpo {

std::filesystem::path path_from_utf8(const char* utf8) { return std::filesystem::path(widen(utf8)); }

std::string path_to_utf8(const std::filesystem::path& path) { return narrow(path.native()); }

std::string path_key(const std::filesystem::path& path) {
    // Names that differ only in case are one file there: the key is the
    // lower-cased UTF-16 units, as bytes.
    std::wstring key = path.lexically_normal().native();
    for (wchar_t& c : key) c = static_cast<wchar_t>(towlower(c));
    return std::string(reinterpret_cast<const char*>(key.data()), key.size() * sizeof(wchar_t));
}

}  // namespace kelpo

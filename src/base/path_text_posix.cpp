/*
 * Converts between byte strings and paths without re-encoding; keys are normalised as text,
 * without consulting the disk.
 */
#include "base/path_text.h"

namespace kelpo {

std::filesystem::path path_from_utf8(const char* utf8) { return std::filesystem::path(utf8); }

std::string path_to_utf8(const std::filesystem::path& path) { return path.native(); }

// "a/./x.mid" and "a/b/../x.mid" both give "a/x.mid".
std::string path_key(const std::filesystem::path& path) { return path.lexically_normal().native(); }

}  // namespace kelpo

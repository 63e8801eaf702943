// Names as std::filesystem paths, for the program that walks folders with
// it (kelpo-batch): from and to the UTF-8 the rest of the code uses.
#pragma once

#include <filesystem>
#include <string>

namespace kelpo {

// A UTF-8 argument as a path: its bytes as they are on POSIX systems (where
// names are bytes), its characters on Windows.
std::filesystem::path path_from_utf8(const char* utf8);
// A path as UTF-8 (POSIX: its bytes, which need not be UTF-8).
std::string path_to_utf8(const std::filesystem::path& path);
// A key that two paths share when this system takes them for one name
// (Windows: letters in either case), for finding a song named twice.
std::string path_key(const std::filesystem::path& path);

}  // namespace kelpo

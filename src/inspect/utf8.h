// UTF-8 for the reports: the text report, JSON and SVG all carry it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelpo {

// Appends code point `cp` (below 0x110000) as UTF-8.
void append_utf8(std::string& out, std::uint32_t cp);

// Length of the valid UTF-8 sequence that starts at text[i] (no overlong
// forms, no surrogates, nothing past U+10FFFF), or 0 when none starts there.
std::size_t utf8_sequence(const std::string& text, std::size_t i);

// `text` with every byte that is not part of a valid sequence replaced by
// U+FFFD, so that a file name or any other bytes can go into JSON or XML.
std::string valid_utf8(const std::string& text);

}  // namespace kelpo

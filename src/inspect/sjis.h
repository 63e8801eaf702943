// Song titles are Shift JIS (code page 932) text; the reports are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelpo {

// Appends `bytes` to `utf8` as UTF-8: ASCII as is, the half-width katakana
// 0xA1..0xDF and the double-byte characters of code page 932 as their
// Unicode characters. A byte that decodes to nothing visible (a control
// byte, a lead byte without a valid trail, 0x80, 0xA0, 0xFD..0xFF) is shown
// as "\xNN". Returns the number of bytes shown that way.
std::size_t sjis_to_utf8(const std::uint8_t* bytes, std::size_t count, std::string& utf8);

}  // namespace kelpo

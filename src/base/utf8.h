// UTF-8 for the reports: the text report, JSON and SVG all carry it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelpo {

// Appends code point `cp` (below 0x110000) as UTF-8.
void append_utf8(std::string& out, std::uint32_t cp);

// Length of the valid UTF-8 sequence that starts at text[i] (no overlong
// forms, no surrogates, nothing past U+10FFFF), or 0 when none starts there.
std::size_t utf8_sequence(const std::string& text, std::size_t i);

// `text` with every byte that is not part of a valid sequence replaced by
// U+FFFD, so that a file name or any other bytes can go into JSON or XML.
std::string valid_utf8(const std::string& text);

// The code point of the valid sequence of `size` bytes at text[i].
std::uint32_t utf8_code_point(const std::string& text, std::size_t i, std::size_t size);

// Characters that act on the text around them instead of showing: the C1
// controls (U+0080..U+009F), the bidirectional controls (U+061C, U+200E,
// U+200F, U+202A..U+202E, U+2066..U+2069: U+202E shows the rest of a line
// backwards) and the line and paragraph separators U+2028, U+2029. No report
// shows them as they are.
bool is_hidden_control(std::uint32_t cp);

// "\xNN", how the reports show a byte that is no text.
void append_byte_escape(std::string& out, std::uint8_t byte);
// "\uXXXX", how the reports show a hidden control (and JSON a control byte).
template <class Text>
void append_code_escape(Text& out, std::uint32_t cp) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const char escape[6] = {'\\', 'u', kDigits[(cp >> 12) & 15], kDigits[(cp >> 8) & 15], kDigits[(cp >> 4) & 15],
                            kDigits[cp & 15]};
    out += std::string_view(escape, sizeof escape);
}

// Appends the character of valid UTF-8 at text[i], not ASCII, as the reports
// show it: itself, or its escape when it is a hidden control. Returns its
// length in bytes.
template <class Text>
std::size_t append_shown_character(Text& out, const std::string& text, std::size_t i) {
    std::size_t size = utf8_sequence(text, i);
    std::uint32_t cp = utf8_code_point(text, i, size);
    if (is_hidden_control(cp)) {
        append_code_escape(out, cp);
    } else {
        out += std::string_view(text.data() + i, size);
    }
    return size;
}

// A name (a file name, --name, anything a user or a song gives) as the text
// report and the messages show it, the way titles are shown: printable UTF-8
// as it is; control bytes (below 0x20, and 0x7F) and every byte that is not
// part of a valid sequence as "\xNN"; hidden controls as "\uXXXX". So a
// name cannot move the cursor, set a terminal's title, forge a line of a
// report or turn the text after it around.
std::string shown_name(const std::string& text);

}  // namespace kelpo

/*
 * Encodes, checks and decodes UTF-8 in byte strings, and makes arbitrary bytes fit to be shown.
 * utf8_sequence decides what is valid, and its length must be known before utf8_code_point is
 * called, which checks nothing itself. valid_utf8 and shown_name both walk a text by that length
 * and step a single byte where it is 0. They differ in what they write there: a replacement
 * character or a visible escape. The functions share no changing state.
 */
#include "base/utf8.h"

namespace kelpo {

// The lead byte carries the length and the top bits, each later byte six more. U+20AC takes the
// third branch: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C give E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::size_t utf8_sequence(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b = byte(i);
    // C0 and C1 are left out because they could only start overlong forms, F5 and above because
    // they lie past U+10FFFF. A continuation byte in first place also gets 0.
    std::size_t size = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    // The length is compared with the text's end before any later byte is read, so a sequence cut
    // off at the end counts as invalid.
    if (size <= 1 || i + size > text.size()) return size == 1 ? 1 : 0;
    for (std::size_t k = 1; k < size; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    }
    unsigned char second = byte(i + 1);
    // No overlong forms, no surrogates, nothing past U+10FFFF.
    if (b == 0xE0 && second < 0xA0) return 0;
    // ED A0 80 would decode to U+D800, the first surrogate.
    if (b == 0xED && second > 0x9F) return 0;
    if (b == 0xF0 && second < 0x90) return 0;
    if (b == 0xF4 && second > 0x8F) return 0;
    return size;
}

std::string valid_utf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t size = utf8_sequence(text, i);
        if (size == 0) {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so a valid character right after a bad byte is kept. A
            // cut-off E2 82 gives two replacement characters.
            ++i;
            continue;
        }
        out.append(text, i, size);
        i += size;
    }
    return out;
}

std::uint32_t utf8_code_point(const std::string& text, std::size_t i, std::size_t size) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(text[i + k])); };
    switch (size) {
        case 1: return byte(0);
        case 2: return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
        // E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
        case 3: return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
        default: return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
    }
}

// ASCII controls are not covered here; shown_name catches those by their byte value.
bool is_hidden_control(std::uint32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 || cp == 0x2029;
}

void append_byte_escape(std::string& out, std::uint8_t byte) {
    static const char digits[] = "0123456789ABCDEF";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

std::string shown_name(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        // Invalid bytes are taken out first, so a byte of 0x80 or more in the next branch starts a
        // valid sequence, as append_shown_character requires.
        if (utf8_sequence(text, i) == 0 || b < 0x20 || b == 0x7F) {
            append_byte_escape(out, b);
            ++i;
        } else if (b >= 0x80) {
            i += append_shown_character(out, text, i);
        } else {
            out += static_cast<char>(b);
            ++i;
        }
    }
    return out;
}

}  // namespace kelpo

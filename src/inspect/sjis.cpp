#include "inspect/sjis.h"

#include "base/utf8.h"

namespace kelpo {

extern const std::uint16_t kSjisTable[11280];

namespace {

constexpr unsigned kTrails = 188;   // 0x40..0x7E and 0x80..0xFC

// Index of a lead byte in the table, or -1.
int lead_index(std::uint8_t b) {
    if (b >= 0x81 && b <= 0x9F) return b - 0x81;
    if (b >= 0xE0 && b <= 0xFC) return b - 0xE0 + 31;
    return -1;
}

int trail_index(std::uint8_t b) {
    if (b >= 0x40 && b <= 0x7E) return b - 0x40;
    if (b >= 0x80 && b <= 0xFC) return b - 0x80 + 63;
    return -1;
}


}  // namespace

std::size_t sjis_to_utf8(const std::uint8_t* bytes, std::size_t count, std::string& utf8) {
    std::size_t undecoded = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t b = bytes[i];
        if (b >= 0x20 && b < 0x7F) {
            utf8 += static_cast<char>(b);
            continue;
        }
        if (b >= 0xA1 && b <= 0xDF) {
            append_utf8(utf8, 0xFF61u + (b - 0xA1u));   // half-width katakana
            continue;
        }
        int lead = lead_index(b);
        if (lead >= 0 && i + 1 < count) {
            std::uint8_t t = bytes[i + 1];
            int trail = trail_index(t);
            std::uint16_t cp = trail >= 0 ? kSjisTable[static_cast<unsigned>(lead) * kTrails + static_cast<unsigned>(trail)] : 0;
            if (cp != 0) {
                append_utf8(utf8, cp);
                ++i;
                continue;
            }
            // A pair the code page does not map: a trail byte outside ASCII
            // goes with its lead; an ASCII one is read again on its own.
            if (t >= 0x80) {
                append_byte_escape(utf8, b);
                append_byte_escape(utf8, t);
                undecoded += 2;
                ++i;
                continue;
            }
        }
        append_byte_escape(utf8, b);
        ++undecoded;
    }
    return undecoded;
}

}  // namespace kelpo

// Numbers as the reports and listings write them: hex with a 0x prefix,
// bytes as hex pairs, signed values with their sign.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelpo {

// Upper-case hex digits of `value`, at least `width` of them.
inline std::string hex_digits(std::uint32_t value, int width) {
    char digits[8];
    int count = 0;
    do {
        digits[count++] = "0123456789ABCDEF"[value & 15];
        value >>= 4;
    } while (value != 0);
    std::string text(count < width ? static_cast<std::size_t>(width - count) : 0, '0');
    while (count > 0) text += digits[--count];
    return text;
}

// "0x001F": an offset or a 16-bit value (more digits if it needs them).
inline std::string hex4(std::uint32_t value) { return "0x" + hex_digits(value, 4); }

// "0x0A": a byte.
inline std::string hex2(std::uint8_t value) { return "0x" + hex_digits(value, 2); }

// "4B 45 4C": bytes as hex pairs, one space apart.
inline std::string hex_bytes(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += ' ';
        text += hex_digits(bytes[i], 2);
    }
    return text;
}

// "1,859": a count, its thousands apart.
inline std::string grouped(std::uint64_t value) {
    std::string digits = std::to_string(value);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
    return digits;
}

// "+5", "0", "-3".
inline std::string signed_text(long value) {
    std::string text = value > 0 ? "+" : "";
    return text.append(std::to_string(value));
}

}  // namespace kelpo

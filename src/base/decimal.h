// Decimal text of a number without the printf machinery, which a static
// binary would otherwise carry (and page in) just for the voice names.
#pragma once

#include <cstddef>

namespace kelpo {

// Writes the decimal digits of `value` at `out` with a NUL after them and
// returns the number of digits (1 to 10); `out` needs room for 11 bytes.
inline std::size_t write_decimal(char* out, unsigned value) {
    char digits[10];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (std::size_t i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
    out[count] = '\0';
    return count;
}

}  // namespace kelpo

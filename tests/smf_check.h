// Structure of the Standard MIDI File data the tool writes: an MThd block,
// then chunks whose length fields match their contents, each ending in
// FF 2F 00. Returns an empty string when well formed, else what is wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelpo::test {

inline std::string smf_problem(const std::uint8_t* data, std::size_t size, std::size_t* chunks_out = nullptr) {
    static const std::uint8_t kHead[10] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    if (size < 14) return "shorter than a header";
    for (int i = 0; i < 10; ++i) {
        if (data[i] != kHead[i]) return "bad MThd block";
    }
    std::size_t tracks = (data[10] << 8) | data[11];
    if (data[12] != 0 || data[13] != 48) return "division is not 48";
    std::size_t at = 14, chunks = 0;
    while (at < size) {
        if (size - at < 8) return "truncated chunk head";
        if (data[at] != 'M' || data[at + 1] != 'T' || data[at + 2] != 'r' || data[at + 3] != 'k') return "bad MTrk";
        std::size_t length = (std::size_t(data[at + 4]) << 24) | (data[at + 5] << 16) | (data[at + 6] << 8) | data[at + 7];
        if (length < 4 || size - at - 8 < length) return "chunk length past the end";
        const std::uint8_t* end = data + at + 8 + length - 3;
        if (end[0] != 0xFF || end[1] != 0x2F || end[2] != 0x00) return "chunk does not end in FF 2F 00";
        at += 8 + length;
        ++chunks;
    }
    if (chunks != tracks) return "track count does not match the chunks";
    if (chunks_out != nullptr) *chunks_out = chunks;
    return "";
}

}  // namespace kelpo::test

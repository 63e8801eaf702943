// Finding the data block of an MDX song and loading it.
//
// MDX file, multi-byte values big-endian:
//   title        any bytes, ended by CR LF 0x1A
//   PCM name     any bytes, ended by NUL (may be empty)
//   data block:  +0         voice offset
//                +2 + 2i    offset of track i's command stream
//                ...        voice records and command streams
// Every offset is relative to the first byte of the data block. The table
// has no count: it ends where track 0's stream begins.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/io.h"

namespace kelpo {

inline constexpr int kMaxTrackOffsets = 16;
inline constexpr std::int32_t kDataBlockSize = 65536;
inline constexpr int kScanBudget = 65535;   // bytes the header scan may read

struct MdxLayout {
    std::int32_t pcm_name_start = 0; // file offset just past the title's CR LF 0x1A
    std::int32_t data_start = 0;     // file offset of the data block
    std::uint16_t voice_offset = 0;
    std::array<std::uint16_t, kMaxTrackOffsets> track_offsets{};
    int track_count = 0;
};

struct DataBlock {
    std::vector<std::uint8_t> bytes;  // bytes[0] is the byte at data_start
    std::int32_t last_index = -1;     // index of the last byte loaded
};

// Reads the input from its start, fills `layout` and reports each table
// entry on `log`. Returns the number of entries (1..16), or -1 when no
// offset table is found (or the input fails: see `input.read_error`).
int scan_header(InputReader& input, MdxLayout& layout, Sink& log);

// Loads the data block (at most 65,536 bytes) from data_start on, using what
// the scan has already read, and reports its size. Returns the count loaded.
// The block takes over the bytes the reader kept: `input` reads nothing more.
int load_data(InputReader& input, const MdxLayout& layout, DataBlock& data, Sink& log);

}  // namespace kelpo

// What the programs read: a file named on the command line, or standard
// input, up to a limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "inspect/inspect.h"
#include "programs/start.h"

namespace kelpo {

// All of a song that the converter and the inspector ever look at (the
// header within its first 64 KiB, the data block behind it, and one byte
// more to tell that the block was cut); the library's KELPO_INPUT_LIMIT.
inline constexpr std::size_t kSongInputLimit = kInspectInputLimit;

enum class ReadResult {
    ok,
    not_open,   // the file does not open
    failed,     // a read failed (or standard input was closed)
};

// Up to `limit` bytes of the file named `utf8_name`, or of standard input
// when it is null.
ReadResult read_input(const Process& process, const char* utf8_name, std::size_t limit,
                      std::vector<std::uint8_t>& bytes);

}  // namespace kelpo

#include "programs/read.h"

#include <algorithm>

namespace kelpo {

ReadResult read_input(const Process& process, const char* utf8_name, std::size_t limit,
                      std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    // A closed standard input fails to read, as before the null device took its place.
    if (utf8_name == nullptr && (process.closed_streams & kStdinClosed) != 0) return ReadResult::failed;
    std::FILE* file = utf8_name != nullptr ? open_file(utf8_name, "rb") : stdin;
    if (file == nullptr) return ReadResult::not_open;
    // In blocks: a limit of megabytes (a MIDI file's) costs only what is read.
    constexpr std::size_t kBlock = 256 * 1024;
    bool failed = false;
    for (std::size_t have = 0; have < limit && !failed;) {
        const std::size_t want = std::min(kBlock, limit - have);
        bytes.resize(have + want);
        const std::size_t got = read_at_most(file, bytes.data() + have, want, failed);
        have += got;
        bytes.resize(have);
        if (got < want) break;
    }
    if (utf8_name != nullptr) std::fclose(file);
    return failed ? ReadResult::failed : ReadResult::ok;
}

}  // namespace kelpo

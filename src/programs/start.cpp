#include "programs/start.h"

#include "base/process.h"

namespace kelpo {

unsigned start_program() {
    unsigned closed = open_closed_standard_descriptors();
    set_binary_stdio();
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    return closed;
}

bool finish_stdout(const Process& process, std::string_view text) {
    ByteOutput out;
    out.file = stdout;
    output_put(out, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    bool written = output_flush(out) && (process.closed_streams & kStdoutClosed) == 0;
    return std::fclose(stdout) == 0 && written;
}

}  // namespace kelpo

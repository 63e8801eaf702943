#include "programs/start.h"

#include "base/process.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kelpo {

unsigned start_program() {
    unsigned closed = open_closed_standard_descriptors();
    set_binary_stdio();
    std::setvbuf(stdout, nullptr, _IONBF, 0);
#if defined(__GLIBC__)
    // Memory freed while a program ends stays with it: handing the heap's
    // top back to the system (two brk calls, and the pages unmapped) was 3%
    // of a short conversion.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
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

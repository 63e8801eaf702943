// libFuzzer target: the inspector and its three reports on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "dump_one.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kelpo::fuzz::dump_one(data, size);
    return 0;
}

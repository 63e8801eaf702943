// libFuzzer target: the whole conversion on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "convert_one.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kelpo::fuzz::convert_one(data, size);
    return 0;
}

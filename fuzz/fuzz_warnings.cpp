// libFuzzer target: kelpo_count_warning_details against the inspector's warnings and notes.
#include <cstddef>
#include <cstdint>

#include "warnings_one.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kelpo::fuzz::warnings_one(data, size);
    return 0;
}

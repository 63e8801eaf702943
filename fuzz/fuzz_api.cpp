// libFuzzer target: the public conversion call on arbitrary names and songs,
// with MIDI on and off.
#include <cstddef>
#include <cstdint>

#include "api_one.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kelpo::fuzz::api_input(data, size);
    return 0;
}

// libFuzzer target: the public API's conversion (MIDI on and off) and
// inspection on arbitrary names and songs.
#include <cstddef>
#include <cstdint>

#include "api_one.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kelpo::fuzz::api_input(data, size);
    return 0;
}

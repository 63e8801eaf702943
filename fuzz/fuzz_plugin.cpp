// libFuzzer target: the LV2 plug-in's core under any MIDI messages, in any
// blocks, at any rate.
#include <cstddef>
#include <cstdint>

#include "plugin_one.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kelpo::fuzz::plugin_one(data, size);
    return 0;
}

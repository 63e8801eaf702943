// libFuzzer target: voice names from arbitrary file names, under each set of
// name rules. The name must fit its field and end in the whole suffix.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mdx/voices.h"

namespace {
bool cp932_lead_byte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    int number = data[0];
    std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    input = input.substr(0, input.find('\0')).substr(0, 63);
    const kelpo::NameRules rules[3] = {{false, nullptr}, {true, nullptr}, {true, cp932_lead_byte}};
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "-@%d", number);
    for (const kelpo::NameRules& r : rules) {
        char name[kelpo::kNameField];
        std::memset(name, 0x55, sizeof name);
        kelpo::voice_name(input.c_str(), number, name, r);
        std::size_t length = strnlen(name, sizeof name);
        if (length > 15) std::abort();
        if (length < std::strlen(suffix) || std::strcmp(name + length - std::strlen(suffix), suffix) != 0) std::abort();
        // What stands before the suffix is a piece of the input.
        std::string kept(name, length - std::strlen(suffix));
        if (input.find(kept) == std::string::npos) std::abort();
    }
    return 0;
}

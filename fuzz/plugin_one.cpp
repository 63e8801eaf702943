#include "plugin_one.h"

#include <memory>
#include <string>
#include <vector>

#include "check.h"
#include "plugin/core.h"

namespace kelpo::fuzz {

namespace {

struct Message {
    std::uint64_t frame;
    std::uint8_t bytes[3];
    std::uint8_t size;
};

std::vector<float> play(std::uint32_t rate, const std::vector<Message>& messages, std::uint64_t frames,
                        const std::uint32_t* blocks, std::size_t block_count) {
    auto core = std::make_unique<plugin::Core>();
    if (!plugin::core_start(*core, rate)) fail_check("plugin", "start", std::to_string(rate));
    std::vector<float> left(frames), right(frames), out;
    std::size_t next = 0;
    std::size_t turn = 0;
    for (std::uint64_t at = 0; at < frames;) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(blocks[turn++ % block_count], frames - at));
        plugin::core_begin(*core, left.data() + at, right.data() + at, n);
        while (next < messages.size() && messages[next].frame < at + n) {
            const Message& m = messages[next++];
            plugin::core_midi(*core, static_cast<std::uint32_t>(m.frame - at), m.bytes, m.size);
        }
        plugin::core_end(*core);
        at += n;
    }
    // The DC filter's output is its input (within full scale) less a
    // weighted average of the inputs before it: within twice full scale.
    for (std::uint64_t i = 0; i < frames; ++i) {
        if (!(left[i] >= -2.0f && left[i] <= 2.0f && right[i] >= -2.0f && right[i] <= 2.0f)) {
            fail_check("plugin", "sample out of range at", std::to_string(i));
        }
        out.push_back(left[i]);
        out.push_back(right[i]);
    }
    return out;
}

}  // namespace

void plugin_one(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return;
    static constexpr std::uint32_t kRates[] = {48000, 44100, 96000, 22050, 8000, 192000, 32000, 11025};
    const std::uint32_t rate = kRates[data[0] % 8];
    const std::uint32_t blocks[] = {1u + data[1] % 64, 1u + data[1] * 37u % 3000, 8192, 1};
    std::vector<Message> messages;
    std::uint64_t frame = 0;
    for (std::size_t at = 2; at + 2 <= size && frame < rate / 10;) {
        Message m{};
        frame += std::uint64_t{data[at]} * (data[at] >= 0xF0 ? 97u : 1u);
        m.frame = frame;
        m.size = data[at + 1] & 3;
        at += 2;
        for (std::uint8_t k = 0; k < m.size && at < size; ++k) m.bytes[k] = data[at++];
        messages.push_back(m);
    }
    const std::uint64_t frames = std::min<std::uint64_t>(frame + rate / 50, rate / 10);
    const std::uint32_t even[] = {1024};
    if (play(rate, messages, frames, blocks, 4) != play(rate, messages, frames, even, 1)) {
        fail_check("plugin", "blocks", "change the samples");
    }
}

}  // namespace kelpo::fuzz

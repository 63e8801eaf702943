#include "plugin/core.h"

#include <algorithm>
#include <numeric>

#include "preview/smf.h"

namespace kelpo::plugin {

namespace {

using preview::kChipChannels;
using preview::RegisterWrite;

bool is_connection(std::uint8_t address) { return address >= 0x20 && address < 0x20 + kChipChannels; }

// The player's value of 0x20 + c, R and L cleared for a muted channel.
std::uint8_t gated(const Core& core, int c) {
    const std::uint8_t value = core.connection[c];
    return ((core.heard >> c) & 1) != 0 ? value : static_cast<std::uint8_t>(value & 0x3F);
}

void apply_writes(Core& core) {
    for (const RegisterWrite& w : core.writes) {
        if (is_connection(w.address)) {
            const int c = w.address - 0x20;
            core.connection[c] = w.value;
            opm::write(core.chip, w.address, gated(core, c));
        } else {
            opm::write(core.chip, w.address, w.value);
        }
    }
    core.writes.clear();
}

// The chip frame of output frame f: the first at or after its time.
std::uint64_t native_frame(const Core& core, std::uint64_t f) {
    return (f * core.down + core.up - 1) / core.up;
}

// Writes the block's frames up to `offset` that the resampler has made.
void drain(Core& core, std::uint32_t offset) {
    const std::size_t held = core.ready.size() / 2;
    while (core.written < offset) {
        const std::uint64_t f = core.frame + core.written;
        float l = 0.0f;
        float r = 0.0f;
        if (f >= core.latency) {
            const std::uint64_t k = f - core.latency - core.ready_first;
            if (k >= held) break;
            // As kelpo-render shapes a frame: the filter, then the gain.
            l = preview::to_f32(preview::dc_block(core.ready[2 * k], core.dc_pole, core.dc_in[0], core.dc_out[0]) * core.gain);
            r = preview::to_f32(preview::dc_block(core.ready[2 * k + 1], core.dc_pole, core.dc_in[1], core.dc_out[1]) * core.gain);
        }
        core.left[core.written] = l;
        core.right[core.written] = r;
        ++core.written;
    }
    const std::uint64_t f = core.frame + core.written;
    if (f > core.latency + core.ready_first) {
        const std::uint64_t used = std::min<std::uint64_t>(f - core.latency - core.ready_first, held);
        core.ready.erase(core.ready.begin(), core.ready.begin() + static_cast<std::ptrdiff_t>(2 * used));
        core.ready_first += used;
    }
}

// Generates the chip up to the time of the block's frame `offset` and
// writes the frames before it.
void advance(Core& core, std::uint32_t offset) {
    const std::uint64_t target = native_frame(core, core.frame + offset);
    while (core.native < target) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kGenerate, target - core.native));
        preview::generate_mixed(core.chip, preview::MixLevel::headroom, core.wide, core.chunk, n);
        preview::resampler_push(core.resampler, core.chunk, n, core.ready);
        core.native += n;
        drain(core, offset);
    }
    // The latency makes every frame before `offset` ready by now: its
    // filter's window ends before the chip frame of `offset`.
    drain(core, offset);
}

}  // namespace

bool core_rate_valid(std::uint32_t rate) { return rate >= preview::kMinAnyRate && rate <= preview::kMaxAnyRate; }

bool core_start(Core& core, std::uint32_t rate) {
    if (!core_rate_valid(rate)) return false;
    opm::reset(core.chip, opm::kDefaultClock);
    const std::uint32_t native = opm::native_rate(core.chip);
    if (!preview::resampler_start_any(core.resampler, native, rate)) return false;
    core.rate = rate;
    const std::uint32_t g = std::gcd(native, rate);
    core.up = rate / g;
    core.down = native / g;
    // Output frame k's window ends on chip frame 24 + floor(k x down / up):
    // it is before the chip frame of output frame k + latency whenever
    // (latency + 1) x down / up >= 25.
    core.latency = static_cast<std::uint32_t>((std::uint64_t{25} * core.up + core.down - 1) / core.down - 1);
    core.frame = 0;
    core.native = 0;
    core.heard = 0xFF;
    core.dc_pole = preview::dc_pole(rate);
    core.dc_in[0] = core.dc_in[1] = core.dc_out[0] = core.dc_out[1] = 0;
    core.ready_first = 0;
    core.left = core.right = nullptr;
    core.frames = core.written = 0;
    // The resampler keeps at most some 4,200 input frames between pushes;
    // one push of kGenerate chip frames makes at most kGenerate x up / down
    // + 1 output frames, and the few frames past the block's end wait.
    core.resampler.left.reserve(2 * 4096 + kGenerate);
    core.resampler.right.reserve(2 * 4096 + kGenerate);
    core.ready.clear();
    core.ready.reserve(2 * (kGenerate * std::size_t{core.up} / core.down + 256));
    // A program change makes some 30 writes, the set-up some 250.
    core.writes.clear();
    core.writes.reserve(1024);
    init_bank(core.default_bank);
    if (core.bank == nullptr) core.bank = &core.default_bank;
    preview::player_start(core.player, *core.bank, 0xFF, 0, core.writes);
    apply_writes(core);
    return true;
}

void core_set_bank(Core& core, const VoiceBank* bank) {
    core.bank = bank != nullptr ? bank : &core.default_bank;
    core.player.bank = core.bank;
    for (int c = 0; c < kChipChannels; ++c) {
        preview::ScoreEvent e;
        e.kind = EventKind::program_change;
        e.channel = static_cast<std::uint8_t>(c);
        e.a = core.player.channels[static_cast<std::size_t>(c)].program;
        preview::player_event(core.player, e, core.native, core.writes);
    }
    apply_writes(core);
}

void core_set_heard(Core& core, std::uint8_t mask) {
    if (mask == core.heard) return;
    core.heard = mask;
    for (int c = 0; c < kChipChannels; ++c) opm::write(core.chip, static_cast<std::uint8_t>(0x20 + c), gated(core, c));
}

void core_begin(Core& core, float* left, float* right, std::uint32_t frames) {
    core.left = left;
    core.right = right;
    core.frames = frames;
    core.written = 0;
}

void core_midi(Core& core, std::uint32_t offset, const std::uint8_t* bytes, std::size_t size) {
    if (size < 2 || bytes[0] < 0x80 || bytes[0] >= 0xF0 || (bytes[0] & 0x0F) >= kChipChannels) return;
    const std::uint8_t type = bytes[0] & 0xF0;
    if (size < (type == 0xC0 || type == 0xD0 ? 2u : 3u)) return;
    preview::ScoreEvent e;
    if (!preview::channel_event(bytes[0], bytes[1], type == 0xC0 || type == 0xD0 ? 0 : bytes[2], e)) return;
    advance(core, std::min(std::max(offset, core.written), core.frames));
    preview::player_event(core.player, e, core.native, core.writes);
    apply_writes(core);
}

void core_end(Core& core) {
    advance(core, core.frames);
    core.frame += core.frames;
    core.left = core.right = nullptr;
    core.frames = core.written = 0;
}

}  // namespace kelpo::plugin

// The LV2 plug-in's run() on real songs, in a host on lilv: each song
// converted as the tool converts it, its bank set through the plug-in's
// patch property, its MIDI events fed at 48 kHz (or KELPO_RATE) in blocks
// of 256 frames (or KELPO_BLOCK); the time inside run() against the
// song's length.
//
//   plugin_speed SONG.mdx...
//
// Per song: its length, its MIDI events a second on channels 1 to 8 and
// how many of those channels play notes, the processor time in run() (the
// thread's CPU time, so that other processes on a busy machine count for
// little), and how many times faster than real time that is (100 times: 1 %
// of one core). The best of KELPO_ROUNDS (default 5) runs counts.
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bank/fxb.h"
#include "convert/conversion.h"
#include "lv2_host.h"
#include "preview/song.h"
#include "preview/timeline.h"

namespace {

using namespace kelpo;

struct TimedEvent {
    std::uint64_t frame;
    checks::MidiAt message;
};

std::uint32_t env_number(const char* name, std::uint32_t fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? static_cast<std::uint32_t>(std::strtoul(v, nullptr, 10)) : fallback;
}

// The CPU time of this thread: what run() costs, apart from the time other
// processes on a busy machine take from it.
double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint32_t rate = env_number("KELPO_RATE", 48000);
    const std::uint32_t block = env_number("KELPO_BLOCK", 256);
    const std::uint32_t rounds = env_number("KELPO_ROUNDS", 5);
    setenv("LV2_PATH", (std::string(KELPO_LV2_BUILD_DIR) + ":/usr/lib/lv2").c_str(), 0);
    const std::string bank_path = std::string(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp") +
                                  "/kelpo_plugin_speed_" + std::to_string(getpid()) + ".fxb";
    std::printf("%-28s %8s %9s %8s %10s %9s %7s\n", "song", "seconds", "events/s", "channels", "run() s", "x real", "% core");
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::vector<std::uint8_t> song((std::istreambuf_iterator<char>(in)), {});
        auto run = std::make_unique<Conversion>();
        if (!prepare_conversion(*run)) return 1;
        preview::Score score;
        if (preview::song_score(*run, song.data(), song.size(), 600, score) != ScanResult::found) {
            std::fprintf(stderr, "%s: not a song\n", argv[i]);
            continue;
        }
        ByteOutput fxb;
        write_fxb(run->bank, fxb);
        std::ofstream(bank_path, std::ios::binary)
            .write(reinterpret_cast<const char*>(fxb.pending.data()), static_cast<std::streamsize>(fxb.pending.size()));

        std::vector<TimedEvent> events;
        preview::TempoClock clock = preview::tempo_clock(score.division, rate);
        unsigned channels = 0;
        for (const preview::ScoreEvent& e : score.events) {
            if (e.kind == EventKind::tempo) {
                preview::clock_set_tempo(clock, e.tick, e.value);
                continue;
            }
            if (e.channel >= 8) continue;
            TimedEvent ev{preview::clock_frame(clock, e.tick), {}};
            auto& b = ev.message.bytes;
            const auto ch = e.channel;
            switch (e.kind) {
                case EventKind::note_on: b[0] = 0x90 | ch, b[1] = e.a, b[2] = e.b, channels |= 1u << ch; break;
                case EventKind::note_off: b[0] = 0x80 | ch, b[1] = e.a, b[2] = e.b; break;
                case EventKind::control_change: b[0] = 0xB0 | ch, b[1] = e.a, b[2] = e.b; break;
                case EventKind::program_change: b[0] = 0xC0 | ch, b[1] = e.a, ev.message.size = 2; break;
                case EventKind::pitch_bend: b[0] = 0xE0 | ch, b[1] = e.value & 0x7F, b[2] = e.value >> 7 & 0x7F; break;
                default: continue;
            }
            events.push_back(ev);
        }
        const std::uint64_t frames = std::min<std::uint64_t>(preview::score_end_frame(score, rate), 600ull * rate);
        double best = 1e30;
        for (std::uint32_t r = 0; r < rounds; ++r) {
            checks::Lv2Host host;
            const std::string problem = host.open("http://kelpo.invalid/lv2/kelpo", rate, block);
            if (!problem.empty()) {
                std::fprintf(stderr, "%s\n", problem.c_str());
                return 1;
            }
            host.set_bank(bank_path);
            host.block(0, nullptr, 0);
            std::vector<checks::MidiAt> in_block;
            std::size_t next = 0;
            double spent = 0;
            for (std::uint64_t at = 0; at < frames; at += block) {
                const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(block, frames - at));
                in_block.clear();
                while (next < events.size() && events[next].frame < at + n) {
                    checks::MidiAt m = events[next].message;
                    m.frame = static_cast<std::uint32_t>(events[next].frame - at);
                    in_block.push_back(m);
                    ++next;
                }
                host.block(n, in_block.data(), in_block.size(), [&](auto&& call) {
                    const double t0 = thread_seconds();
                    call();
                    spent += thread_seconds() - t0;
                });
            }
            best = std::min(best, spent);
        }
        const double seconds = static_cast<double>(frames) / rate;
        const std::string name = std::string(argv[i]).substr(std::string(argv[i]).find_last_of('/') + 1);
        std::printf("%-28s %8.1f %9.0f %8d %10.4f %9.0f %7.2f\n", name.c_str(), seconds,
                    static_cast<double>(events.size()) / seconds, __builtin_popcount(channels), best, seconds / best,
                    100 * best / seconds);
    }
    std::remove(bank_path.c_str());
    return 0;
}

// What the plug-in's tests share: the example's bank and MIDI file made by
// the built kelpo, kelpo-render's float samples of them, the MIDI file's events
// on a host's frames, and a song played through the plug-in in a host.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lv2_host.h"
#include "preview/score.h"
#include "preview/smf.h"
#include "preview/timeline.h"
#include "tool_runner.h"

namespace kelpo::test {

inline constexpr const char* kPluginUri = "http://kelpo.invalid/lv2/kelpo";

// The built bundle's folder first, then the system's (for the LV2
// vocabulary a host reads with it): how a DAW finds plug-ins.
inline void point_lv2_path_at_the_build() {
    setenv("LV2_PATH", (std::string(KELPO_LV2_BUILD_DIR) + ":/usr/lib/lv2").c_str(), 1);
}

inline ToolRun run_program(const char* program, std::vector<std::string> args, const std::string& cwd) {
    ToolRun r;
    r.tool = program;
    r.use_launcher = false;
    r.args = std::move(args);
    r.cwd = cwd;
    run(r);
    return r;
}

// The 32-bit float samples of a WAV file's data chunk, interleaved, in
// 16-bit steps (full scale at 32768), as play() gives the plug-in's: both
// exact, a float times a power of two.
inline std::vector<double> wav_float_samples(const std::string& bytes) {
    std::vector<double> samples;
    std::size_t at = 12;
    const auto le32 = [&](std::size_t i) {
        std::uint32_t v = 0;
        for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
        return v;
    };
    while (at + 8 <= bytes.size()) {
        const std::uint32_t size = le32(at + 4);
        if (bytes.compare(at, 4, "data") == 0) {
            const std::size_t end = std::min<std::size_t>(bytes.size(), at + 8 + size);
            for (std::size_t i = at + 8; i + 3 < end; i += 4) {
                const std::uint32_t bits = le32(i);
                float f = 0;
                std::memcpy(&f, &bits, sizeof f);
                samples.push_back(static_cast<double>(f) * 32768.0);
            }
            break;
        }
        at += 8 + size + (size & 1);
    }
    return samples;
}

// The example's bank and MIDI file, the MIDI file moved onto a time grid
// that every rate's frames fall on: 50 ticks per quarter note at the
// default tempo of 500,000 microseconds per quarter, which every tempo event
// keeps, make a tick of 10 ms: 480 frames at 48 kHz, 441 at 44.1 kHz and 625
// of the chip's. Off that grid an event's time lies between two frames of
// the host, and the host's frame stands for it.
struct Example {
    std::filesystem::path dir;
    std::string bank, midi;   // file paths
};

inline Example make_example(const std::string& prefix) {
    Example e;
    e.dir = fresh_test_dir(prefix);
    e.bank = (e.dir / "demo.fxb").string();
    e.midi = (e.dir / "demo.mid").string();
    ToolRun k = run_program(KELPO_TOOL_BUILT, {"-q", KELPO_EXAMPLE_SONG, "-o", e.bank, "-midi", "-"}, e.dir.string());
    EXPECT_EQ(k.status, 0) << k.err;
    std::string midi = k.out;
    EXPECT_EQ(midi.compare(0, 4, "MThd"), 0);
    midi.replace(12, 2, std::string("\x00\x32", 2));
    std::size_t tempos = 0;
    for (std::size_t at = midi.find("\xFF\x51\x03"); at != std::string::npos; at = midi.find("\xFF\x51\x03", at + 1)) {
        midi.replace(at + 3, 3, std::string("\x07\xA1\x20", 3));
        ++tempos;
    }
    EXPECT_GT(tempos, 0u);
    write_file(e.midi, midi);
    return e;
}

// kelpo-render's samples of the bank and MIDI file as it renders them by
// default (the headroom level, the DC filter), as floats: what the plug-in
// plays.
inline std::vector<double> render_reference(const Example& e, std::vector<std::string> extra) {
    std::vector<std::string> args = {"--format", "f32", "--bank", e.bank, "--midi", e.midi, "-o", "ref.wav"};
    args.insert(args.end(), extra.begin(), extra.end());
    ToolRun r = run_program(KELPO_RENDER_BUILT, args, e.dir.string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return wav_float_samples(read_file((e.dir / "ref.wav").string()));
}

struct TimedMidi {
    std::uint64_t frame = 0;
    checks::MidiAt message;
};

// The MIDI file's channel events on the frames of `rate` (the first frame
// at or after each event's time), as a DAW plays a MIDI track; then, at the
// file's end, all notes off on the eight channels, as kelpo-render lets the
// keys go there.
inline std::vector<TimedMidi> midi_events(const std::string& path, std::uint32_t rate) {
    const std::string bytes = read_file(path);
    preview::Score score;
    EXPECT_EQ(preview::read_smf(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), score), nullptr);
    preview::TempoClock clock = preview::tempo_clock(score.division, rate);
    std::vector<TimedMidi> out;
    for (const preview::ScoreEvent& e : score.events) {
        if (e.kind == EventKind::tempo) {
            preview::clock_set_tempo(clock, e.tick, e.value);
            continue;
        }
        TimedMidi m;
        m.frame = preview::clock_frame(clock, e.tick);
        const auto ch = static_cast<std::uint8_t>(e.channel & 15);
        auto& b = m.message.bytes;
        switch (e.kind) {
            case EventKind::note_on: b[0] = 0x90 | ch, b[1] = e.a, b[2] = e.b; break;
            case EventKind::note_off: b[0] = 0x80 | ch, b[1] = e.a, b[2] = e.b; break;
            case EventKind::control_change: b[0] = 0xB0 | ch, b[1] = e.a, b[2] = e.b; break;
            case EventKind::program_change: b[0] = 0xC0 | ch, b[1] = e.a, m.message.size = 2; break;
            case EventKind::pitch_bend:
                b[0] = 0xE0 | ch, b[1] = static_cast<std::uint8_t>(e.value & 0x7F);
                b[2] = static_cast<std::uint8_t>(e.value >> 7 & 0x7F);
                break;
            default: continue;
        }
        out.push_back(m);
    }
    const std::uint64_t end = preview::score_end_frame(score, rate);
    for (std::uint8_t c = 0; c < 8; ++c) out.push_back(TimedMidi{end, {0, {static_cast<std::uint8_t>(0xB0 | c), 123, 0}, 3}});
    return out;
}

// `frames` frames of the plug-in's output (interleaved, scaled to 16-bit
// steps) in blocks whose sizes cycle through `blocks`; `before_block(host,
// frame)` may change the ports or send a patch message first.
template <typename BeforeBlock, typename Bracket>
std::vector<double> play(checks::Lv2Host& host, const std::vector<TimedMidi>& events, std::uint64_t frames,
                         const std::vector<std::uint32_t>& blocks, BeforeBlock&& before_block, Bracket&& during_run) {
    std::vector<double> out;
    out.reserve(2 * frames);
    std::vector<checks::MidiAt> in_block;
    in_block.reserve(events.size());
    std::size_t next = 0;
    std::size_t turn = 0;
    for (std::uint64_t at = 0; at < frames;) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(blocks[turn++ % blocks.size()], frames - at));
        before_block(host, at);
        in_block.clear();
        while (next < events.size() && events[next].frame < at + n) {
            checks::MidiAt m = events[next++].message;
            m.frame = static_cast<std::uint32_t>(std::max<std::uint64_t>(events[next - 1].frame, at) - at);
            in_block.push_back(m);
        }
        host.block(n, in_block.data(), in_block.size(), during_run);
        for (std::uint32_t i = 0; i < n; ++i) {
            out.push_back(static_cast<double>(host.left[i]) * 32768.0);
            out.push_back(static_cast<double>(host.right[i]) * 32768.0);
        }
        at += n;
    }
    return out;
}

inline std::vector<double> play(checks::Lv2Host& host, const std::vector<TimedMidi>& events, std::uint64_t frames,
                                const std::vector<std::uint32_t>& blocks) {
    return play(host, events, frames, blocks, [](checks::Lv2Host&, std::uint64_t) {}, [](auto&& call) { call(); });
}

// The first frame where the plug-in's output, `latency` frames late, is not
// the reference exactly (the same double operations, then the same
// rounding to float); the reference's length when none is. The reference's
// last `latency` frames are left out: kelpo-render's file ends there, and
// their filter reads silence after its last chip frame where the plug-in's
// chip plays on (the same when the release has died away, as it has unless
// two seconds cut it).
inline std::size_t first_difference(const std::vector<double>& played, const std::vector<double>& reference,
                                    std::uint32_t latency) {
    for (std::size_t i = 0; i + 2 * std::size_t{latency} < reference.size(); ++i) {
        const std::size_t j = i + 2 * std::size_t{latency};
        if (j >= played.size() || played[j] != reference[i]) {
            if (std::getenv("KELPO_PLUGIN_DEBUG") != nullptr) {
                for (std::size_t k = i >= 20 ? i - 20 : 0; k < i + 40 && k < reference.size() && k + 2 * latency < played.size(); k += 2)
                    std::fprintf(stderr, "%zu: %.9g %.9g\n", k / 2, reference[k], played[k + 2 * latency]);
            }
            return i / 2;
        }
    }
    for (std::size_t i = 0; i < 2 * std::size_t{latency}; ++i) {
        if (played[i] != 0.0) return 0;
    }
    return reference.size() / 2;
}

}  // namespace kelpo::test

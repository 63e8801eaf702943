// The LV2 plug-in as a DAW runs it: found by its URI on LV2_PATH, the bank
// set through its patch property, the MIDI file's events fed on their
// frames, the state saved and restored; its samples against kelpo-render's.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "bank/fxb.h"
#include "plugin_support.h"
#include "preview/resample.h"
#include "sound.h"

namespace kelpo::test {
namespace {

namespace fs = std::filesystem;

class Plugin : public ::testing::Test {
protected:
    void SetUp() override {
        point_lv2_path_at_the_build();
        example = make_example("kelpo_plugin_");
        example_ = &example;
    }
    void TearDown() override { fs::remove_all(example.dir); }
    Example example;
    Example* example_ = nullptr;
};

double rms(const std::vector<double>& samples, std::size_t from) {
    double sum = 0;
    for (std::size_t i = from; i < samples.size(); ++i) sum += samples[i] * samples[i];
    return std::sqrt(sum / static_cast<double>(samples.size() - from));
}

TEST_F(Plugin, PlaysTheBankAndMidiFileAsKelpoRenderDoesAtAnyBlockSize) {
    // Each case: the host's rate, its block sizes (cycled), the channels
    // muted, the gain, and kelpo-render's options for the same sound.
    struct Case {
        std::uint32_t rate;
        std::vector<std::uint32_t> blocks;
        std::uint8_t muted;
        float gain_db;
        std::vector<std::string> render;
    };
    const Case cases[] = {
        {48000, {1}, 0, 0, {}},
        {48000, {7}, 0, 0, {}},
        {48000, {64}, 0, 0, {}},
        {48000, {1000}, 0, 0, {}},
        {48000, {8192}, 0, 0, {}},
        {48000, {1, 8192, 300, 17, 4096, 2}, 0, 0, {}},
        {44100, {128}, 0, 0, {"--rate", "44100"}},
        {44100, {8192, 5}, 0, 0, {"--rate", "44100"}},
        {48000, {512}, 0xF5, 0, {"--channels", "B,D"}},
        {48000, {256}, 0, -6, {"--gain", "-6"}},
        {44100, {1000}, 0x0C, 9.5f, {"--rate", "44100", "--gain", "9.5", "--channels", "A,B,E,F,G,H"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, first block " + std::to_string(c.blocks[0]));
        const std::vector<double> reference = render_reference(*example_, c.render);
        ASSERT_GT(reference.size(), 2u * c.rate);
        checks::Lv2Host host;
        ASSERT_EQ(host.open(kPluginUri, c.rate, 8192), "");
        host.gain_db = c.gain_db;
        for (int ch = 0; ch < 8; ++ch) host.mute[ch] = (c.muted >> ch & 1) != 0 ? 1.0f : 0.0f;
        host.set_bank(example_->bank);
        // The latency the plug-in reports, from its first block on.
        host.block(0, nullptr, 0);
        const auto latency = static_cast<std::uint32_t>(host.latency);
        EXPECT_EQ(latency, (25 * c.rate + 62499) / 62500 - 1);
        const auto events = midi_events(example_->midi, c.rate);
        const std::vector<double> played = play(host, events, reference.size() / 2 + latency, c.blocks);
        EXPECT_EQ(first_difference(played, reference, latency), reference.size() / 2);
        EXPECT_EQ(host.last_notified_path, example_->bank);
        EXPECT_EQ(host.errors_logged, 0u);
    }
}

// A format 0 MIDI file of `events` whose ticks are chip frames: 1,000 ticks
// per quarter note at 16,000 microseconds per quarter make a tick 16
// microseconds, one frame of the chip's 62,500 a second; the file ends at
// `end`.
std::string midi_on_chip_frames(const std::vector<std::pair<std::uint64_t, checks::MidiAt>>& events, std::uint64_t end) {
    std::string track;
    const auto quantity = [&](std::uint64_t v) {
        std::string bytes(1, static_cast<char>(v & 0x7F));
        while ((v >>= 7) != 0) bytes.insert(bytes.begin(), static_cast<char>(0x80 | (v & 0x7F)));
        track += bytes;
    };
    track += std::string("\x00\xFF\x51\x03\x00\x3E\x80", 7);
    std::uint64_t tick = 0;
    for (const auto& [at, m] : events) {
        quantity(at - tick);
        tick = at;
        track.append(reinterpret_cast<const char*>(m.bytes), m.size);
    }
    quantity(end - tick);
    track += std::string("\xFF\x2F\x00", 3);
    const auto be32 = [](std::size_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    return std::string("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x03\xE8", 14) + "MTrk" + be32(track.size()) + track;
}

TEST_F(Plugin, OffTheGridAnEventMovesToItsHostFramesChipFrameAndNothingElseChanges) {
    // The example as kelpo writes it: its ticks of 14.336 ms fall between a
    // 48 kHz host's frames. The host plays each event on the first frame at
    // or after its time; the plug-in sounds it on that frame's chip frame,
    // at most 2 chip frames after kelpo-render's. kelpo-render given those
    // chip frames (a MIDI file whose ticks are chip frames) must give the
    // plug-in's samples exactly.
    ToolRun k = run_program(KELPO_TOOL_BUILT, {"-q", KELPO_EXAMPLE_SONG, "-midi", "-", "-o", example.bank}, example.dir.string());
    ASSERT_EQ(k.status, 0) << k.err;
    Example off = example;
    off.midi = (example.dir / "off-grid.mid").string();
    write_file(off.midi, k.out);
    const auto host_events = midi_events(off.midi, 48000);
    const auto chip_events = midi_events(off.midi, 62500);
    ASSERT_EQ(host_events.size(), chip_events.size());
    std::vector<std::pair<std::uint64_t, checks::MidiAt>> moved;
    std::uint64_t latest = 0;
    std::uint64_t most = 0;
    std::size_t shifted = 0;
    for (std::size_t i = 0; i < host_events.size(); ++i) {
        const std::uint64_t chip = (host_events[i].frame * 62500 + 47999) / 48000;
        ASSERT_GE(chip, chip_events[i].frame);
        most = std::max(most, chip - chip_events[i].frame);
        shifted += chip != chip_events[i].frame ? 1 : 0;
        latest = std::max(latest, chip);
        if (i + 8 < host_events.size()) moved.emplace_back(chip, host_events[i].message);
    }
    EXPECT_LE(most, 2u);
    EXPECT_GT(shifted, 0u);   // the example does fall off the grid
    const std::string retimed = (example.dir / "chip-frames.mid").string();
    write_file(retimed, midi_on_chip_frames(moved, latest));
    Example on_chip = example;
    on_chip.midi = retimed;
    const std::vector<double> reference = render_reference(on_chip, {});
    // The release after the song's end included: the chip's output does not
    // depend on how its frames are split into calls, which kelpo-render
    // (at its events) and the plug-in (at the host's blocks) split
    // differently here.
    ASSERT_GT(reference.size(), 2 * host_events.back().frame);

    checks::Lv2Host host;
    ASSERT_EQ(host.open(kPluginUri, 48000, 8192), "");
    host.set_bank(example.bank);
    host.block(0, nullptr, 0);
    const auto latency = static_cast<std::uint32_t>(host.latency);
    const std::vector<double> played = play(host, host_events, reference.size() / 2 + latency, {333});
    EXPECT_EQ(first_difference(played, reference, latency), reference.size() / 2);
}

TEST_F(Plugin, PlaysAtOtherRatesTheSameAtAnyBlockSize) {
    // No kelpo-render to compare with at these rates: each is the same at
    // two block sizes, and as loud as at 48 kHz, within what the band kept
    // changes: the example's noise channel is white up to the chip's 31 kHz,
    // and a rate above 48 kHz keeps 0.8 dB more of it, 22,050 Hz 1.8 dB less.
    const std::vector<double> reference = render_reference(*example_, {});
    const std::uint64_t seconds = reference.size() / 2 / 48000;
    double reference_rms = 0;
    for (std::size_t i = 0; i < seconds * 48000 * 2; ++i) reference_rms += static_cast<double>(reference[i]) * reference[i];
    reference_rms = std::sqrt(reference_rms / static_cast<double>(seconds * 48000 * 2));
    for (std::uint32_t rate : {22050u, 32000u, 88200u, 96000u, 192000u}) {
        SCOPED_TRACE(rate);
        std::vector<std::vector<double>> outputs;
        for (std::uint32_t block : {1000u, 77u}) {
            checks::Lv2Host host;
            ASSERT_EQ(host.open(kPluginUri, rate, 8192), "");
            host.set_bank(example_->bank);
            outputs.push_back(play(host, midi_events(example_->midi, rate), seconds * rate, {block}));
        }
        EXPECT_TRUE(outputs[0] == outputs[1]);
        const double level = 20 * std::log10(rms(outputs[0], 0) / reference_rms);
        EXPECT_NEAR(level, 0.0, rate < 44100 ? 2.0 : 1.0);
    }
}

TEST_F(Plugin, WithoutABankPlaysTheDefaultVoicesAsAnEmptyBankDoes) {
    // An empty bank: every slot the default voice.
    VoiceBank empty;
    init_bank(empty);
    ByteOutput out;
    write_fxb(empty, out);
    Example e = *example_;
    e.bank = (e.dir / "empty.fxb").string();
    write_file(e.bank, std::string(out.pending.begin(), out.pending.end()));
    const std::vector<double> reference = render_reference(e, {});
    checks::Lv2Host host;
    ASSERT_EQ(host.open(kPluginUri, 48000, 8192), "");
    host.block(0, nullptr, 0);
    const auto latency = static_cast<std::uint32_t>(host.latency);
    const std::vector<double> played = play(host, midi_events(e.midi, 48000), reference.size() / 2 + latency, {4096});
    EXPECT_EQ(first_difference(played, reference, latency), reference.size() / 2);

    // A bank that cannot be read leaves the voices as they are, with the
    // reason on the host's log.
    for (const std::string& bad : {(e.dir / "missing.fxb").string(), e.midi}) {
        checks::Lv2Host other;
        ASSERT_EQ(other.open(kPluginUri, 48000, 8192), "");
        other.set_bank(bad);
        const std::vector<double> again = play(other, midi_events(e.midi, 48000), reference.size() / 2 + latency, {4096});
        EXPECT_EQ(first_difference(again, reference, latency), reference.size() / 2) << bad;
        EXPECT_GT(other.errors_logged, 0u) << bad;
    }
}

TEST_F(Plugin, TheSavedStateKeepsTheBankWhenItsFileHasMoved) {
    const fs::path dir = example_->dir / "state";
    const fs::path moved = example_->dir / "moved.fxb";
    fs::create_directories(dir);
    fs::copy_file(example_->bank, moved, fs::copy_options::overwrite_existing);
    {
        checks::Lv2Host host;
        ASSERT_EQ(host.open(kPluginUri, 48000, 8192), "");
        host.set_bank(moved.string());
        host.block(64, nullptr, 0);
        host.block(64, nullptr, 0);
        ASSERT_EQ(host.last_notified_path, moved.string());
        ASSERT_EQ(host.save_state(dir.string()), "");
    }
    fs::remove(moved);
    const std::vector<double> reference = render_reference(*example_, {});
    checks::Lv2Host host;
    ASSERT_EQ(host.open(kPluginUri, 48000, 8192), "");
    ASSERT_EQ(host.restore_state(dir.string()), "");
    host.block(0, nullptr, 0);
    EXPECT_EQ(host.last_notified_path, moved.string());
    const auto latency = static_cast<std::uint32_t>(host.latency);
    const std::vector<double> played = play(host, midi_events(example_->midi, 48000), reference.size() / 2 + latency, {1024});
    EXPECT_EQ(first_difference(played, reference, latency), reference.size() / 2);
    EXPECT_EQ(host.errors_logged, 0u);
}

TEST(PluginResampler, AtOtherRatesTonesPassAndImagesAreAtLeast60dBDown) {
    // For each host rate the plug-in alone meets: a tone of the chip's rate
    // resampled, at unit gain when it is in the passband, and nothing else
    // within 60 dB of a full tone in the output's band: no alias of a tone
    // above the output's Nyquist frequency, no image of one when the output
    // rate is above the chip's.
    struct Case { std::uint32_t rate; double hz; bool passes; };
    const Case cases[] = {
        {96000, 1000, true},  {96000, 20000, true},  {192000, 20000, true}, {88200, 15000, true},
        {32000, 9000, true},  {32000, 20000, false}, {22050, 4000, true},   {22050, 15000, false},
        {176400, 25000, true},
    };
    constexpr std::uint32_t kNative = 62500;
    constexpr std::size_t kFft = 16384;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, tone " + std::to_string(c.hz));
        const std::size_t frames = kFft * kNative / c.rate + 8000;
        std::vector<std::int16_t> in(2 * frames);
        for (std::size_t i = 0; i < frames; ++i) {
            in[2 * i] = in[2 * i + 1] = static_cast<std::int16_t>(
                std::lround(20000 * std::sin(2 * kPi * c.hz * static_cast<double>(i) / kNative)));
        }
        preview::Resampler r;
        ASSERT_TRUE(preview::resampler_start_any(r, kNative, c.rate));
        std::vector<std::int16_t> out;
        for (std::size_t at = 0; at < frames; at += 1000) {
            preview::resampler_push(r, in.data() + 2 * at, std::min<std::size_t>(1000, frames - at), out);
        }
        std::vector<double> left;
        for (std::size_t i = 2 * 2000; i < out.size(); i += 2) left.push_back(out[i]);
        ASSERT_GE(left.size(), kFft);
        left.resize(kFft);
        std::vector<double> ideal(kFft);
        for (std::size_t i = 0; i < kFft; ++i) ideal[i] = 20000 * std::sin(2 * kPi * 1000.5 * static_cast<double>(i) / c.rate);
        const auto full = power_spectrum(ideal, kFft, Window::blackman_harris);
        const double peak = *std::max_element(full.begin(), full.end());
        if (c.passes) {
            for (std::size_t i = 0; i < kFft; ++i) ideal[i] = 20000 * std::sin(2 * kPi * c.hz * static_cast<double>(i) / c.rate);
            const double gain = tone_power(left, c.rate, c.hz) / tone_power(ideal, c.rate, c.hz);
            EXPECT_NEAR(10 * std::log10(gain), 0.0, 0.05);
        }
        const auto p = power_spectrum(left, kFft, Window::blackman_harris);
        const auto tone_bin = static_cast<std::size_t>(c.hz * kFft / c.rate + 0.5);
        double worst = 0;
        for (std::size_t k = 4; k < p.size(); ++k) {
            if (c.passes && k + 8 > tone_bin && k < tone_bin + 8) continue;
            worst = std::max(worst, p[k]);
        }
        EXPECT_LT(10 * std::log10(worst / peak), -60.0);
    }
    preview::Resampler r;
    EXPECT_FALSE(preview::resampler_start_any(r, kNative, preview::kMinAnyRate - 1));
    EXPECT_FALSE(preview::resampler_start_any(r, kNative, preview::kMaxAnyRate + 1));
}

}  // namespace
}  // namespace kelpo::test

// kelpo-render's levels and files as other tools read them: the formats by
// sox and Python's wave, a WAV streamed to a pipe (its length unknown in the
// header) by both, stems that sum to the mix, and the loudness measure on
// pink noise against the measure's definition computed here and on a tone of
// known loudness before it normalises a song.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "programs/loudness.h"
#include "tool_runner.h"

namespace kelpo::test {
namespace {

namespace fs = std::filesystem;

std::uint32_t le32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}

class RenderLevels : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fresh_test_dir("kelpo_levels_");
        fs::copy_file(KELPO_EXAMPLE_SONG, dir_ / "demo.mdx");
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    ToolRun run_tool(const std::string& tool, std::vector<std::string> args) const {
        ToolRun r;
        r.tool = tool;
        r.use_launcher = false;
        r.args = std::move(args);
        r.cwd = dir_.string();
        run(r);
        return r;
    }
    ToolRun render(std::vector<std::string> args) const { return run_tool(KELPO_RENDER_BUILT, std::move(args)); }
    // What a tool prints, trimmed.
    std::string said(const std::string& tool, std::vector<std::string> args) const {
        ToolRun r = run_tool(tool, std::move(args));
        EXPECT_EQ(r.status, 0) << tool << ": " << r.err;
        std::string out = r.out;
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        return out;
    }

    fs::path dir_;
};

// Each format read back: its sample size and kind by sox, its frames by
// Python's wave (which reads PCM only), the same length in every format.
TEST_F(RenderLevels, FormatsReadBackBySoxAndPython) {
    struct Case {
        const char* format;
        const char* bits;
        const char* encoding;
        unsigned frame_bytes;
    } cases[] = {
        {"s16", "16", "Signed Integer PCM", 4},
        {"s24", "24", "Signed Integer PCM", 6},
        {"f32", "32", "Floating Point PCM", 8},
    };
    std::uint64_t frames = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string name = std::string(c.format) + ".wav";
        ToolRun r = render({"--format", c.format, "demo.mdx", "-o", name});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");   // quiet about the conversion
        const std::string wav = read_file(path(name));
        const std::uint64_t here = (wav.size() - 44) / c.frame_bytes;
        if (frames == 0) frames = here;
        EXPECT_EQ(here, frames);
        EXPECT_EQ(le32(wav, 40), wav.size() - 44);
        EXPECT_EQ(said("sox", {"--i", "-b", name}), c.bits);
        EXPECT_NE(said("sox", {"--i", "-e", name}).find(c.encoding), std::string::npos);
        EXPECT_EQ(said("sox", {"--i", "-s", name}), std::to_string(frames));
        if (c.format[0] == 's') {
            EXPECT_EQ(said(KELPO_PYTHON, {"-c", "import wave; w = wave.open('" + name +
                                                    "'); print(w.getsampwidth(), w.getnchannels(), w.getnframes())"}),
                      std::to_string(c.frame_bytes / 2) + " 2 " + std::to_string(frames));
        }
    }
}

// To a pipe the WAV streams: its header cannot say the length, so the sizes
// say 0xFFFFFFFF; Python's wave and sox read every frame up to the end. To
// a file the header is written again with the length.
TEST_F(RenderLevels, AStreamedWavReadsToItsEnd) {
    ToolRun file = render({"demo.mdx", "-o", "file.wav"});
    ASSERT_EQ(file.status, 0) << file.err;
    const std::string whole = read_file(path("file.wav"));
    ToolRun piped = run_tool("/bin/sh", {"-c", std::string("'") + KELPO_RENDER_BUILT + "' demo.mdx | cat > piped.wav"});
    ASSERT_EQ(piped.status, 0) << piped.err;
    const std::string streamed = read_file(path("piped.wav"));
    ASSERT_EQ(streamed.size(), whole.size());
    EXPECT_EQ(le32(streamed, 4), 0xFFFFFFFFu);
    EXPECT_EQ(le32(streamed, 40), 0xFFFFFFFFu);
    EXPECT_EQ(streamed.substr(44), whole.substr(44));
    const std::string frames = std::to_string((whole.size() - 44) / 4);
    EXPECT_EQ(said(KELPO_PYTHON, {"-c", "import wave; w = wave.open('piped.wav'); print(len(w.readframes(1 << 30)) // 4)"}),
              frames);
    ToolRun sox = run_tool("sox", {"piped.wav", "-t", "raw", "copy.raw"});
    EXPECT_EQ(sox.status, 0) << sox.err;
    EXPECT_EQ(read_file(path("copy.raw")), whole.substr(44));
    // Normalised, the first pass has counted the frames: the header says them.
    ToolRun known = run_tool("/bin/sh", {"-c", std::string("'") + KELPO_RENDER_BUILT +
                                                   "' --normalize demo.mdx | cat > known.wav"});
    ASSERT_EQ(known.status, 0) << known.err;
    const std::string counted = read_file(path("known.wav"));
    EXPECT_EQ(le32(counted, 40), counted.size() - 44);
}

// One WAV per channel with notes; they sum to the full render within one
// unit, in each integer format.
TEST_F(RenderLevels, StemsSumToTheMix) {
    for (const char* format : {"s16", "s24"}) {
        SCOPED_TRACE(format);
        fs::remove_all(dir_ / "stems");
        ToolRun r = render({"--format", format, "--stems", "stems", "demo.mdx", "-o", "mix.wav"});
        ASSERT_EQ(r.status, 0) << r.err;
        ToolRun alone = render({"--format", format, "demo.mdx", "-o", "alone.wav"});
        ASSERT_EQ(alone.status, 0) << alone.err;
        const std::string mix = read_file(path("mix.wav"));
        EXPECT_EQ(mix, read_file(path("alone.wav")));   // stems change nothing of the mix
        std::vector<std::string> stems;
        for (const char letter : std::string("ABCDEFGH")) {
            const fs::path stem = dir_ / "stems" / (std::string("demo-") + letter + ".wav");
            if (fs::exists(stem)) stems.push_back(read_file(stem.string()));
        }
        ASSERT_GE(stems.size(), 3u);
        const std::size_t width = format[1] == '1' ? 2 : 3;
        const auto sample = [&](const std::string& wav, std::size_t i) {
            std::int32_t v = 0;
            for (std::size_t b = width; b-- > 0;) v = v << 8 | static_cast<unsigned char>(wav[44 + width * i + b]);
            const int shift = static_cast<int>(32 - 8 * width);
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << shift) >> shift;
        };
        const std::size_t count = (mix.size() - 44) / width;
        std::int64_t worst = 0;
        for (std::size_t i = 0; i < count; ++i) {
            std::int64_t sum = 0;
            for (const std::string& stem : stems) {
                ASSERT_EQ(stem.size(), mix.size());
                sum += sample(stem, i);
            }
            worst = std::max<std::int64_t>(worst, std::llabs(sum - sample(mix, i)));
        }
        EXPECT_LE(worst, 1);
    }
}

#ifdef KELPO_HAVE_EBUR128
// Integrated loudness computed here from its definition (ITU-R BS.1770-4) at
// 48 kHz, stereo: K-weighting (the shelving filter and the high-pass with the
// published coefficients), mean squares over 400 ms blocks every 100 ms, the
// absolute gate at -70 LUFS, the relative gate 10 LU below the loudness of
// the blocks above the absolute one.
double bs1770_loudness(const std::vector<float>& frames) {
    struct Biquad {
        double b0, b1, b2, a1, a2;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        double step(double x) {
            const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1, x1 = x, y2 = y1, y1 = y;
            return y;
        }
    };
    const std::size_t count = frames.size() / 2;
    std::vector<double> power[2];
    for (int c = 0; c < 2; ++c) {
        Biquad shelf{1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585};
        Biquad high_pass{1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
        power[c].resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            const double y = high_pass.step(shelf.step(frames[2 * i + static_cast<std::size_t>(c)]));
            power[c][i] = y * y;
        }
    }
    const std::size_t block = 19200, hop = 4800;
    std::vector<double> z;   // each block's mean square, summed over the channels
    for (std::size_t start = 0; start + block <= count; start += hop) {
        double sum = 0;
        for (int c = 0; c < 2; ++c) {
            for (std::size_t i = start; i < start + block; ++i) sum += power[c][i];
        }
        z.push_back(sum / block);
    }
    const auto loudness = [](double mean_square) { return -0.691 + 10 * std::log10(mean_square); };
    const auto gated_mean = [&](double gate) {
        double sum = 0;
        std::size_t n = 0;
        for (double v : z) {
            if (loudness(v) > gate) sum += v, ++n;
        }
        return n == 0 ? 0.0 : sum / static_cast<double>(n);
    };
    const double relative_gate = loudness(gated_mean(-70)) - 10;
    return loudness(gated_mean(std::max(-70.0, relative_gate)));
}

// Pink noise (Voss-McCartney: 16 white rows, row k renewed every 2^k
// samples, from a fixed seed), a different one on each channel, in sections
// of given levels: steady, with a quieter part that the relative gate takes
// out, with silence that the absolute gate takes out, and one near the floor.
// libebur128's measure agrees with the one computed here.
TEST(Loudness, PinkNoiseMeasuresAsComputedFromTheDefinition) {
    const struct {
        const char* name;
        std::vector<std::pair<double, double>> sections;   // seconds, level in dB
    } cases[] = {
        {"steady", {{12, -20}}},
        {"a quiet part under the relative gate", {{8, -18}, {6, -33}, {4, -22}}},
        {"silence under the absolute gate", {{5, -14}, {5, -200}, {5, -16}}},
        {"a part just above the relative gate", {{6, -24}, {6, -31}}},
        {"near the absolute gate", {{6, -46}, {4, -56}}},
    };
    std::uint32_t seed = 12345;
    const auto white = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / (1 << 24) * 2 - 1;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> frames;
        double rows[2][16] = {};
        std::uint32_t n = 0;
        for (const auto& [seconds, db] : c.sections) {
            const double amplitude = std::pow(10.0, db / 20);   // the peak at most
            for (std::size_t i = 0; i < static_cast<std::size_t>(seconds * 48000); ++i, ++n) {
                for (auto& row : rows) {
                    for (int k = 0; k < 16; ++k) {
                        if (n % (1u << k) == 0) row[k] = white();
                    }
                    double sum = 0;
                    for (double r : row) sum += r;
                    frames.push_back(static_cast<float>(amplitude * sum / 16));
                }
            }
        }
        const double expected = bs1770_loudness(frames);
        LoudnessMeter meter;
        ASSERT_TRUE(loudness_start(meter, 48000));
        ASSERT_TRUE(loudness_add(meter, frames.data(), frames.size() / 2));
        EXPECT_NEAR(loudness_result(meter), expected, 0.1);
        loudness_end(meter);
    }
}

// The measure on a tone whose loudness is known (EBU Tech 3341: a 1 kHz sine
// at -23 dBFS on both channels is -23 LUFS), then a song normalised to
// -16 LUFS measures so.
TEST_F(RenderLevels, LoudnessOfAToneAndOfANormalisedSong) {
    const double pi = 3.14159265358979323846;
    LoudnessMeter meter;
    ASSERT_TRUE(loudness_start(meter, 48000));
    std::vector<float> tone(2 * 48000 * 20);
    const double amplitude = std::pow(10.0, -23.0 / 20);
    for (std::size_t i = 0; i < tone.size() / 2; ++i) {
        tone[2 * i] = tone[2 * i + 1] = static_cast<float>(amplitude * std::sin(2 * pi * 1000 * i / 48000.0));
    }
    ASSERT_TRUE(loudness_add(meter, tone.data(), tone.size() / 2));
    EXPECT_NEAR(loudness_result(meter), -23.0, 0.1);
    loudness_end(meter);

    ToolRun r = render({"--format", "f32", "--normalize=lufs", "demo.mdx", "-o", "loud.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string wav = read_file(path("loud.wav"));
    std::vector<float> samples((wav.size() - 44) / 4);
    std::memcpy(samples.data(), wav.data() + 44, samples.size() * 4);
    ASSERT_TRUE(loudness_start(meter, 48000));
    ASSERT_TRUE(loudness_add(meter, samples.data(), samples.size() / 2));
    EXPECT_NEAR(loudness_result(meter), kTargetLufs, 0.1);
    loudness_end(meter);
}
#endif

}  // namespace
}  // namespace kelpo::test

// The library's streams: read in blocks of any size they give kelpo_render's
// samples, a seek anywhere gives what a reading from the start gives there,
// the formats agree with one another, and bad options are bad arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "assembler.h"
#include "kelpo/kelpo.h"

namespace kelpo::test {
namespace {

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string assembled(const std::string& path) {
    std::vector<std::uint8_t> song;
    std::string error;
    EXPECT_TRUE(mdxasm::assemble(file_text(path), song, error)) << error;
    return std::string(song.begin(), song.end());
}

struct Open {
    kelpo_stream s;
    Open(const std::string& song, const kelpo_stream_options* options) {
        EXPECT_EQ(kelpo_stream_open(song.data(), song.size(), "song.mdx", options, &s), KELPO_OK) << s.log;
    }
    ~Open() { kelpo_stream_close(&s); }
    // Reads what is left in blocks of `block` frames (at most `most`).
    std::vector<std::int16_t> rest(std::size_t block, std::size_t most = SIZE_MAX) {
        std::vector<std::int16_t> out, buffer(2 * block);
        std::size_t total = 0;
        while (total < most) {
            const std::size_t want = std::min(block, most - total);
            const std::size_t got = kelpo_stream_read(&s, buffer.data(), want);
            out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(2 * got));
            total += got;
            if (got < want) break;
        }
        return out;
    }
};

kelpo_stream_options options_of(unsigned flags, double gain = 0, double fade = 0, unsigned channels = 0) {
    kelpo_stream_options o{};
    o.flags = flags;
    o.gain_db = gain;
    o.fade_seconds = fade;
    o.channels = channels;
    return o;
}

std::vector<std::string> songs() {
    return {file_text(KELPO_EXAMPLE_SONG), assembled(KELPO_RENDER_SONGS "/eight_channels.txt")};
}

TEST(ApiStream, ReadsInBlocksGiveTheRenderersWav) {
    for (const std::string& song : songs()) {
        kelpo_rendering r;
        ASSERT_EQ(kelpo_render(song.data(), song.size(), "song.mdx", nullptr, &r), KELPO_OK);
        std::vector<std::int16_t> wav(r.frames * 2);
        for (std::size_t i = 0; i < wav.size(); ++i) {
            const unsigned char* p = r.wav + KELPO_WAV_HEADER_SIZE + 2 * i;
            wav[i] = static_cast<std::int16_t>(p[0] | p[1] << 8);
        }
        for (std::size_t block : {1u, 333u, 1u << 16}) {
            Open o(song, nullptr);
            EXPECT_EQ(o.s.rate, 48000u);
            EXPECT_EQ(std::string(o.s.log), std::string(r.log));
            EXPECT_EQ(o.rest(block), wav) << block;
            EXPECT_EQ(kelpo_stream_tell(&o.s), r.frames);
            EXPECT_LE(r.frames, o.s.length);
        }
        // The WAV's bytes as the stream gives them.
        Open o(song, nullptr);
        std::vector<unsigned char> bytes(4 * r.frames + 4);
        EXPECT_EQ(kelpo_stream_read_wav(&o.s, bytes.data(), r.frames + 1), r.frames);
        EXPECT_EQ(std::memcmp(bytes.data(), r.wav + KELPO_WAV_HEADER_SIZE, 4 * r.frames), 0);
        kelpo_rendering_free(&r);
    }
}

// Seeks forward from the start, after the stream has prepared its points,
// and back after reading to the end: each gives the samples of a reading
// from the start, with every shaping option that carries state (the filter)
// or depends on the position (trim, fade).
TEST(ApiStream, SeeksGiveTheSamplesOfAReadingFromTheStart) {
    const kelpo_stream_options cases[] = {
        options_of(KELPO_CHIP_LEVEL | KELPO_NO_DC_FILTER),
        options_of(0),
        options_of(KELPO_TRIM, 4.5, 0.5, 0x7E),
    };
    for (const std::string& song : songs()) {
        for (const kelpo_stream_options& options : cases) {
            Open whole(song, &options);
            const std::vector<std::int16_t> all = whole.rest(4096);
            const std::size_t frames = all.size() / 2;
            ASSERT_GT(frames, 100000u);
            for (std::size_t target : {std::size_t{0}, std::size_t{1}, std::size_t{48000}, frames / 2 + 7, frames - 1,
                                       frames + 1000}) {
                const std::size_t at = std::min(target, frames);
                const std::vector<std::int16_t> expected(all.begin() + static_cast<std::ptrdiff_t>(2 * at),
                                                         all.begin() + static_cast<std::ptrdiff_t>(2 * std::min(frames, at + 2000)));
                for (int how = 0; how < 3; ++how) {
                    Open o(song, &options);
                    if (how == 1) {
                        EXPECT_EQ(kelpo_stream_prepare(&o.s, SIZE_MAX), o.s.length);
                    } else if (how == 2) {
                        o.rest(5000);
                    }
                    ASSERT_EQ(kelpo_stream_seek(&o.s, target), KELPO_OK);
                    EXPECT_EQ(kelpo_stream_tell(&o.s), at);
                    EXPECT_EQ(o.rest(777, 2000), expected) << "seek to " << target << ", way " << how;
                }
            }
        }
    }
}

// Preparing in small steps gets to the end, each step at least to the next
// seek point, and a seek after it still gives a reading's samples.
TEST(ApiStream, PreparingInSmallStepsReachesTheEnd) {
    const std::string song = songs()[0];
    Open whole(song, nullptr);
    const std::vector<std::int16_t> all = whole.rest(4096);
    Open o(song, nullptr);
    std::size_t reach = 0;
    int calls = 0;
    while (reach < o.s.length && calls < 10000) {
        const std::size_t next = kelpo_stream_prepare(&o.s, 1000);
        ASSERT_GT(next, reach) << "call " << calls;
        reach = next;
        ++calls;
    }
    EXPECT_EQ(reach, o.s.length);
    const std::size_t at = all.size() / 2 - 3000;
    ASSERT_EQ(kelpo_stream_seek(&o.s, at), KELPO_OK);
    EXPECT_EQ(o.rest(512, 2000), std::vector<std::int16_t>(all.begin() + static_cast<std::ptrdiff_t>(2 * at),
                                                           all.begin() + static_cast<std::ptrdiff_t>(2 * at + 4000)));
}

TEST(ApiStream, FormatsHoldTheSameSignal) {
    const std::string song = songs()[0];
    // Loud enough that the 16-bit form clips: the float form keeps it.
    std::vector<std::int16_t> s16;
    std::vector<std::int32_t> s24;
    std::vector<float> f32;
    for (unsigned format : {KELPO_FORMAT_S16, KELPO_FORMAT_S24, KELPO_FORMAT_F32}) {
        kelpo_stream_options o = options_of(0, 36);
        o.format = format;
        Open s(song, &o);
        EXPECT_EQ(s.s.format, format);
        std::vector<std::int32_t> block(2 * 1000);
        for (std::size_t got; (got = kelpo_stream_read(&s.s, block.data(), 1000)) > 0;) {
            for (std::size_t i = 0; i < 2 * got; ++i) {
                if (format == KELPO_FORMAT_S16) s16.push_back(reinterpret_cast<std::int16_t*>(block.data())[i]);
                if (format == KELPO_FORMAT_S24) s24.push_back(block[i]);
                if (format == KELPO_FORMAT_F32) f32.push_back(reinterpret_cast<float*>(block.data())[i]);
            }
        }
    }
    ASSERT_EQ(s16.size(), f32.size());
    ASSERT_EQ(s24.size(), f32.size());
    std::size_t clipped = 0;
    for (std::size_t i = 0; i < f32.size(); ++i) {
        const double full = f32[i] * 32768.0;
        if (std::fabs(full) > 32768) {
            ++clipped;
            EXPECT_EQ(std::abs(s16[i]), full > 0 ? 32767 : 32768);
            EXPECT_EQ(std::abs(s24[i]), full > 0 ? 8388607 : 8388608);
        } else if (std::fabs(full) < 32767) {
            EXPECT_NEAR(s16[i], full, 0.5) << i;
            EXPECT_NEAR(s24[i], f32[i] * 8388608.0, 0.5) << i;
        }
    }
    EXPECT_GT(clipped, 0u);
}

TEST(ApiStream, BadOptionsAndSongsWithoutAHeader) {
    const std::string song = songs()[0];
    kelpo_stream_options bad[8];
    for (auto& o : bad) o = options_of(0);
    bad[0].format = 3;
    bad[1].flags = 0x100;
    bad[2].gain_db = NAN;
    bad[3].gain_db = 97;
    bad[4].tail_seconds = 61;
    bad[5].fade_seconds = -1;
    bad[6].channels = 0x100;
    bad[7].rate = 22050;
    for (const auto& o : bad) {
        kelpo_stream s;
        std::memset(&s, 0xA5, sizeof s);
        EXPECT_EQ(kelpo_stream_open(song.data(), song.size(), nullptr, &o, &s), KELPO_BAD_ARGUMENT);
        EXPECT_EQ(s.status, KELPO_BAD_ARGUMENT);
        EXPECT_EQ(s.log, nullptr);
        EXPECT_EQ(s.player, nullptr);
        std::int16_t out[2];
        EXPECT_EQ(kelpo_stream_read(&s, out, 1), 0u);
        EXPECT_EQ(kelpo_stream_seek(&s, 0), KELPO_BAD_ARGUMENT);
        kelpo_stream_close(&s);
    }
    EXPECT_EQ(kelpo_stream_open(song.data(), song.size(), nullptr, nullptr, nullptr), KELPO_BAD_ARGUMENT);
    const char text[] = "not a song";
    kelpo_stream s;
    EXPECT_EQ(kelpo_stream_open(text, sizeof text, nullptr, nullptr, &s), KELPO_NO_HEADER);
    EXPECT_NE(std::string(s.log).find("KELPO:no header!!"), std::string::npos) << s.log;
    EXPECT_EQ(kelpo_stream_hear(&s, 1), KELPO_BAD_ARGUMENT);
    kelpo_stream_close(&s);
    kelpo_stream_close(&s);
    kelpo_stream_close(nullptr);
}

TEST(ApiStream, WavHeaders) {
    struct Case {
        unsigned format;
        std::size_t frames;
        const char* expected;   // bytes 4..7, 20..23, 28..35, 40..43 in hex
    } cases[] = {
        {KELPO_FORMAT_S16, 10, "4c000000" "01000200" "00770100" "04001000" "28000000"},
        {KELPO_FORMAT_S24, 10, "60000000" "01000200" "80320200" "06001800" "3c000000"},
        {KELPO_FORMAT_F32, 10, "74000000" "03000200" "00ee0200" "08002000" "50000000"},
        {KELPO_FORMAT_S16, SIZE_MAX, "ffffffff" "01000200" "00770100" "04001000" "ffffffff"},
    };
    for (const Case& c : cases) {
        unsigned char h[KELPO_WAV_HEADER_SIZE];
        ASSERT_EQ(kelpo_wav_header(h, 24000, c.format, c.frames), KELPO_OK);
        std::string got;
        char hex[3];
        for (int at : {4, 5, 6, 7, 20, 21, 22, 23, 28, 29, 30, 31, 32, 33, 34, 35, 40, 41, 42, 43}) {
            std::snprintf(hex, sizeof hex, "%02x", h[at]);
            got += hex;
        }
        EXPECT_EQ(got, c.expected) << c.format << " " << c.frames;
        EXPECT_EQ(std::memcmp(h, "RIFF", 4), 0);
        EXPECT_EQ(std::memcmp(h + 8, "WAVEfmt ", 8), 0);
        EXPECT_EQ(std::memcmp(h + 36, "data", 4), 0);
    }
    unsigned char h[KELPO_WAV_HEADER_SIZE];
    EXPECT_EQ(kelpo_wav_header(h, 48000, 3, 0), KELPO_BAD_ARGUMENT);
    EXPECT_EQ(kelpo_wav_header(nullptr, 48000, 0, 0), KELPO_BAD_ARGUMENT);
}

}  // namespace
}  // namespace kelpo::test

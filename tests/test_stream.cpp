// The stream the page plays: read in blocks of any size it gives the same
// samples as the whole-song render, a channel muted from the start gives
// that channel's render left out, and muting or hearing a channel while it
// plays changes only the samples from there on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "assembler.h"
#include "preview/preview.h"
#include "preview/stream.h"

namespace kelpo::test {
namespace {

using namespace kelpo::preview;

std::vector<std::uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> assembled(const std::string& text) {
    std::vector<std::uint8_t> song;
    std::string error;
    EXPECT_TRUE(mdxasm::assemble(text, song, error)) << error;
    return song;
}

std::vector<std::uint8_t> assembled_file(const std::string& path) {
    const auto text = file_bytes(path);
    return assembled(std::string(text.begin(), text.end()));
}

// The songs: the example, all eight channels with an LFO and noise, and
// tempo changes.
std::vector<std::vector<std::uint8_t>> songs() {
    return {file_bytes(KELPO_EXAMPLE_SONG), assembled_file(KELPO_RENDER_SONGS "/eight_channels.txt"),
            assembled_file(KELPO_RENDER_SONGS "/tempo_changes.txt")};
}

std::vector<std::int16_t> whole(const std::vector<std::uint8_t>& song, const RenderOptions& options) {
    Log log;
    Rendering r;
    EXPECT_EQ(render_song(song.data(), song.size(), "song.mdx", options, TrackLimits{}, log, r), PreviewResult::ok);
    return r.samples;
}

struct Played {
    std::unique_ptr<SongStream> s = std::make_unique<SongStream>();
    std::vector<std::int16_t> samples;
    Log log;

    Played(const std::vector<std::uint8_t>& song, const RenderOptions& options) {
        EXPECT_EQ(song_stream_start(*s, song.data(), song.size(), "song.mdx", options, TrackLimits{}, log),
                  PreviewResult::ok);
    }
    // Reads `frames` (all that is left for 0) in blocks of `block`.
    std::size_t read(std::size_t block, std::size_t frames = 0) {
        std::vector<std::int16_t> buffer(2 * block);
        std::size_t total = 0;
        while (frames == 0 || total < frames) {
            const std::size_t want = frames == 0 ? block : std::min(block, frames - total);
            const std::size_t got = stream_read(s->stream, buffer.data(), want);
            samples.insert(samples.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(2 * got));
            total += got;
            if (got < want) break;
        }
        return total;
    }
};

TEST(PreviewStream, BlocksOfAnySizeGiveTheWholeRendersSamples) {
    for (std::uint32_t seconds : {600u, 1u}) {
        for (const auto& song : songs()) {
            RenderOptions options;
            options.max_seconds = seconds;
            const auto expected = whole(song, options);
            ASSERT_GT(expected.size(), 1000u);
            for (std::size_t block : {1u, 127u, 128u, 4096u, 1u << 20}) {
                Played p(song, options);
                p.read(block);
                EXPECT_EQ(p.samples, expected) << "block " << block << ", " << seconds << " s";
                EXPECT_EQ(stream_position(p.s->stream), expected.size() / 2);
                std::int16_t more[2];
                EXPECT_EQ(stream_read(p.s->stream, more, 1), 0u);
            }
        }
    }
}

TEST(PreviewStream, ChannelsMutedFromTheStartAreTheRenderWithoutThem) {
    for (const auto& song : songs()) {
        for (std::uint8_t mask : {0x01, 0x05, 0x7E, 0x80}) {
            RenderOptions options;
            options.channel_mask = mask;
            Played p(song, options);
            p.read(4096);
            EXPECT_EQ(p.samples, whole(song, options)) << "mask " << int{mask};
        }
    }
}

// Muted at one point and heard again at another: the full render before
// the first, the render without the channel between, the full render again
// after (each change a few hundred frames late, see `window`).
TEST(PreviewStream, MutingWhilePlayingChangesOnlyWhatFollows) {
    const auto song = songs()[1];
    RenderOptions all;
    RenderOptions without;
    without.channel_mask = 0xFE;
    const auto full = whole(song, all);
    const auto less = whole(song, without);
    ASSERT_NE(full, less);
    const std::size_t mute_at = 24000;
    const std::size_t hear_at = 72000;
    // A change acts on the chip where it has got to, up to one block of
    // native frames (kStreamBlock, 786 output frames) ahead of what was read,
    // and the resampler's taps span some 40 output frames more.
    const std::size_t window = 900;
    Played p(song, all);
    p.read(1000, mute_at);
    stream_set_heard(p.s->stream, 0xFE);
    p.read(333, hear_at - mute_at);
    stream_set_heard(p.s->stream, 0xFF);
    p.read(4096);
    ASSERT_EQ(p.samples.size(), full.size());
    auto same = [&](const std::vector<std::int16_t>& x, std::size_t from, std::size_t to) {
        return std::equal(p.samples.begin() + static_cast<std::ptrdiff_t>(2 * from),
                          p.samples.begin() + static_cast<std::ptrdiff_t>(2 * to),
                          x.begin() + static_cast<std::ptrdiff_t>(2 * from));
    };
    EXPECT_TRUE(same(full, 0, mute_at));
    EXPECT_TRUE(same(less, mute_at + window, hear_at));
    EXPECT_FALSE(same(full, mute_at + window, hear_at));
    EXPECT_TRUE(same(full, hear_at + window, full.size() / 2));
}

TEST(PreviewStream, BadOptionsAndSongsWithoutAHeader) {
    auto s = std::make_unique<SongStream>();
    RenderOptions options;
    options.rate = 22050;
    const auto song = file_bytes(KELPO_EXAMPLE_SONG);
    Log log;
    EXPECT_EQ(song_stream_start(*s, song.data(), song.size(), nullptr, options, TrackLimits{}, log),
              PreviewResult::bad_options);
    const std::uint8_t text[] = "not a song";
    EXPECT_EQ(song_stream_start(*s, text, sizeof text, nullptr, RenderOptions{}, TrackLimits{}, log),
              PreviewResult::no_header);
    std::int16_t out[2];
    EXPECT_EQ(stream_read(s->stream, out, 1), 0u);
}

// The DC filter: an offset is gone within a second, 20 Hz passes within
// 0.5 dB, and 1 kHz is untouched.
TEST(PreviewStream, DcFilterTakesTheOffsetAndKeepsTheBass) {
    const double pi = 3.14159265358979323846;
    for (std::uint32_t rate : {48000u, 44100u}) {
        const double pole = dc_pole(rate);
        for (double hz : {20.0, 1000.0}) {
            double in = 0, out = 0, peak = 0, mean = 0;
            const std::size_t n = 4 * rate;
            for (std::size_t i = 0; i < n; ++i) {
                const double y = dc_block(3000 + 8000 * std::sin(2 * pi * hz * static_cast<double>(i) / rate), pole, in, out);
                if (i >= n / 2) {
                    peak = std::max(peak, std::fabs(y));
                    mean += y / static_cast<double>(n - n / 2);
                }
            }
            EXPECT_LT(std::fabs(mean), 1.0) << rate << " Hz, " << hz;   // of an offset of 3,000
            EXPECT_GT(20 * std::log10(peak / 8000), -0.5) << rate << " Hz, " << hz;
            EXPECT_LT(20 * std::log10(peak / 8000), 0.05) << rate << " Hz, " << hz;
        }
    }
}

// The shaping of the example: trim starts at the first sound, the tail and
// the fade end it as asked, gain and normalisation scale it.
TEST(PreviewStream, TrimTailFadeGainAndNormalize) {
    const auto song = file_bytes(KELPO_EXAMPLE_SONG);
    const RenderOptions base = listening_options();
    const auto plain = whole(song, base);
    std::size_t first = 0;
    while (first < plain.size() && plain[first] == 0) ++first;
    first /= 2;
    ASSERT_GT(first, 10000u);   // the lead-in of the MIDI file

    RenderOptions trim = base;
    trim.trim = true;
    auto trimmed = whole(song, trim);
    // The filter starts on silence either way: the same samples from the first sound on.
    ASSERT_EQ(trimmed.size(), plain.size() - 2 * first);
    EXPECT_TRUE(std::equal(trimmed.begin(), trimmed.end(), plain.begin() + static_cast<std::ptrdiff_t>(2 * first)));

    RenderOptions no_tail = base;
    no_tail.tail_ms = 0;
    RenderOptions long_tail = base;
    long_tail.tail_ms = 5000;
    Played p(song, base);
    const std::uint64_t song_end = p.s->stream.song_end;
    EXPECT_EQ(whole(song, no_tail).size() / 2, song_end);
    EXPECT_GE(whole(song, long_tail).size(), plain.size());

    RenderOptions fade = base;
    fade.fade_ms = 1000;
    fade.tail_ms = 0;
    const auto faded = whole(song, fade);
    const auto unfaded = whole(song, no_tail);
    ASSERT_EQ(faded.size(), unfaded.size());
    const std::size_t fade_from = faded.size() - 2 * 48000;
    EXPECT_TRUE(std::equal(faded.begin(), faded.begin() + static_cast<std::ptrdiff_t>(fade_from), unfaded.begin()));
    for (std::size_t i = fade_from; i < faded.size(); ++i) {
        const double left = static_cast<double>(faded.size() - i) / static_cast<double>(faded.size() - fade_from);
        EXPECT_LE(std::abs(faded[i]), std::abs(unfaded[i]) * left + 1) << i;
    }

    RenderOptions louder = base;
    louder.gain_db = 20 * std::log10(2.0);
    const auto doubled = whole(song, louder);
    ASSERT_EQ(doubled.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) ASSERT_NEAR(doubled[i], 2 * plain[i], 1.01) << i;

    RenderOptions normal = base;
    normal.normalize_peak = true;
    const auto normalized = whole(song, normal);
    int peak = 0;
    for (std::int16_t v : normalized) peak = std::max(peak, std::abs(int{v}));
    EXPECT_NEAR(peak, 32768 * std::pow(10.0, -1.0 / 20), 1.0);
}

}  // namespace
}  // namespace kelpo::test

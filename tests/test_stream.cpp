// The stream the page plays: read in blocks of any size it gives the same
// samples as the whole-song render, a channel muted from the start gives
// that channel's render left out, and muting or hearing a channel while it
// plays changes only the samples from there on.
#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace
}  // namespace kelpo::test

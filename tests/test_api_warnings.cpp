// kelpo_count_warnings and kelpo_count_warning_details: each count on a song
// made to have it, the cut at the tool's own limits, the silent notes of
// each channel with the words the inspector gives them, and every test
// song's counts equal to the number of warnings of that kind in the
// inspector's JSON report.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api_support.h"

namespace kelpo::test {
namespace {

std::string song_of(const char* text) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(mdxasm::assemble(text, bytes, error)) << error;
    return std::string(bytes.begin(), bytes.end());
}

kelpo_warning_counts counts_of(const std::string& song) {
    kelpo_warning_counts counts;
    kelpo_status status = kelpo_count_warnings(song.data(), song.size(), 0, &counts);
    EXPECT_EQ(status, counts.status);
    return counts;
}

TEST(ApiWarnings, EachCountOnASongThatHasIt) {
    const struct {
        const char* what;
        const char* song;
        unsigned long long overwritten, cut_short, read_past, cut, sounding, zero;
    } cases[] = {
        {"a clean song", kSimple, 0, 0, 0, 0, 0, 0},
        {"voices 1 and 129 share slot 1, and 1 again", "track\n @1 n c4 24\nvoice 1\nvoice 129\nvoice 1\n", 2, 0, 0, 0, 0, 0},
        {"a record cut short by the data's end", "track\n n c4 24\nvoice 1\ndata hex 02 3A\n", 0, 1, 0, 0, 0, 0},
        {"a tie into the end, and a one-tick note after a voice change", "track\n @1 n c4 1 tie n e4 4\n", 0, 0, 0, 0, 1, 1},
        {"ties on two channels", "track\n tie n c4 4\ntrack\n n d4 4 tie n e4 4\n", 0, 0, 0, 0, 2, 0},
        {"a channel that never ends, at the tool's limits", "track\n [ 255 [ 255 [ 255 r 1 ] ] ]\ntrack\n n c4 4\n", 0, 0, 0, 1, 0, 0},
        {"a channel with no end command reads past the data", "track noend\n n c4 4\n", 0, 0, 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kelpo_warning_counts w = counts_of(song_of(c.song));
        EXPECT_EQ(w.status, KELPO_OK);
        EXPECT_EQ(w.voices_overwritten, c.overwritten);
        EXPECT_EQ(w.voices_cut_short, c.cut_short);
        EXPECT_EQ(w.channels_read_past_data, c.read_past);
        EXPECT_EQ(w.channels_cut, c.cut);
        EXPECT_EQ(w.notes_left_sounding, c.sounding);
        EXPECT_EQ(w.zero_length_notes, c.zero);
        EXPECT_EQ(w.data_cut, 0u);
    }
    // The tool says so too.
    EXPECT_NE(convert(song_of("track\n [ 255 [ 255 [ 255 r 1 ] ] ]\n"), "a.mdx", 0).log.find("KELPO:track 0 cut."),
              std::string::npos);
}

kelpo_warning_details details_of(const std::string& song) {
    kelpo_warning_details details;
    kelpo_status status = kelpo_count_warning_details(song.data(), song.size(), 0, &details);
    EXPECT_EQ(status, details.counts.status);
    return details;
}

// Notes at controller 7 = 0 are not heard: the bank's curve takes MDX
// volumes up to 8 to 0, a pan to one side halves a level of 1 to 0, the level
// is carried into the next channel, and volume-up commands (F9) are stepped
// over. Each case: the silent notes of channels A, B, C, the notes, and the
// words of the first silent-notes warning.
TEST(ApiWarnings, SilentNotesAndTheirCause) {
    const struct {
        const char* what;
        const char* song;
        unsigned long long silent[3], notes[3], warnings, throughout;
        const char* words;
    } cases[] = {
        {"volume 5", "track\n v 5 n c4 24 n d4 24\n", {2, 0, 0}, {2, 0, 0}, 1, 1,
         "channel A: 2 notes at volume 0 (MDX volume 5 → 0): the channel is silent throughout"},
        {"volume 9 is heard, until a pan halves it", "track\n v 9 n c4 24 pan 1 n d4 24 pan 3 n e4 24\n", {1, 0, 0},
         {3, 0, 0}, 1, 0, "channel A: 1 of 3 notes at volume 0 (MDX volume 9 → 1, halved to 0 by the pan)"},
        {"the 0x80 form: 0xFF is the lowest", "track\n v 0xff n c4 24\n", {1, 0, 0}, {1, 0, 0}, 1, 1,
         "channel A: 1 note at volume 0 (MDX volume 0xFF → 0): the channel is silent throughout"},
        {"a fade-in from volume 3 never arrives", "track\n v 3 n c4 12 hex f9 f9 f9\n n c4 12 hex f9\n n c4 12\n",
         {3, 0, 0}, {3, 0, 0}, 1, 1,
         "channel A: 3 notes at volume 0 (MDX volume 3 → 0; 4 volume-up commands stepped over): the channel is "
         "silent throughout"},
        {"a pan sends the level the channel before set", "track\n v 5 r 4\ntrack\n n c4 12 pan 2 n d4 12\n",
         {0, 1, 0}, {0, 2, 0}, 1, 0, "channel B: 1 of 2 notes at volume 0 (MDX volume 5 → 0 on channel A)"},
        {"a note that the volume reaches while it sounds is heard",
         "track\n v 2 tie n c4 12 v 15 n c4 12 n d4 12\ntrack\n v 8 n e4 4\ntrack\n v 0x80 n f4 4\n", {0, 1, 0},
         {2, 1, 1}, 1, 1, "channel B: 1 note at volume 0 (MDX volume 8 → 0): the channel is silent throughout"},
        {"every note heard", kSimple, {0, 0, 0}, {1, 0, 0}, 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string song = song_of(c.song);
        kelpo_warning_details d = details_of(song);
        ASSERT_EQ(d.counts.status, KELPO_OK);
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(d.channel_silent_notes[j], c.silent[j]) << "channel " << j;
            EXPECT_EQ(d.channel_notes[j], c.notes[j]) << "channel " << j;
        }
        EXPECT_EQ(d.silent_notes, c.warnings);
        EXPECT_EQ(d.silent_channels, c.throughout);
        Inspected report = inspect(song, "a.mdx");
        const std::size_t at = report.json.find("\"kind\":\"silent_notes\"");
        if (c.words == nullptr) {
            EXPECT_EQ(at, std::string::npos);
            continue;
        }
        ASSERT_NE(at, std::string::npos);
        EXPECT_NE(report.json.find(std::string("\"text\":\"") + c.words + "\"", at), std::string::npos) << report.json;
    }
}

// kelpo_render's log ends as kelpo-render's does: a line for each channel
// heard that is silent throughout, and for a channel asked for that has no
// notes; the WAV is still rendered.
TEST(ApiWarnings, RenderLogNamesTheSilentChannels) {
    const std::string song = song_of("track\n n c4 24\ntrack\n v 5 n d4 24 n e4 24\n");
    const std::string silent = "kelpo-render: channel B is silent throughout: its 2 notes play at volume 0 (controller 7 = 0).\n";
    const struct {
        unsigned channels;
        std::string tail;
    } cases[] = {{0, silent}, {0x2, silent}, {0x1, ""}, {0x6, silent + "kelpo-render: channel C has no notes.\n"}};
    const std::string tool_log = convert(song, "q.mdx", 0).log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        kelpo_render_options options{0, c.channels, 0};
        kelpo_rendering r;
        ASSERT_EQ(kelpo_render(song.data(), song.size(), "q.mdx", &options, &r), KELPO_OK);
        EXPECT_EQ(std::string(r.log, r.log_size), tool_log + c.tail);
        EXPECT_GT(r.frames, 0u);
        kelpo_rendering_free(&r);
    }
}

TEST(ApiWarnings, CountsAreTheInspectorsWarnings) {
    const char* const kinds[] = {"voice_overwritten", "voice_cut_short", "data_cut", "read_past_data",
                                 "channel_cut", "note_left_sounding", "zero_length_note", "silent_notes"};
    for (const TestSong& song : test_songs()) {
        SCOPED_TRACE(song.label);
        kelpo_warning_details details = details_of(song.bytes);
        const kelpo_warning_counts& w = details.counts;
        kelpo_warning_counts alone = counts_of(song.bytes);
        EXPECT_EQ(std::memcmp(&alone, &w, sizeof w), 0) << "kelpo_count_warnings gives the first part";
        Inspected report = inspect(song.bytes, song.label.c_str());
        ASSERT_EQ(w.status, report.status);
        if (w.status != KELPO_OK) continue;
        const unsigned long long counted[] = {w.voices_overwritten, w.voices_cut_short, w.data_cut,
                                              w.channels_read_past_data, w.channels_cut, w.notes_left_sounding,
                                              w.zero_length_notes, details.silent_notes};
        for (std::size_t k = 0; k < std::size(kinds); ++k) {
            std::size_t in_report = 0;
            const std::string needle = std::string("\"kind\":\"") + kinds[k] + "\"";
            for (std::size_t at = report.json.find(needle); at != std::string::npos; at = report.json.find(needle, at + 1)) ++in_report;
            EXPECT_EQ(counted[k], in_report) << kinds[k];
        }
    }
}

TEST(ApiWarnings, NoHeaderAndBadArguments) {
    kelpo_warning_counts w;
    w.voices_overwritten = 99;
    EXPECT_EQ(kelpo_count_warnings("no header", 9, 0, &w), KELPO_NO_HEADER);
    EXPECT_EQ(w.voices_overwritten, 0u);
    EXPECT_EQ(kelpo_count_warnings(nullptr, 1, 0, &w), KELPO_BAD_ARGUMENT);
    EXPECT_EQ(w.status, KELPO_BAD_ARGUMENT);
    const std::string song = song_of(kSimple);
    EXPECT_EQ(kelpo_count_warnings(song.data(), song.size(), KELPO_MIDI, &w), KELPO_BAD_ARGUMENT);
    EXPECT_EQ(kelpo_count_warnings(song.data(), song.size(), 0, nullptr), KELPO_BAD_ARGUMENT);
    EXPECT_EQ(kelpo_count_warnings(nullptr, 0, 0, &w), KELPO_NO_HEADER);
    kelpo_warning_details d;
    d.silent_notes = 99;
    d.channel_notes[7] = 99;
    EXPECT_EQ(kelpo_count_warning_details("no header", 9, 0, &d), KELPO_NO_HEADER);
    EXPECT_EQ(d.counts.status, KELPO_NO_HEADER);
    EXPECT_EQ(d.silent_notes + d.channel_notes[7], 0u);
    EXPECT_EQ(kelpo_count_warning_details(song.data(), song.size(), 1, &d), KELPO_BAD_ARGUMENT);
    EXPECT_EQ(kelpo_count_warning_details(song.data(), song.size(), 0, nullptr), KELPO_BAD_ARGUMENT);
}

}  // namespace
}  // namespace kelpo::test

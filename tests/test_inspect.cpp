// The inspector on songs in memory: title decoding, the JSON writer's
// escaping, the commands in words, the voice flags and the limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "assembler.h"
#include "base/utf8.h"
#include "inspect/inspect.h"
#include "inspect/json.h"
#include "inspect/sjis.h"
#include "json_check.h"

namespace kelpo::test {
namespace {

std::string sjis(const std::string& bytes) {
    std::string out;
    sjis_to_utf8(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), out);
    return out;
}

TEST(Title, ShiftJisBecomesUtf8AndTheRestHex) {
    struct Case {
        const char* bytes;
        const char* utf8;
    };
    const Case cases[] = {
        {"Song 1", "Song 1"},
        {"\x82\xA0\x82\xA2", "あい"},                 // hiragana
        {"\x88\x9F\xEA\xA4", "亜熙"},                 // first and last kanji of the JIS level 2 rows
        {"\x81\x40\x82\x60", "\xE3\x80\x80Ａ"},       // ideographic space, full-width A
        {"\x87\x40\xFA\x40\xFC\x4B", "①ⅰ黑"},        // the code page's own extensions
        {"\xB1\xDF", "ｱﾟ"},                          // half-width katakana
        {"\x5C\x7E", "\\~"},                          // ASCII as ASCII
        {"\x80\xA0\xFD\xFE\xFF", "\\x80\\xA0\\xFD\\xFE\\xFF"},   // no character at all
        {"\x0D\x0A\x09", "\\x0D\\x0A\\x09"},          // control bytes
        {"A\x82", "A\\x82"},                          // a lead byte at the very end
        {"\x82\x41", "\\x82A"},                       // no pair: the ASCII trail stands alone
        {"\x85\x9F", "\\x85\\x9F"},                   // an unmapped pair goes together
        {"\xF0\x40", "\\xF0@"},                       // user-defined area: not shown
    };
    for (const Case& c : cases) EXPECT_EQ(sjis(c.bytes), c.utf8) << c.utf8;
}

// Names are shown the way titles are: what a terminal would act on, and
// what is not UTF-8, as escapes; all other text as it is.
TEST(Title, NamesAreShownAsTitlesAre) {
    struct Case {
        const char* name;
        const char* shown;
    };
    const Case cases[] = {
        {"song.mdx", "song.mdx"},
        {"\xE6\x9B\xB2 caf\xC3\xA9 \xF0\x9F\x8E\xB9.mdx", "\xE6\x9B\xB2 caf\xC3\xA9 \xF0\x9F\x8E\xB9.mdx"},
        {"sub\\a.mdx", "sub\\a.mdx"},                                   // backslashes are text
        {"x\x1B]0;PWNED\x07\x1B[2J.mdx", "x\\x1B]0;PWNED\\x07\\x1B[2J.mdx"}, // ESC, BEL
        {"a\r\nWARNINGS  0\n.mdx", "a\\x0D\\x0AWARNINGS  0\\x0A.mdx"},        // a forged line
        {"\x7F\x01", "\\x7F\\x01"},
        {"bad\xFF\xC0\xAF\xE3\x81.mdx", "bad\\xFF\\xC0\\xAF\\xE3\\x81.mdx"},  // not UTF-8
        {"evil\xE2\x80\xAEtxt.mdx", "evil\\u202Etxt.mdx"},                   // right-to-left override
        {"\xE2\x81\xA6\xE2\x81\xA9\xE2\x80\x8F\xD8\x9C", "\\u2066\\u2069\\u200F\\u061C"},  // isolates, marks
        {"\xC2\x85\xC2\x9B\xE2\x80\xA8\xE2\x80\xA9", "\\u0085\\u009B\\u2028\\u2029"},  // C1 controls, separators
        {"\xC2\xA0\xE2\x80\x8D", "\xC2\xA0\xE2\x80\x8D"},   // no-break space, joiner: text
    };
    for (const Case& c : cases) EXPECT_EQ(shown_name(c.name), c.shown) << c.shown;
}

TEST(Json, StringsAreValidWhateverTheBytes) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"\"q\" \\ /", "\\\"q\\\" \\\\ /"},
        {"\n\r\t\x01\x1F", "\\n\\r\\t\\u0001\\u001F"},
        {"\xC3\xA9\xF0\x9F\x8E\xB9", "\xC3\xA9\xF0\x9F\x8E\xB9"},      // é and a 4-byte character kept
        {"\xFF", "\xEF\xBF\xBD"},                                      // not UTF-8
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                      // overlong '/'
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},      // a surrogate
        {"\xE3\x81", "\xEF\xBF\xBD\xEF\xBF\xBD"},                      // a sequence cut short
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
        // Bidirectional and C1 controls, separators: escaped, the same text to a parser.
        {"a\xE2\x80\xAE" "b\xE2\x81\xA6\xC2\x85\xE2\x80\xA8", "a\\u202Eb\\u2066\\u0085\\u2028"},
    };
    for (const Case& c : cases) {
        TextBuffer escaped;
        json_escape(c.in, escaped);
        const std::string out(escaped.view());
        EXPECT_EQ(out, c.out) << c.out;
        EXPECT_EQ(json_problem("\"" + out + "\""), "") << c.out;
    }
}

struct Song {
    std::vector<std::uint8_t> bytes;
    Inspection in;
    InspectResult result = InspectResult::ok;

    explicit Song(const std::string& source, InspectOptions options = {}, const char* name = "song.mdx") {
        std::string error;
        EXPECT_TRUE(mdxasm::assemble(source, bytes, error)) << error;
        result = inspect_song(bytes.data(), bytes.size(), name, options, in);
    }
    std::vector<std::string> words(int channel = 0) const {
        std::vector<std::string> list;
        for (const CommandLine& line : in.channels[static_cast<std::size_t>(channel)].lines) list.push_back(line.words);
        return list;
    }
    std::size_t warnings(WarningKind kind) const {
        std::size_t n = 0;
        for (const WarningReport& w : in.warnings) n += w.kind == kind ? 1 : 0;
        return n;
    }
};

TEST(Listing, CommandsInWords) {
    struct Case {
        const char* commands;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"t 200 @5 hex FD 85", {"tempo 200", "voice @5", "voice @133 (slot 5)", "end"}},
        {"v 13 v 0x88 v 40", {"volume 13 -> CC7 17", "volume 0x88 -> CC7 63", "volume 40 -> CC7 0", "end"}},
        {"pan 1 pan 2 pan 3 pan 0", {"pan left", "pan right", "pan centre", "pan 0 (centre)", "end"}},
        {"detune 16 detune -32 porta 512 porta -1",
         {"detune +16", "detune -32", "portamento +512", "portamento -1", "end"}},
        {"n e5 24 r 12 tie n e5 1 n e5 2",
         {"note E5 len 24", "rest 12", "tie", "note E5 len 1", "note E5 len 2 (joins the held note)", "end"}},
        {"lfo 2 160 16 32 0x11 lfo off hex EA 81",
         {"LFO wave 2, speed 160, PMD 16, AMD 32, PMS 1, AMS 1", "LFO off", "LFO on", "end"}},
        {"noise 0x9f", {"noise 0x9F (only channel H has noise: stepped over)", "end"}},
        {"hex F5 00 00 F4 00 00",
         {"repeat end (no repeat open: stepped over)", "repeat escape (no repeat open: stepped over)", "end"}},
        {"hex F6 02 00 F6 02 00 F6 02 00 F6 02 00 F6 02 00 F6 02 00 F6 02 00 F6 09 00 F5 00 00",
         {"repeat 2", "repeat 2", "repeat 2", "repeat 2", "repeat 2", "repeat 2", "repeat 2",
          "repeat 9 (seven repeats open: stepped over)", "repeat end, pass 2 of 2 from 0x001F", "end"}},
        {"hex E7 01 02 E3 F8 07 FE 12 34",
         {"fade out (E7 0x01 0x02, stepped over)", "unused E3 (stepped over)", "gate time (F8 0x07, stepped over)",
          "register write (FE 0x12 0x34, stepped over)", "end"}},
    };
    for (const Case& c : cases) {
        Song song(std::string("track\n ") + c.commands + "\n");
        ASSERT_EQ(song.result, InspectResult::ok);
        EXPECT_EQ(song.words(), c.words) << c.commands;
    }
}

// A repeat is listed as it plays: each body once per pass, the escape
// taken on the last one.
TEST(Listing, RepeatsPassByPass) {
    Song song("track\n [ 3 n c4 1 / n d4 1 ]\n");
    const std::vector<std::string> expected = {
        "repeat 3",         "note C4 len 1", "repeat escape (not the last pass)", "note D4 len 1",
        "repeat end, pass 2 of 3 from 0x0007",
        "note C4 len 1",    "repeat escape (not the last pass)", "note D4 len 1",
        "repeat end, pass 3 of 3 from 0x0007",
        "note C4 len 1",    "repeat escape, last pass: out to 0x0011", "end"};
    EXPECT_EQ(song.words(), expected);
    EXPECT_EQ(song.in.notes_total, 5u);
}

TEST(Listing, EventsGoWithTheCommandThatWroteThem) {
    Song song("track\n @3 n c4 24\n");
    const ChannelReport& a = song.in.channels[0];
    ASSERT_EQ(a.prologue.size(), 5u);
    ASSERT_EQ(a.lines.size(), 3u);
    ASSERT_EQ(a.lines[0].events.size(), 1u);
    EXPECT_EQ(a.lines[0].events[0].kind, EventKind::program_change);
    EXPECT_EQ(a.lines[0].tick, 15u);   // one track: streams start at tick 15
    // The voice change's tick comes back at the note's end.
    ASSERT_EQ(a.lines[1].events.size(), 2u);
    EXPECT_EQ(a.lines[1].events[0].tick, 16u);
    EXPECT_EQ(a.lines[1].events[1].tick, 39u);
    ASSERT_EQ(song.in.notes.size(), 1u);
    const NoteReport& n = song.in.notes[0];
    EXPECT_EQ(n.key, 60);
    EXPECT_EQ(n.program, 3);
    EXPECT_EQ(n.start, 16u);
    EXPECT_EQ(n.end, 39u);
    EXPECT_TRUE(n.ended);
    EXPECT_EQ(a.voices, std::vector<int>{3});
}

TEST(Listing, ZeroLengthAndSoundingNotesAreWarnedOf) {
    // After a voice change a one-tick note ends on its own tick; a tie
    // leaves the last note sounding.
    Song song("track\n @1 n c4 1 tie n e4 4\n");
    EXPECT_EQ(song.warnings(WarningKind::zero_length_note), 1u);
    EXPECT_EQ(song.warnings(WarningKind::note_left_sounding), 1u);
    ASSERT_EQ(song.in.notes.size(), 2u);
    EXPECT_EQ(song.in.notes[0].start, song.in.notes[0].end);
    EXPECT_FALSE(song.in.notes[1].ended);
    EXPECT_EQ(song.in.notes[1].end, song.in.channels[0].end_tick);
}

// Notes at controller 7 = 0 are marked in every report: the note list and
// the channel's count (JSON), the channel's line (text), an outline in the
// roll (SVG); a note the volume reaches while it sounds is heard.
TEST(Listing, SilentNotesAreMarkedInEveryReport) {
    Song song("track\n v 5 n c4 12 tie n d4 12 v 15 n e4 12 n f4 12\ntrack\n v 8 n g4 4 n a4 4\n");
    ASSERT_EQ(song.in.notes.size(), 6u);
    // C4; D4 (the volume reaches it), E4, F4; G4 and A4 of channel B.
    const bool silent[] = {true, false, false, false, true, true};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(song.in.notes[i].silent, silent[i]) << i;
    EXPECT_EQ(song.in.channels[0].silent_notes, 1u);
    EXPECT_EQ(song.in.channels[1].silent_notes, 2u);
    EXPECT_EQ(song.warnings(WarningKind::silent_notes), 2u);
    const std::string text = format_text(song.in);
    EXPECT_NE(text.find("4 notes (1 at volume 0), "), std::string::npos) << text;
    EXPECT_NE(text.find("2 notes (all at volume 0), "), std::string::npos);
    EXPECT_NE(text.find("  channel B: 2 notes at volume 0 (MDX volume 8 → 0): the channel is silent throughout\n"),
              std::string::npos);
    const std::string json = format_json(song.in);
    EXPECT_NE(json.find("\"notes\":2,\"silent_notes\":2,"), std::string::npos) << json;
    const std::string svg = format_svg(song.in);
    std::size_t outlined = 0;
    for (std::size_t at = svg.find("data-silent=\"1\""); at != std::string::npos; at = svg.find("data-silent", at + 1)) ++outlined;
    EXPECT_EQ(outlined, 3u);
    EXPECT_NE(svg.find("2 notes, all at volume 0 (silent)"), std::string::npos);
}

TEST(Voices, RecordsInFileOrderWithTheirSlotsAndFlags) {
    Song song("track\n"
              "voice 3\n con 4 fl 6 mask 15\n op m1 tl 27 ar 31 dt1 3 mul 2\n op c2 amsen 1 d1l 2 rr 8\n"
              "voice 131\n con 2\n"
              "data hex 07 3A 0F 01\n",
              {}, "/music/a-long-file-name.mdx");
    ASSERT_EQ(song.in.voices.size(), 3u);
    const VoiceReport& first = song.in.voices[0];
    EXPECT_EQ(first.slot, 3);
    EXPECT_EQ(first.bytes, 27);
    EXPECT_EQ(first.overwrites, -1);
    EXPECT_EQ(first.fields.CON, 4);
    EXPECT_EQ(first.fields.FL, 6);
    EXPECT_EQ(first.fields.slot_mask, 0x78);
    EXPECT_EQ(first.fields.operators[0].TL, 27);
    EXPECT_EQ(first.fields.operators[0].DT1, 3);
    EXPECT_EQ(first.fields.operators[3].AMS_EN, 0x80);
    EXPECT_EQ(first.fields.operators[3].RR, 8);
    // The bank's name rule: the directory goes, the file name is cut.
    EXPECT_EQ(first.program_name, "a-long-file--@3");
    const VoiceReport& second = song.in.voices[1];
    EXPECT_EQ(second.number, 131);
    EXPECT_EQ(second.slot, 3);
    EXPECT_EQ(second.overwrites, 0);
    EXPECT_EQ(second.program_name, "a-long-fil-@131");
    const VoiceReport& cut = song.in.voices[2];
    EXPECT_EQ(cut.bytes, 4);
    EXPECT_EQ(cut.fields.CON, 2);
    EXPECT_EQ(cut.fields.FL, 7);
    EXPECT_EQ(cut.fields.operators[0].MUL, 1);
    EXPECT_EQ(cut.fields.operators[1].MUL, 0);   // not reached
    EXPECT_EQ(song.warnings(WarningKind::voice_overwritten), 1u);
    EXPECT_EQ(song.warnings(WarningKind::voice_cut_short), 1u);
}

TEST(Limits, ListsStopAtTheirLimitsAndCountTheRest) {
    InspectOptions options;
    options.max_lines = 4;
    options.max_notes = 3;
    options.max_warnings = 2;
    Song song("track\n [ 10 n c4 1 ] tie n c4 1\ntrack\n tie n d4 1\ntrack\n tie n e4 1\n", options);
    const ChannelReport& a = song.in.channels[0];
    EXPECT_EQ(a.lines.size(), 4u);
    EXPECT_EQ(a.lines_left_out, a.commands - 4);
    EXPECT_EQ(song.in.notes.size(), 3u);
    EXPECT_EQ(song.in.notes_total, 13u);
    EXPECT_EQ(song.in.warnings.size(), 2u);
    EXPECT_EQ(song.in.warnings[0].kind, WarningKind::notes_left_out);
    EXPECT_EQ(song.in.warnings_total, 4u);   // and three notes left sounding
}

TEST(Limits, TheCutIsTheTools) {
    InspectOptions options;
    options.limits.max_fetches = 100;
    Song song("track\n [ 255 [ 255 n c4 1 ] ]\ntrack\n n c4 1\n", options);
    EXPECT_EQ(song.in.channels[0].end, ChannelEnd::cut);
    EXPECT_EQ(song.in.channels[0].commands, 100u);
    EXPECT_EQ(song.in.channels[1].end, ChannelEnd::end_command);
    EXPECT_EQ(song.warnings(WarningKind::channel_cut), 1u);
}

TEST(Header, TitlePcmNameAndTheCutBlock) {
    Song song("title \"\x82\xA0 song\"\npcm \"drums.pdx\"\ntrack\n");
    const HeaderReport& h = song.in.header;
    EXPECT_EQ(std::string(h.title.begin(), h.title.end()), "\x82\xA0 song");
    EXPECT_EQ(std::string(h.pcm_name.begin(), h.pcm_name.end()), "drums.pdx");
    EXPECT_FALSE(h.data_cut);
    EXPECT_EQ(h.data_size, static_cast<std::int32_t>(song.bytes.size()) - h.layout.data_start);

    std::vector<std::uint8_t> long_song = song.bytes;
    long_song.resize(static_cast<std::size_t>(h.layout.data_start) + 65537, 0xF1);
    Inspection in;
    ASSERT_EQ(inspect_song(long_song.data(), long_song.size(), "x", {}, in), InspectResult::ok);
    EXPECT_TRUE(in.header.data_cut);
    EXPECT_EQ(in.header.data_size, 65536);
}

TEST(Header, NoHeaderIsTheToolsNoHeader) {
    Inspection in;
    const std::string junk(70000, 'x');
    EXPECT_EQ(inspect_song(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size(), "x", {}, in),
              InspectResult::no_header);
    EXPECT_EQ(inspect_song(nullptr, 0, nullptr, {}, in), InspectResult::no_header);
}

// A song hours long, with a voice and tempo change on every note, still
// gives a picture of a few hundred lines a row, in at most twelve rows.
TEST(Reports, PianoRollOfARunawaySongStaysSmall) {
    InspectOptions options;
    options.limits.max_fetches = 1u << 20;
    options.max_notes = 20000;
    Song song("track\n [ 255 [ 255 [ 255 @1 t 100 n c4 256 ] ] ]\n", options);
    ASSERT_GT(song.in.channels[0].end_tick, 50000000u);
    ASSERT_EQ(song.in.programs.size(), 20000u);
    ASSERT_EQ(song.in.tempos.size(), 20000u);
    const std::string svg = format_svg(song.in);
    const auto count = [&](const std::string& what, std::size_t from, std::size_t to) {
        std::size_t n = 0;
        for (std::size_t at = svg.find(what, from); at < to; at = svg.find(what, at + 1)) ++n;
        return n;
    };
    const std::size_t notes_at = svg.find("<g class=\"notes\">");
    const std::size_t rows = count("<g class=\"row\">", 0, notes_at);
    EXPECT_LE(rows, 12u);
    EXPECT_LT(count("<line", 0, notes_at), rows * 310);   // the grid: 1,200 pixels, 4 apart
    // At most one mark every 2 pixels of a row.
    EXPECT_LE(count("<g class=\"voice-change\"", notes_at, std::string::npos), rows * 601);
    EXPECT_LE(count("<g class=\"tempo-change\"", notes_at, std::string::npos), rows * 601);
    EXPECT_EQ(count("<rect class=\"note\"", notes_at, std::string::npos), 20000u);
}

// Every report of a song with awkward names and bytes stays well formed.
TEST(Reports, WellFormedWhateverTheNames) {
    Song song("title \"<a & \"b\"> \x81\"\ntrack\n n c4 24\n", {}, "we\xFFird\"<&>.mdx");
    EXPECT_EQ(json_problem(format_json(song.in)), "");
    std::string svg = format_svg(song.in);
    EXPECT_EQ(svg.find("<a &"), std::string::npos);
    EXPECT_NE(svg.find("&lt;a &amp; &quot;b&quot;&gt; \\x81"), std::string::npos);
    EXPECT_NE(svg.find("we\xEF\xBF\xBDird&quot;&lt;&amp;&gt;.mdx"), std::string::npos);
}

// A name that would act on a terminal or turn text around reaches no
// report as it is: the text report shows it escaped on its own line, the
// JSON and the SVG keep it well formed with the bidirectional control escaped.
TEST(Reports, NamesCannotForgeAReport) {
    const char* name = "x\x1B]0;PWNED\x07\x1B[2J\r\nWARNINGS  0\xFF\xE2\x80\xAE.mdx";
    Song song("track\n @1 n c4 24\nvoice 1\n con 1\n", {}, name);
    Song plain("track\n @1 n c4 24\nvoice 1\n con 1\n", {}, "x.mdx");
    const std::string text = format_text(song.in);
    EXPECT_EQ(text.rfind("kelpo-dump report of x\\x1B]0;PWNED\\x07\\x1B[2J\\x0D\\x0AWARNINGS  0\\xFF\\u202E.mdx\n", 0), 0u);
    EXPECT_NE(text.find("program name \"x\\x1B]0;PWNED\\x07\\x1B-@1\""), std::string::npos);
    const std::string plain_text = format_text(plain.in);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(plain_text.begin(), plain_text.end(), '\n'));
    for (char c : text) EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << static_cast<int>(c);
    const std::string json = format_json(song.in);
    EXPECT_EQ(json_problem(json), "");
    EXPECT_NE(json.find("\"name\":\"x\\u001B]0;PWNED\\u0007\\u001B[2J\\r\\nWARNINGS  0\xEF\xBF\xBD\\u202E.mdx\""), std::string::npos);
    const std::string svg = format_svg(song.in);
    for (const std::string& report : {text, json, svg}) {
        EXPECT_EQ(report.find("\xE2\x80\xAE"), std::string::npos);
        EXPECT_EQ(report.find('\x1B'), std::string::npos);
        EXPECT_EQ(report.find('\x07'), std::string::npos);
    }
    EXPECT_NE(svg.find("\\u202E"), std::string::npos);
}

}  // namespace
}  // namespace kelpo::test

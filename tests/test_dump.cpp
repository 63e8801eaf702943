// End-to-end: the built kelpo-dump with real command lines, files and pipes,
// and the tool beside it where both must stop alike.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "assembler.h"
#include "tool_runner.h"

namespace kelpo::test {
namespace {

namespace fs = std::filesystem;

class Dump : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fresh_test_dir("kelpo_dump_");
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // A run of `tool` in the test's folder.
    ToolRun program(const char* tool, std::vector<std::string> args) const {
        ToolRun r;
        r.tool = tool;
        r.use_launcher = false;
        r.args = std::move(args);
        r.cwd = dir_.string();
        return r;
    }
    ToolRun dump(std::vector<std::string> args) const { return program(KELPO_DUMP, std::move(args)); }
    ToolRun kelpo(std::vector<std::string> args) const { return program(KELPO_TOOL_BUILT, std::move(args)); }

    void song(const std::string& name, const std::string& source) const {
        std::vector<std::uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(mdxasm::assemble(source, bytes, error)) << error;
        write_file(path(name), std::string(bytes.begin(), bytes.end()));
    }

    fs::path dir_;
};

// The report of the example song, read through line by line when it was
// made: header, the three voices, every command of the eight channels with
// the events the tool writes for it, no warnings.
TEST_F(Dump, ExampleSongReportIsTheGoldenOne) {
    ToolRun r = dump({"examples/demo.mdx"});
    r.cwd = KELPO_SOURCE_DIR;
    run(r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, read_file(KELPO_SOURCE_DIR "/tests/golden/demo.txt"));
    // The piano roll the README shows is the one kelpo-dump draws now.
    ToolRun svg = dump({"--svg", "examples/demo.mdx"});
    svg.cwd = KELPO_SOURCE_DIR;
    run(svg);
    EXPECT_EQ(svg.status, 0);
    EXPECT_EQ(svg.out, read_file(KELPO_SOURCE_DIR "/docs/demo-roll.svg"));
}

TEST_F(Dump, StandardInputIsNamedStdinInVoiceNames) {
    ToolRun r = dump({"-"});
    r.stdin_kind = Stdin::Pipe;
    r.stdin_path = KELPO_EXAMPLE_SONG;
    run(r);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("program name \"stdin-@1\""), std::string::npos);
    // The same report as from the file, but for the names.
    ToolRun from_file = dump({KELPO_EXAMPLE_SONG, "--name", "stdin"});
    run(from_file);
    EXPECT_EQ(from_file.out.substr(from_file.out.find("\nHEADER")), r.out.substr(r.out.find("\nHEADER")));
}

// The program names shown are those the tool writes into the bank, for a
// path past 63 characters too: both name the voices after the file.
TEST_F(Dump, ProgramNamesAreTheToolsForADeepPath) {
    const std::string deep = "music/mdx/namco/x68000/arcade ports/Bosconian X68 (1993)/disk 1";
    fs::create_directories(path(deep));
    song(deep + "/bos05.mdx", "title \"t\"\ntrack\n @8 n c4 24\nvoice 8\n con 1\n");
    ToolRun k = kelpo({deep + "/bos05.mdx", "-o", "bank.fxb"});
    run(k);
    ASSERT_EQ(k.status, 0) << k.err;
    const std::string bank = read_file(path("bank.fxb"));
    ASSERT_NE(bank.find("bos05.mdx-@8"), std::string::npos);
    ToolRun d = dump({deep + "/bos05.mdx"});
    run(d);
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_NE(d.out.find("program name \"bos05.mdx-@8\""), std::string::npos) << d.out.substr(0, 2000);
    ToolRun named = dump({"--name", deep + "/bos05.mdx", "-"});
    named.stdin_kind = Stdin::Pipe;
    named.stdin_path = path(deep + "/bos05.mdx");
    run(named);
    EXPECT_NE(named.out.find("program name \"bos05.mdx-@8\""), std::string::npos);
}

// A file name or --name with controls, invalid UTF-8 or a bidirectional
// control is shown escaped in the text report, as titles are: it cannot
// drive the terminal nor forge a line.
TEST_F(Dump, NamesAreShownEscapedInTheReport) {
    struct Case {
        const char* what;
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {"ESC and BEL", "x\x1B]0;PWNED\x07\x1B[2J.mdx", "x\\x1B]0;PWNED\\x07\\x1B[2J.mdx"},
        {"CR LF", "a\r\nWARNINGS  0\n.mdx", "a\\x0D\\x0AWARNINGS  0\\x0A.mdx"},
        {"invalid UTF-8", "bad\xFF\xC0\xAF.mdx", "bad\\xFF\\xC0\\xAF.mdx"},
        {"U+202E", "evil\xE2\x80\xAE" "xdm.mdx", "evil\\u202Exdm.mdx"},
    };
    song("song.mdx", "track\n @1 n c4 24\nvoice 1\n con 1\n");
    for (const Case& c : cases) {
        fs::copy_file(path("song.mdx"), path(c.name), fs::copy_options::overwrite_existing);
        for (std::vector<std::string> args : {std::vector<std::string>{c.name}, {"--name", c.name, "song.mdx"}}) {
            ToolRun r = dump(args);
            run(r);
            SCOPED_TRACE(std::string(c.what) + (args.size() > 1 ? " (--name)" : ""));
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out.rfind("kelpo-dump report of " + c.shown + "\n", 0), 0u) << r.out.substr(0, 200);
            EXPECT_NE(r.out.find("\nWARNINGS  0\n  none\n"), std::string::npos);
            for (char ch : r.out) ASSERT_TRUE(static_cast<unsigned char>(ch) >= 0x20 || ch == '\n') << int(ch);
            EXPECT_EQ(r.out.find("\xE2\x80\xAE"), std::string::npos);
        }
    }
}

TEST_F(Dump, StopsWithTheToolsMessages) {
    write_file(path("junk.mdx"), std::string(70000, 'x'));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {"missing file", {"nosuch.mdx"}, "nosuch.mdx\nKELPO:InFile not fond!!\n"},
        {"no header", {"junk.mdx"}, "KELPO:no header!!\n"},
        {"no header, JSON", {"--json", "junk.mdx"}, "KELPO:no header!!\n"},
        // A name is shown as the reports show it: no control reaches the terminal.
        {"ESC and BEL in the name", {"x\x1B]0;PWNED\x07\x1B[2J.mdx"}, "x\\x1B]0;PWNED\\x07\\x1B[2J.mdx\nKELPO:InFile not fond!!\n"},
        {"CR LF in the name", {"a\r\nKELPO:no header!!\r\n.mdx"}, "a\\x0D\\x0AKELPO:no header!!\\x0D\\x0A.mdx\nKELPO:InFile not fond!!\n"},
        {"invalid UTF-8 in the name", {"bad\xFF\xC0.mdx"}, "bad\\xFF\\xC0.mdx\nKELPO:InFile not fond!!\n"},
        {"U+202E in the name", {"evil\xE2\x80\xAE" "xdm.exe"}, "evil\\u202Exdm.exe\nKELPO:InFile not fond!!\n"},
    };
    for (const Case& c : cases) {
        ToolRun d = dump(c.args);
        run(d);
        EXPECT_EQ(d.status, 1) << c.name;
        EXPECT_EQ(d.err, c.err) << c.name;
        EXPECT_EQ(d.out, "") << c.name;
        // The tool stops alike; its last line is the same message.
        ToolRun k = kelpo({c.args.back()});
        run(k);
        EXPECT_EQ(k.status, 1) << c.name;
        EXPECT_EQ(k.err.substr(k.err.size() - std::min(k.err.size(), c.err.size())), c.err) << c.name;
    }
}

TEST_F(Dump, OutputThatCannotBeWrittenIsAnError) {
    const std::vector<std::vector<std::string>> reports = {
        {KELPO_EXAMPLE_SONG}, {"--json", KELPO_EXAMPLE_SONG}, {"--svg", KELPO_EXAMPLE_SONG}};
    for (const std::vector<std::string>& args : reports) {
        const std::string report = args.front();
        ToolRun full = dump(args);
        full.stdout_path = "/dev/full";
        run(full);
        EXPECT_EQ(full.status, 1) << report;
        EXPECT_EQ(full.err, "KELPO:write error.\n") << report;
        ToolRun closed = dump(args);
        closed.close_stdout = true;
        run(closed);
        EXPECT_EQ(closed.status, 1) << report;
        EXPECT_EQ(closed.err, "KELPO:write error.\n") << report;
    }
}

TEST_F(Dump, BadCommandLinesSayWhatIsWrong) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* first_line;
    };
    const Case cases[] = {
        {{}, 1, "Usage: kelpo-dump [options] FILE\n"},
        {{"--json"}, 1, "kelpo-dump: no song named (FILE, or - for standard input)"},
        {{"--xml", "a.mdx"}, 1, "kelpo-dump: unknown option '--xml'"},
        {{"--lines", "many", "a.mdx"}, 1, "kelpo-dump: --lines takes a whole number from 0 to 100000, not many"},
        {{"--lines", "100001", "a.mdx"}, 1, "kelpo-dump: --lines takes a whole number from 0 to 100000, not 100001"},
        {{"a.mdx", "--name"}, 1, "kelpo-dump: option '--name' needs a value"},
        {{"--json=yes", "a.mdx"}, 1, "kelpo-dump: option '--json' takes no value"},
        {{"a.mdx", "b.mdx"}, 1, "kelpo-dump: one song at a time: a.mdx and b.mdx"},
        {{"--x\x1B[2J\a"}, 1, "kelpo-dump: unknown option '--x\\x1B[2J\\x07'"},
        {{"a.mdx", "b\r\n\xFF\xE2\x80\xAE.mdx"}, 1, "kelpo-dump: one song at a time: a.mdx and b\\x0D\\x0A\\xFF\\u202E.mdx"},
        {{"--lines", "9\n", "a.mdx"}, 1, "kelpo-dump: --lines takes a whole number from 0 to 100000, not 9\\x0A"},
    };
    for (const Case& c : cases) {
        ToolRun r = dump(c.args);
        run(r);
        EXPECT_EQ(r.status, c.status) << c.first_line;
        EXPECT_EQ(r.err.rfind(c.first_line, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("\nTry 'kelpo-dump --help'.\n"), std::string::npos);
        EXPECT_EQ(r.out, "");
    }
    // What was asked for goes to standard output.
    for (const char* option : {"-h", "--help"}) {
        ToolRun help = dump({option});
        run(help);
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind("Usage: kelpo-dump", 0), 0u);
        EXPECT_EQ(help.err, "");
    }
    ToolRun version = dump({"--version"});
    run(version);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "kelpo-dump " KELPO_VERSION "\n");
}

// A channel that never ends is cut as in the tool, its listing stops at the
// line limit with a count of the rest, and the run succeeds.
TEST_F(Dump, RunawayChannelGivesABoundedReport) {
    song("runaway.mdx", "track\n [ 255 [ 255 [ 255 [ 255 n c4 1 r 1 ] ] ] ]\n");
    ToolRun r = dump({"--lines", "20", "runaway.mdx"});
    run(r);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("ended by the cut"), std::string::npos);
    EXPECT_NE(r.out.find("more commands not listed (--lines sets how many are; 20 now)"), std::string::npos);
    EXPECT_NE(r.out.find("channel A is cut after "), std::string::npos);
    EXPECT_LT(r.out.size(), 20000u);
    ToolRun json = dump({"--json", "runaway.mdx"});
    run(json);
    ASSERT_EQ(json.status, 0);
    EXPECT_NE(json.out.find("\"notes_left_out\":"), std::string::npos);
    EXPECT_NE(json.out.find("\"kind\":\"notes_left_out\""), std::string::npos);
    EXPECT_LT(json.out.size(), 64u << 20);
}

TEST_F(Dump, DamagedSongsGiveReportsWithWarnings) {
    // Voice 129 shares slot 1 with voice 1, and the data ends inside a
    // third record; the channel's last note is tied over its end.
    song("voices.mdx",
         "track\n @1 n c4 24 tie n d4 24\n"
         "voice 1\n con 1\nvoice 129\n con 2\ndata hex 05 3A 0F 01\n");
    // A stream that lacks its end command runs off the data.
    song("runoff.mdx", "track noend\n @2 n e4 12\n");
    struct Case {
        const char* song;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {"voices.mdx",
         {"voice @129 at 0x", "overwrites slot 1, filled by @1 at 0x", "OVERWRITES @1 at 0x",
          "voice @5 at 0x", "is cut short: 4 of 27 bytes", "CUT SHORT: 4 of 27 bytes",
          "channel A: note D4 from tick", "still sounds at the end of the channel", "WARNINGS  3\n"}},
        {"runoff.mdx",
         {"ended by reading past the loaded data", "channel A reads past the loaded data", "WARNINGS  1\n"}},
    };
    for (const Case& c : cases) {
        ToolRun r = dump({c.song});
        run(r);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string& text : c.found) EXPECT_NE(r.out.find(text), std::string::npos) << c.song << ": " << text;
    }
}

}  // namespace
}  // namespace kelpo::test

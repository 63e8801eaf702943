// End-to-end: the tool's command line as users type it: the usage and help
// texts, input names that do not open, -q, and what -o and -midi take.
#include <gtest/gtest.h>

#include <filesystem>

#include "smf_check.h"
#include "songs.h"
#include "tool_fixture.h"

namespace kelpo::test {
namespace {

namespace fs = std::filesystem;

const std::string kUsage =
    "\n\nKELPO Ver2.00\n"
    "                  2026-12-20 by the KELPO developers\n"
    "usage:KELPO2.exe [-h] InFileName [-o OutFileName(.fxb)]\n"
    "-h:help,this text.\n"
    "InfileName:Set Input MdxFileName.\n"
    "-o OutFileName:Set Output VST Bank FileName(*.fxb).\n";

TEST_F(Tool, NoArgumentsShowUsageAndFail) {
    ToolRun r = tool({});
    r.stdin_kind = Stdin::Closed;   // must not be read
    run(r);
    EXPECT_EQ(r.err, kUsage);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
}

TEST_F(Tool, HelpShowsUsageAndSucceeds) {
    std::string s = song("simple.mdx", kSimple);
    for (std::vector<std::string> args : {std::vector<std::string>{"-h"}, {s, "-h"}, {"-h", "nowhere.mdx"}}) {
        ToolRun r = tool(args);
        run(r);
        EXPECT_EQ(r.err, kUsage);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 0);
    }
}

TEST_F(Tool, InputThatDoesNotOpenStopsTheRun) {
    std::string s = song("simple.mdx", kSimple);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"nowhere.mdx", "-h"}, "nowhere.mdx\nKELPO:InFile not fond!!\n"},
        {{"-mdi", s}, "-mdi\nKELPO:InFile not fond!!\n"},
        {{"nowhere.mdx", s}, "nowhere.mdx\nKELPO:InFile not fond!!\n"},
        {{s, "nowhere.mdx", "-o", "bank.fxb"}, "nowhere.mdx\nKELPO:InFile not fond!!\n"},
    };
    for (const Case& c : cases) {
        ToolRun r = tool(c.args);
        run(r);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_FALSE(fs::exists(path("bank.fxb")));
}

TEST_F(Tool, LongHelpAndVersionGoToStandardOutput) {
    std::string s = song("simple.mdx", kSimple);
    ToolRun help = tool({"--help"});
    run(help);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    for (const char* part : {"Usage: kelpo", "song.mdx", "-o FILE", "-midi ARG", "-q, --quiet", "  -h ", "--help",
                             "--version", "Standard output", "Standard error", "Exit status: 0", "; 1 when",
                             "Examples:", "kelpo -midi - song.mdx -o song.fxb > song.mid"}) {
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    }
    // Like -h, they end the examination of the arguments.
    ToolRun later = tool({s, "--help", "nowhere.mdx"});
    run(later);
    EXPECT_EQ(later.status, 0);
    EXPECT_EQ(later.out, help.out);
    EXPECT_EQ(later.err, "");

    ToolRun version = tool({"--version", "nowhere.mdx"});
    run(version);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "kelpo " KELPO_VERSION "\n");
    EXPECT_EQ(version.err, "");

    // Still left to right: a file that does not open comes first, and the
    // arguments of -o and -midi are taken whatever their text.
    ToolRun failed = tool({"nowhere.mdx", "--help"});
    run(failed);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, "nowhere.mdx\nKELPO:InFile not fond!!\n");
    ToolRun named = tool({"simple.mdx", "-o", "--help"});
    run(named);
    EXPECT_EQ(named.status, 0);
    EXPECT_EQ(named.out, "");
    EXPECT_EQ(read_file(path("--help")).size(), 9248u);
    ToolRun consumed = tool({"-midi", "--version", "simple.mdx", "-o", "bank.fxb"});
    run(consumed);
    EXPECT_EQ(consumed.status, 0);
    EXPECT_EQ(consumed.out.substr(0, 4), "MThd");

    if (native()) {
        ToolRun closed = tool({"--help"});
        closed.close_stdout = true;
        run(closed);
        EXPECT_EQ(closed.status, 1);
        EXPECT_EQ(closed.err, "KELPO:write error.\n");
    }
}

// -q and --quiet, anywhere among the arguments: the progress lines go, every
// error and warning stays, and the data and the exit status are those of the
// same run without it.
TEST_F(Tool, QuietKeepsOnlyErrorsAndWarnings) {
    song("simple.mdx", kSimple);
    raw("loop.mdx", "0D 0A 1A 00, 00 10, 00 04, F6 01 00 F4 FF F8 F1");   // a repeat that never ends
    raw("noheader.mdx", "00 01 02 03");
    fs::create_directories(path("adir"));
    struct Case {
        std::vector<std::string> args;
        std::string quiet_err;
    };
    const Case cases[] = {
        {{"simple.mdx", "-o", "bank.fxb"}, ""},
        {{"simple.mdx"}, ""},   // "KELPO:Write for Stdout." says where the bank goes, as asked
        {{"-midi", "-", "simple.mdx", "-o", "bank.fxb"}, ""},
        {{"-midi", "-", "simple.mdx"}, ""},
        {{"loop.mdx", "-o", "bank.fxb"}, "KELPO:track 0 cut.\n"},
        {{"simple.mdx", "-o", "adir"}, "KELPO:OutFile can't write.\n"},
        {{"noheader.mdx", "-o", "bank.fxb"}, "KELPO:no header!!\n"},
        {{"nowhere.mdx"}, "nowhere.mdx\nKELPO:InFile not fond!!\n"},
        {{"-h"}, kUsage},
    };
    for (const Case& c : cases) {
        fs::remove(path("bank.fxb"));
        ToolRun normal = tool(c.args);
        run(normal);
        std::string normal_bank = read_file(path("bank.fxb"));
        for (const char* option : {"-q", "--quiet"}) {
            for (bool first : {true, false}) {
                std::vector<std::string> args = c.args;
                args.insert(first ? args.begin() : args.end(), option);
                fs::remove(path("bank.fxb"));
                ToolRun quiet = tool(args);
                run(quiet);
                SCOPED_TRACE(args.front() + " ... " + args.back());
                EXPECT_EQ(quiet.err, c.quiet_err);
                EXPECT_EQ(quiet.status, normal.status);
                EXPECT_TRUE(quiet.out == normal.out) << "standard output differs";
                EXPECT_TRUE(read_file(path("bank.fxb")) == normal_bank) << "bank file differs";
            }
        }
    }
    // The runs above do print progress lines without -q.
    ToolRun normal = tool({"-midi", "-", "simple.mdx"});
    run(normal);
    for (const char* line : {"base 0 ", "header OK\n", "MIDI header write\n", "End of pos ", "start track 0\n",
                             "Voice @1\n", "KELPO:Write for Stdout.\n"}) {
        EXPECT_NE(normal.err.find(line), std::string::npos) << line;
    }
}

TEST_F(Tool, OutputOptionTakesTheNextArgumentWhateverItIs) {
    song("simple.mdx", kSimple);
    ToolRun r = tool({"simple.mdx", "-o", "-h", "-o", "second.fxb", "-o", "-midi"});
    run(r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find("KELPO Ver"), std::string::npos);
    EXPECT_EQ(read_file(path("-midi")).size(), 9248u);
    EXPECT_FALSE(fs::exists(path("-h")));
    EXPECT_FALSE(fs::exists(path("second.fxb")));
    ToolRun h = tool({"simple.mdx", "-o", "-h"});
    run(h);
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(read_file(path("-h")).size(), 9248u);
}

// A final "-o" with nothing after it sends the bank to standard output and
// makes no file of the name an earlier "-o" gave.
TEST_F(Tool, FinalOutputOptionSendsTheBankToStandardOutput) {
    song("simple.mdx", kSimple);
    ToolRun r = tool({"simple.mdx", "-o", "a.fxb", "-o"});
    run(r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.size(), 9248u);
    EXPECT_NE(r.err.find("KELPO:Write for Stdout.\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(path("a.fxb")));
}

TEST_F(Tool, MidiOptionConsumesItsArgumentAndReadsStandardInput) {
    std::string s = song("simple.mdx", kSimple);
    std::string before = read_file(s);
    ToolRun r = tool({"-midi", "simple.mdx", "-o", "bank.fxb"});
    r.stdin_kind = Stdin::File;
    r.stdin_path = s;
    run(r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(s), before);   // never opened for writing
    EXPECT_EQ(smf_problem(reinterpret_cast<const std::uint8_t*>(r.out.data()), r.out.size()), "");
    std::string bank = read_file(path("bank.fxb"));
    ASSERT_EQ(bank.size(), 9248u);
    EXPECT_EQ(bank.substr(160 + 71 + 55, 9), std::string("stdin-@1\0", 9));
}

}  // namespace
}  // namespace kelpo::test

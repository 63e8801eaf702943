// Argument handling.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "driver/command_line.h"
#include "mdx/voices.h"
#include "support.h"

namespace kelpo::test {
namespace {

struct Parse {
    RunOptions options;
    Log log;
    ParseResult result;

    explicit Parse(std::vector<const char*> args) {
        args.insert(args.begin(), "kelpo");
        result = parse_command_line(static_cast<int>(args.size()), args.data(), options, log);
    }
    ~Parse() {
        if (options.input_stream != nullptr) std::fclose(options.input_stream);
    }
};

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        // One folder for the process, named short and relative to the
        // working folder (the build's): the tests compare the input's name,
        // which keeps 63 characters, with these paths whole, which a long
        // temporary folder would make too long.
        dir_ = std::filesystem::path("kelpo_cl_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        song_ = (dir_ / "song.mdx").string();
        other_ = (dir_ / "other.mdx").string();
        std::ofstream(song_) << "x";
        std::ofstream(other_) << "y";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
    std::string song_, other_;
};

TEST_F(CommandLine, FileArgumentOpensAndNamesTheInput) {
    Parse p({song_.c_str()});
    EXPECT_EQ(p.result, PARSE_OK);
    EXPECT_NE(p.options.input_stream, nullptr);
    EXPECT_EQ(p.options.convert.input_name, song_);
}

TEST_F(CommandLine, HelpStopsBeforeLaterArguments) {
    Parse p({song_.c_str(), "-h", "missing-file"});
    EXPECT_EQ(p.result, PARSE_HELP);
    EXPECT_EQ(text(p.log).substr(0, 17), "\n\nKELPO Ver2.00\n ");
}

TEST_F(CommandLine, MissingFileStopsBeforeHelp) {
    Parse p({"missing-file", "-h"});
    EXPECT_EQ(p.result, PARSE_FAILED);
    EXPECT_EQ(text(p.log), "missing-file\nKELPO:InFile not fond!!\n");
}

TEST_F(CommandLine, MisspeltOptionIsAFileName) {
    Parse p({"-mdi"});
    EXPECT_EQ(p.result, PARSE_FAILED);
    EXPECT_EQ(text(p.log), "-mdi\nKELPO:InFile not fond!!\n");
}

TEST_F(CommandLine, MidiConsumesTheNextArgumentAndSwitchesMidiOn) {
    Parse p({"-midi", song_.c_str()});
    EXPECT_EQ(p.result, PARSE_OK);
    EXPECT_TRUE(p.options.convert.midi_output);
    EXPECT_EQ(p.options.input_stream, nullptr);
    EXPECT_EQ(p.options.convert.input_name, "stdin");
    Parse last({"-midi"});
    EXPECT_EQ(last.result, PARSE_OK);
    EXPECT_TRUE(last.options.convert.midi_output);
}

// "-o" takes the argument after it whatever its text; the last "-o" counts,
// and one with nothing after it sends the bank to standard output (an empty
// name), whatever an earlier one named.
TEST_F(CommandLine, OutputTakesAnyTextAndTheLastOneCounts) {
    struct Case {
        std::vector<const char*> args;
        const char* output_name;
        ParseResult result = PARSE_OK;
    };
    const Case cases[] = {
        {{"-o", "-h", "-o", "bank.fxb"}, "bank.fxb"},
        {{"-o", "-h"}, "-h"},
        {{"-o"}, ""},
        {{"-o", "a.fxb", "-o"}, ""},
        {{"-o", "-o", "a.fxb"}, "-o", PARSE_FAILED},   // "a.fxb" is then an input file
        {{"-o", ""}, ""},
        {{"-o", "a.fxb", "-o", ""}, ""},
        {{"-o", "a.fxb", "-q", "-o"}, ""},
    };
    for (const Case& c : cases) {
        Parse p(c.args);
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.options.output_name, c.output_name);
    }
}

TEST_F(CommandLine, LastOfSeveralFilesIsTheInput) {
    Parse p({song_.c_str(), other_.c_str()});
    EXPECT_EQ(p.result, PARSE_OK);
    EXPECT_EQ(p.options.convert.input_name, other_);
    EXPECT_EQ(std::fgetc(p.options.input_stream), 'y');
}

TEST_F(CommandLine, LongNamesOpenWholeAndNameTheInputWith63Characters) {
    std::string long_name = (dir_ / std::string(100, 'n')).string();
    std::ofstream(long_name) << "z";
    Parse p({long_name.c_str()});
    EXPECT_EQ(p.result, PARSE_OK);
    EXPECT_EQ(p.options.convert.input_name, long_name.substr(0, 63));
}

TEST_F(CommandLine, NewOptionsAreTakenLeftToRightLikeTheOthers) {
    struct Case {
        std::vector<const char*> args;
        ParseResult result;
        bool quiet;
    };
    const Case cases[] = {
        {{"--help"}, PARSE_LONG_HELP, false},
        {{"--version"}, PARSE_VERSION, false},
        {{"-q", "--version"}, PARSE_VERSION, true},
        {{"--help", "-q"}, PARSE_LONG_HELP, false},   // nothing after it is examined
        {{"-h", "--help"}, PARSE_HELP, false},
        {{"--quiet"}, PARSE_OK, true},
        {{"-o", "-q"}, PARSE_OK, false},              // the bank file "-q"
        {{"-midi", "--help"}, PARSE_OK, false},       // consumed by -midi
        {{"-Q"}, PARSE_FAILED, false},                // a file name, like any other
    };
    for (const Case& c : cases) {
        Parse p(c.args);
        SCOPED_TRACE(c.args.front());
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.log.quiet, c.quiet);
    }
}

// The voice names come from the whole name as given: a path past 63
// characters still names the voices after the file, in whole characters,
// and every name that fitted before is what it was.
TEST(InputPath, VoiceNamesComeFromTheWholeName) {
    const std::string dirs = "/srv/music/mdx/namco/x68000/arcade ports/";   // 41 characters
    struct Case {
        std::string path;
        int number;
        std::string name;
    };
    const Case cases[] = {
        // The cut at 63 fell inside the directory and named the voice after it.
        {dirs + "Bosconian X68 (1993)/bos05.mdx", 8, "bos05.mdx-@8"},
        // ... or inside a character of the file name: 78 E6 2D 40 31.
        {std::string(61, 'd') + "/x\xE6\x9B\xB2.mdx", 1, "x\xE6\x9B\xB2.mdx-@1"},
        {std::string(61, 'd') + "/\xE6\x9B\xB2\xE6\x9B\xB2\xE6\x9B\xB2\xE6\x9B\xB2.mdx", 1,
         "\xE6\x9B\xB2\xE6\x9B\xB2\xE6\x9B\xB2\xE6\x9B\xB2-@1"},
        {dirs + "a/b/c/d/e/f/g/h/i/j/k/" + std::string(40, 'n') + ".mdx", 100, std::string(10, 'n') + "-@100"},
        // Names of 63 characters or fewer, as before.
        {dirs + "Bosconian X68/bos05.mdx", 8, "bos05.mdx-@8"},
        {std::string(100, 'n'), 5, std::string(12, 'n') + "-@5"},
        {"songs/ab.mdx", 5, "songs/ab.mdx-@5"},
        {"stdin", 0, "stdin-@0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        RunOptions options;
        set_input_name(options.convert, c.path.c_str());
        EXPECT_EQ(options.convert.input_path, c.path);
        EXPECT_EQ(options.convert.input_name, c.path.substr(0, kNameLimit));
        char name[kNameField];
        voice_name(options.convert.input_path.c_str(), c.number, name, NameRules{});
        EXPECT_EQ(std::string(name), c.name);
        if (c.path.size() <= kNameLimit) {
            char before[kNameField];
            voice_name(options.convert.input_name.c_str(), c.number, before, NameRules{});
            EXPECT_EQ(std::string(name), std::string(before));
        }
    }
}

}  // namespace
}  // namespace kelpo::test

// Argument handling.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "driver/command_line.h"
#include "support.h"

namespace kelpo::test {
namespace {

struct Parse {
    RunOptions options;
    Sink log;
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
        dir_ = std::filesystem::temp_directory_path() /
               ("kelpo_cl_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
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
    EXPECT_EQ(p.options.input_name, song_);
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
    EXPECT_TRUE(p.options.midi_output);
    EXPECT_EQ(p.options.input_stream, nullptr);
    EXPECT_EQ(p.options.input_name, "stdin");
    Parse last({"-midi"});
    EXPECT_EQ(last.result, PARSE_OK);
    EXPECT_TRUE(last.options.midi_output);
}

TEST_F(CommandLine, OutputTakesAnyTextAndTheLastOneCounts) {
    Parse p({"-o", "-h", "-o", "bank.fxb"});
    EXPECT_EQ(p.result, PARSE_OK);
    EXPECT_EQ(p.options.output_name, "bank.fxb");
    Parse h({"-o", "-h"});
    EXPECT_EQ(h.result, PARSE_OK);
    EXPECT_EQ(h.options.output_name, "-h");
    Parse last({"-o"});
    EXPECT_EQ(last.result, PARSE_OK);
    EXPECT_EQ(last.options.output_name, "");
}

TEST_F(CommandLine, LastOfSeveralFilesIsTheInput) {
    Parse p({song_.c_str(), other_.c_str()});
    EXPECT_EQ(p.result, PARSE_OK);
    EXPECT_EQ(p.options.input_name, other_);
    EXPECT_EQ(std::fgetc(p.options.input_stream), 'y');
}

TEST_F(CommandLine, LongNamesOpenWholeAndNameTheInputWith63Characters) {
    std::string long_name = (dir_ / std::string(100, 'n')).string();
    std::ofstream(long_name) << "z";
    Parse p({long_name.c_str()});
    EXPECT_EQ(p.result, PARSE_OK);
    EXPECT_EQ(p.options.input_name, long_name.substr(0, 63));
}

}  // namespace
}  // namespace kelpo::test

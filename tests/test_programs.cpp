// The four programs side by side: how each answers the options they all
// share, and a usage error. They agree wherever kelpo's own command line
// (its -h text on standard error, every other word a file name, -o without
// --output) does not bind it; the rows say where it does.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace kelpo::test {
namespace {

namespace fs = std::filesystem;

struct Program {
    const char* name;
    const char* path;
    std::vector<std::string> run;      // a whole run on song.mdx that writes OUT (the output's name)
    const char* value_option;          // an option that takes a value, for the missing-value error
    bool output_option;                // -o and --output name what it writes
    bool own_command_line;             // kelpo: its -h, and no option it does not know
};

const Program kPrograms[] = {
    {"kelpo", KELPO_DEFAULT_TOOL, {"song.mdx", "-o", "OUT"}, nullptr, false, true},
    {"kelpo-dump", KELPO_DUMP, {"song.mdx"}, "--lines", false, false},
    {"kelpo-batch", KELPO_BATCH, {"-o", "OUT", "song.mdx"}, "--jobs", true, false},
    {"kelpo-render", KELPO_RENDER, {"song.mdx", "-o", "OUT"}, "--max-seconds", true, false},
};

class Programs : public ::testing::Test {
protected:
    fs::path dir = fresh_test_dir("kelpo_programs_");
    void SetUp() override { fs::copy_file(KELPO_EXAMPLE_SONG, dir / "song.mdx"); }
    void TearDown() override { fs::remove_all(dir); }

    ToolRun run_program(const Program& p, std::vector<std::string> args) const {
        ToolRun r;
        r.tool = p.path;
        r.use_launcher = false;
        r.args = std::move(args);
        r.cwd = dir.string();
        run(r);
        return r;
    }
};

TEST_F(Programs, HelpVersionAndUsageErrorsAlike) {
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        const std::string name = p.name;
        const std::string try_line = "Try '" + name + " --help'.\n";

        ToolRun help = run_program(p, {"--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind("Usage: " + name + " ", 0), 0u) << help.out.substr(0, 80);
        EXPECT_EQ(help.err, "");
        for (const char* shared : {"-q, --quiet", "--help", "--version"}) {
            EXPECT_NE(help.out.find(shared), std::string::npos) << shared;
        }
        if (p.output_option) {
            EXPECT_NE(help.out.find(", --output "), std::string::npos);
        }

        ToolRun h = run_program(p, {"-h"});
        EXPECT_EQ(h.status, 0);
        if (p.own_command_line) {
            EXPECT_EQ(h.out, "");
            EXPECT_NE(h.err.find("KELPO Ver2.00"), std::string::npos);
        } else {
            EXPECT_EQ(h.out, help.out);
            EXPECT_EQ(h.err, "");
        }

        ToolRun version = run_program(p, {"--version"});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, name + " " KELPO_VERSION "\n");
        EXPECT_EQ(version.err, "");

        ToolRun unknown = run_program(p, {"--bogus", "song.mdx"});
        EXPECT_EQ(unknown.status, 1);
        EXPECT_EQ(unknown.out, "");
        EXPECT_EQ(unknown.err, p.own_command_line ? "--bogus\nKELPO:InFile not fond!!\n"
                                                  : name + ": unknown option '--bogus'\n" + try_line);

        if (p.value_option != nullptr) {
            ToolRun missing = run_program(p, {"song.mdx", p.value_option});
            EXPECT_EQ(missing.status, 1);
            EXPECT_EQ(missing.out, "");
            EXPECT_EQ(missing.err, name + ": option '" + p.value_option + "' needs a value\n" + try_line);
            ToolRun attached = run_program(p, {"song.mdx", std::string(p.value_option) + "=x"});
            EXPECT_EQ(attached.status, 1);
            EXPECT_EQ(attached.err.substr(attached.err.find('\n') + 1), try_line) << attached.err;
            ToolRun flag_value = run_program(p, {"song.mdx", "--quiet=yes"});
            EXPECT_EQ(flag_value.err, name + ": option '--quiet' takes no value\n" + try_line);
        }

        ToolRun bare = run_program(p, {});
        EXPECT_EQ(bare.status, 1);
        EXPECT_EQ(bare.out, "");
        if (!p.own_command_line) {
            // The synopsis of the help and the Try line.
            EXPECT_EQ(bare.err.rfind(help.out.substr(0, help.out.find('\n') + 1), 0), 0u) << bare.err;
            EXPECT_EQ(bare.err.substr(bare.err.rfind('\n', bare.err.size() - 2) + 1), try_line) << bare.err;
        }
    }
}

// -q leaves only errors and warnings (the example song has none); -o, and
// --output where there is one, in each of its spellings, name the output.
TEST_F(Programs, QuietAndOutputAlike) {
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        // As the row has it, then "--output OUT" and "--output=OUT" for its "-o OUT".
        std::vector<std::vector<std::string>> spellings{p.run};
        if (p.output_option) {
            for (const char* spelling : {"--output", "--output="}) {
                std::vector<std::string> args;
                for (std::size_t i = 0; i < p.run.size(); ++i) {
                    if (p.run[i] != "-o") {
                        args.push_back(p.run[i]);
                    } else if (spelling[8] == '=') {
                        args.push_back(std::string(spelling) + p.run[++i]);
                    } else {
                        args.push_back(spelling);
                    }
                }
                spellings.push_back(args);
            }
        }
        for (std::size_t k = 0; k < spellings.size(); ++k) {
            std::vector<std::string> args = spellings[k];
            const std::string out = "out-" + std::to_string(k);
            for (std::string& a : args) {
                if (std::size_t at = a.find("OUT"); at != std::string::npos) a.replace(at, 3, out);
            }
            SCOPED_TRACE(args.back());
            fs::remove_all(dir / out);
            // kelpo-render is quiet about the conversion unless -v asks.
            std::vector<std::string> loud_args = args;
            if (p.name == std::string("kelpo-render")) loud_args.insert(loud_args.begin(), "-v");
            ToolRun loud = run_program(p, loud_args);
            EXPECT_EQ(loud.status, 0) << loud.err;
            args.insert(args.begin(), "-q");
            fs::remove_all(dir / out);
            ToolRun quiet = run_program(p, args);
            EXPECT_EQ(quiet.status, 0) << quiet.err;
            EXPECT_EQ(quiet.err, "");
            if (p.name != std::string("kelpo-dump")) {
                EXPECT_TRUE(fs::exists(dir / out)) << out;
                EXPECT_NE(loud.err, "") << "progress lines without -q";
            }
        }
    }
}

}  // namespace
}  // namespace kelpo::test

// The option scanner and help printer that kelpo-dump, kelpo-batch and
// kelpo-render share, on a program of their kind: every spelling of an
// option and its value, and each usage error's message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "programs/options.h"

namespace kelpo {
namespace {

// Ids count up from kFirstOwnOption, and the expected strings below spell them as numbers: 16 for
// kJobs, 17 for kForce. Reordering or inserting here changes those strings.
enum { kJobs = kFirstOwnOption, kForce, kMaxSeconds };

// Row order is the order of the help text. A null short name leaves the option with its long form
// only, and a null value label marks an option that takes no value, which is why "--force=yes" is
// refused.
constexpr Option kTestOptions[] = {
    {kOutput, "-o", "--output", "DIR", "write under DIR"},
    {kJobs, "-j", "--jobs", "N", "N at once\nand a second line"},
    {kForce, "-f", "--force", nullptr, "replace"},
    {kMaxSeconds, nullptr, "--max-seconds-of-the-song-at-most", "SECONDS", "a label too wide for the column"},
    kQuietOption,
    kHelpOption,
    kVersionOption,
};

// The newline in the usage string starts a second usage form, which the printers indent by seven
// spaces to line up after "Usage: ".
constexpr Program kTest{"kelpo-test", "kelpo-test [options] PATH...\nkelpo-test --other", "Tests.\n", kTestOptions,
                        "Exit status: 0.\n", "kelpo-test 1\n"};

// What the scanner made of a command line: "id=value" for options, the
// operands as they are, then the log.
std::string scanned(std::vector<const char*> args, int* status = nullptr) {
    // The program name takes the place of argv[0], so the cases hold only what a user types after
    // it.
    args.insert(args.begin(), "kelpo-test");
    Process process;
    std::vector<Argument> arguments;
    // A result of -1 means the command line was accepted and the program may go on; a usage error
    // gives 1, the exit status.
    int result = scan_command_line(kTest, static_cast<int>(args.size()), args.data(), process, arguments);
    if (status != nullptr) *status = result;
    std::string text;
    for (const Argument& a : arguments) {
        if (!text.empty()) text += " ";
        // A null value prints as "-" and an empty one as nothing, so "--force" gives "17=-" while
        // "--jobs=" gives "16=".
        text += a.id == kOperand ? std::string(a.text) : std::to_string(a.id) + "=" + (a.value ? a.value : "-");
    }
    const ByteBuffer& log = process.log.text.pending;
    // The separator appears only when something was logged, so a case that expects plain text also
    // checks that the log stayed empty.
    return text + (log.empty() ? "" : " | " + std::string(log.begin(), log.end()));
}

TEST(OptionScanner, EverySpellingOfAnOptionAndItsValue) {
    const struct {
        std::vector<const char*> args;
        const char* scanned;
    } cases[] = {
        {{"-j", "8", "songs"}, "16=8 songs"},
        {{"-j8", "songs"}, "16=8 songs"},
        {{"--jobs", "8"}, "16=8"},
        {{"--jobs=8"}, "16=8"},
        {{"--jobs="}, "16="},
        {{"--output", "-"}, "4=-"},                   // a value may start with "-"
        {{"-o", "--force"}, "4=--force"},
        {{"-f", "-q", "--quiet", "--force"}, "17=- 3=- 3=- 17=-"},
        {{"-", "a", "--", "-f", "--", "--jobs=1"}, "- a -f -- --jobs=1"},   // "--" once, then operands
        {{}, ""},
    };
    for (const auto& c : cases) {
        int status = 0;
        EXPECT_EQ(scanned(c.args, &status), c.scanned);
        EXPECT_EQ(status, -1);
    }
}

// Scanning stops with status 1 and a message that quotes the argument as typed, control bytes
// spelled out: the escape byte in the last case must come out as the four characters \x1B.
TEST(OptionScanner, UsageErrorsSayWhatAndWhereToLook) {
    const struct {
        std::vector<const char*> args;
        const char* message;
    } cases[] = {
        {{"--bogus", "a"}, "kelpo-test: unknown option '--bogus'"},
        {{"-x"}, "kelpo-test: unknown option '-x'"},
        {{"-fq"}, "kelpo-test: unknown option '-fq'"},        // letters are not bundled
        {{"--jo", "8"}, "kelpo-test: unknown option '--jo'"},  // nor long names shortened
        {{"a", "-j"}, "kelpo-test: option '-j' needs a value"},
        {{"--output"}, "kelpo-test: option '--output' needs a value"},
        {{"--force=yes"}, "kelpo-test: option '--force' takes no value"},
        {{"--\x1B[2J"}, "kelpo-test: unknown option '--\\x1B[2J'"},
    };
    for (const auto& c : cases) {
        int status = 0;
        const std::string got = scanned(c.args, &status);
        EXPECT_EQ(status, 1) << c.message;
        // Cutting just past the separator drops whatever was scanned before the error, such as the
        // operand in "a -j", and leaves the message and its hint.
        EXPECT_EQ(got.substr(got.find(" | ") + 3), std::string(c.message) + "\nTry 'kelpo-test --help'.\n");
    }
    Process process;
    EXPECT_EQ(usage_error(kTest, process, "-j takes 1 to 32"), 1);
    EXPECT_EQ(std::string(process.log.text.pending.begin(), process.log.text.pending.end()),
              "kelpo-test: -j takes 1 to 32\nTry 'kelpo-test --help'.\n");
    // A second Process starts with an empty log; the first still holds the message checked above.
    Process bare;
    EXPECT_EQ(short_usage(kTest, bare), 1);
    EXPECT_EQ(std::string(bare.log.text.pending.begin(), bare.log.text.pending.end()),
              "Usage: kelpo-test [options] PATH...\n       kelpo-test --other\nTry 'kelpo-test --help'.\n");
}

TEST(OptionScanner, HelpListsTheOptionsInTwoColumns) {
    // Descriptions start after 24 characters: "-o DIR, --output DIR" takes 20, with two spaces on
    // either side. Continuation lines are indented to the same column, and a label too wide for it
    // gets a line of its own.
    EXPECT_EQ(help_text(kTest),
              "Usage: kelpo-test [options] PATH...\n"
              "       kelpo-test --other\n"
              "Tests.\n"
              "\n"
              "  -o DIR, --output DIR  write under DIR\n"
              "  -j N, --jobs N        N at once\n"
              "                        and a second line\n"
              "  -f, --force           replace\n"
              "  --max-seconds-of-the-song-at-most SECONDS\n"
              "                        a label too wide for the column\n"
              "  -q, --quiet           no progress lines: only errors and warnings\n"
              "  -h, --help            print this help on standard output\n"
              "  --version             print the version on standard output\n"
              "\n"
              "Exit status: 0.\n");
    // The name is the spelling the user typed with any attached value cut off, so "-j8" gives "-j"
    // and "--jobs=8" gives "--jobs", though all three share one id.
    Argument attached{kJobs, "-j8", "8"}, long_form{kJobs, "--jobs=8", "8"}, separate{kJobs, "--jobs", "8"};
    EXPECT_EQ(option_name(attached), "-j");
    EXPECT_EQ(option_name(long_form), "--jobs");
    EXPECT_EQ(option_name(separate), "--jobs");
}

}  // namespace
}  // namespace kelpo

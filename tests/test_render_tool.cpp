// End-to-end: the built kelpo-render with real command lines, files and
// pipes, and the tool beside it where both must stop alike. KELPO_RENDER
// names another build of it (with KELPO_LAUNCHER, say wine), and
// KELPO_REFERENCE_RENDER the native one whose WAV bytes it must match.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "assembler.h"
#include "songs.h"
#include "tool_runner.h"

namespace kelpo::test {
namespace {

namespace fs = std::filesystem;

const char* env_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

bool launched() { return std::getenv("KELPO_RENDER") != nullptr && *std::getenv("KELPO_RENDER") != '\0'; }

std::uint32_t le32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}

class Render : public ::testing::Test {
protected:
    void SetUp() override { dir_ = fresh_test_dir("kelpo_render_"); }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    ToolRun program(const char* tool, std::vector<std::string> args, bool launcher) const {
        ToolRun r;
        r.tool = tool;
        r.use_launcher = launcher;
        r.args = std::move(args);
        r.cwd = dir_.string();
        return r;
    }
    ToolRun render(std::vector<std::string> args) const {
        return program(env_or("KELPO_RENDER", KELPO_RENDER_BUILT), std::move(args), launched());
    }
    ToolRun kelpo(std::vector<std::string> args) const { return program(KELPO_TOOL_BUILT, std::move(args), false); }

    void song(const std::string& name, const std::string& source) const {
        std::vector<std::uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(mdxasm::assemble(source, bytes, error)) << error;
        write_file(path(name), std::string(bytes.begin(), bytes.end()));
    }
    // The example's bank and MIDI file, as kelpo writes them, beside it.
    void example_pair() const {
        fs::copy_file(KELPO_EXAMPLE_SONG, path("demo.mdx"));
        ToolRun k = kelpo({"-midi", "-", "demo.mdx", "-o", "demo.fxb"});
        k.stdout_path = path("demo.mid");
        run(k);
        ASSERT_EQ(k.status, 0);
    }

    fs::path dir_;
};

// A 16-bit stereo PCM file at the asked rate, whose length the header gives.
void expect_wav(const std::string& bytes, std::uint32_t rate) {
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(bytes.compare(0, 4, "RIFF"), 0);
    EXPECT_EQ(bytes.compare(8, 8, "WAVEfmt "), 0);
    EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(le32(bytes, 24), rate);
    EXPECT_EQ(le32(bytes, 40), bytes.size() - 44);
    EXPECT_EQ(bytes[22], 2);
    EXPECT_EQ(bytes[34], 16);
}

TEST_F(Render, TheExampleToAFileAndToStandardOutput) {
    example_pair();
    ToolRun r = render({"-v", "demo.mdx", "-o", "demo.wav"});
    run(r);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string wav = read_file(path("demo.wav"));
    expect_wav(wav, 48000);
    // The tool's own messages for the song, then the line of what was written.
    ToolRun k = kelpo({"demo.mdx", "-o", "k.fxb"});
    run(k);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", static_cast<double>((wav.size() - 44) / 4) / 48000);
    EXPECT_EQ(r.err, k.err + "kelpo-render: demo.wav, " + seconds + " s at 48000 Hz\n");
    // Quiet, to standard output (not a terminal): the same bytes, nothing on standard error.
    ToolRun q = render({"-q", "demo.mdx"});
    q.stdout_path = path("out.wav");
    run(q);
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.err, "");
    EXPECT_EQ(read_file(path("out.wav")), wav);
    // From standard input.
    ToolRun p = render({"-q", "-o", "piped.wav"});
    p.stdin_kind = Stdin::Pipe;
    p.stdin_path = path("demo.mdx");
    run(p);
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(read_file(path("piped.wav")), wav);
    // The bank and MIDI file sound as the song does.
    ToolRun pair = render({"-q", "--bank", "demo.fxb", "--midi", "demo.mid", "-o", "pair.wav"});
    run(pair);
    EXPECT_EQ(pair.status, 0) << pair.err;
    EXPECT_EQ(read_file(path("pair.wav")), wav);
}

// With KELPO_REFERENCE_RENDER set (the native build, when this suite runs
// another build under a launcher), every file is its bytes exactly.
TEST_F(Render, TheSameBytesAsTheReferenceBuild) {
    const char* reference = std::getenv("KELPO_REFERENCE_RENDER");
    if (reference == nullptr || *reference == '\0') GTEST_SKIP() << "KELPO_REFERENCE_RENDER is not set";
    example_pair();
    song("two.mdx", kTwoVoices);
    const std::vector<std::vector<std::string>> cases = {
        {"demo.mdx"},
        {"--rate", "44100", "demo.mdx"},
        {"--channels", "b,H", "demo.mdx"},
        {"--max-seconds", "3", "demo.mdx"},
        {"--bank", "demo.fxb", "--midi", "demo.mid"},
        {"two.mdx"},
    };
    for (const auto& args : cases) {
        auto with_out = args;
        with_out.insert(with_out.end(), {"-q", "-o", "a.wav"});
        ToolRun a = render(with_out);
        run(a);
        with_out.back() = "b.wav";
        ToolRun b = program(reference, with_out, false);
        run(b);
        EXPECT_EQ(a.status, 0) << args[0] << ": " << a.err;
        EXPECT_EQ(b.status, 0) << args[0] << ": " << b.err;
        EXPECT_TRUE(read_file(path("a.wav")) == read_file(path("b.wav"))) << args[0] << " " << args.back();
    }
}

TEST_F(Render, OptionsShapeTheFile) {
    example_pair();
    ToolRun full = render({"-q", "demo.mdx", "-o", "full.wav"});
    run(full);
    const std::string wav = read_file(path("full.wav"));
    // 44,100 Hz: the same length in seconds, within a frame.
    ToolRun slow = render({"-q", "--rate", "44100", "demo.mdx", "-o", "slow.wav"});
    run(slow);
    ASSERT_EQ(slow.status, 0);
    const std::string wav441 = read_file(path("slow.wav"));
    expect_wav(wav441, 44100);
    EXPECT_NEAR(static_cast<double>(wav441.size() - 44) / 4 / 44100, static_cast<double>(wav.size() - 44) / 4 / 48000,
                1.0 / 44100);
    // A cap shorter than the song: exactly that long, one warning.
    ToolRun capped = render({"--max-seconds", "2", "demo.mdx", "-o", "capped.wav"});
    run(capped);
    EXPECT_EQ(capped.status, 0);
    EXPECT_EQ(read_file(path("capped.wav")).size(), 44u + 2u * 48000 * 4);
    EXPECT_NE(capped.err.find("kelpo-render: the song is longer than 2 s; the WAV ends there.\n"), std::string::npos)
        << capped.err;
    // Channels: a channel with no notes is silence; B alone differs from all.
    ToolRun silent = render({"-q", "--channels", "D", "demo.mdx", "-o", "d.wav"});
    run(silent);
    EXPECT_EQ(silent.err, "kelpo-render: channel D has no notes.\n");
    const std::string d = read_file(path("d.wav"));
    ASSERT_GT(d.size(), 44u);
    EXPECT_EQ(d.find_first_not_of('\0', 44), std::string::npos);
    ToolRun b = render({"-q", "--channels", "B", "demo.mdx", "-o", "b.wav"});
    run(b);
    const std::string bwav = read_file(path("b.wav"));
    EXPECT_NE(bwav.find_first_not_of('\0', 44), std::string::npos);
    EXPECT_NE(bwav, wav);
    ToolRun all = render({"-q", "--channels", "A,B,C,D,E,F,G,H", "demo.mdx", "-o", "all.wav"});
    run(all);
    EXPECT_EQ(read_file(path("all.wav")), wav);
}

// A channel whose every note plays at controller 7 = 0 renders as silence,
// and says so in one line; the WAV asked for is still written, exit 0.
TEST_F(Render, ChannelsSilentThroughoutAreNamed) {
    song("quiet.mdx", "track\n n c4 24\ntrack\n v 5 n d4 24 n e4 24\n");
    const std::string line = "kelpo-render: channel B is silent throughout: its 2 notes play at volume 0 (controller 7 = 0).\n";
    const struct {
        std::vector<std::string> channels;
        std::string err;
        bool all_zero;
    } cases[] = {
        {{"--channels", "B"}, line, true},
        {{}, line, false},
        {{"--channels", "a,b"}, line, false},
        {{"--channels", "A"}, "", false},
        {{"--channels", "BC"}, line + "kelpo-render: channel C has no notes.\n", true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-q", "quiet.mdx", "-o", "quiet.wav"};
        args.insert(args.begin(), c.channels.begin(), c.channels.end());
        SCOPED_TRACE(args[1]);
        ToolRun r = render(args);
        run(r);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        const std::string wav = read_file(path("quiet.wav"));
        expect_wav(wav, 48000);
        EXPECT_EQ(wav.find_first_not_of('\0', 44) == std::string::npos, c.all_zero);
    }
}

TEST_F(Render, BadInputStopsAsTheToolDoesAndWritesNothing) {
    fs::copy_file(KELPO_EXAMPLE_SONG, path("demo.mdx"));
    write_file(path("old.wav"), "earlier");
    write_file(path("junk.mdx"), std::string(300, 'x'));
    write_file(path("text.mid"), "hello, this is not MIDI");
    write_file(path("short.fxb"), std::string(100, '\0'));
    struct Case {
        std::vector<std::string> args;
        std::string err;   // empty: the tool's own stderr for the same song
        std::vector<std::string> tool_args;
        bool bytes_only = false;   // a name only a command line of bytes carries (not Windows' UTF-16)
    };
    const Case cases[] = {
        {{"missing.mdx", "-o", "old.wav"}, "", {"missing.mdx", "-o", "k.fxb"}},
        {{"junk.mdx", "-o", "old.wav"}, "", {"junk.mdx", "-o", "k.fxb"}},
        {{"-q", "junk.mdx", "-o", "old.wav"}, "", {"-q", "junk.mdx", "-o", "k.fxb"}},
        {{"--bank", "short.fxb", "--midi", "text.mid", "-o", "old.wav"},
         "kelpo-render: short.fxb is not a bank file of the plug-in (9,248 bytes: CcnK, FBCh, ZEPH, 128 programs).\n", {}},
        {{"--bank", "missing.fxb", "--midi", "text.mid", "-o", "old.wav"}, "kelpo-render: missing.fxb does not open.\n", {}},
        // Names shown as the reports show them, as the tool shows the song's.
        {{"--bank", "x\x1B]0;PWNED\x07\r\n\xFF\xE2\x80\xAE.fxb", "--midi", "text.mid", "-o", "old.wav"},
         "kelpo-render: x\\x1B]0;PWNED\\x07\\x0D\\x0A\\xFF\\u202E.fxb does not open.\n", {}, true},
        {{"x\x1B[2J\a\r\n\xC0\xE2\x80\xAE.mdx", "-o", "old.wav"}, "", {"x\x1B[2J\a\r\n\xC0\xE2\x80\xAE.mdx", "-o", "k.fxb"},
         true},
        {{"--bank", "x\x1B]0;PWNED\x07\r\n\xE2\x80\xAE.fxb", "--midi", "text.mid", "-o", "old.wav"},
         "kelpo-render: x\\x1B]0;PWNED\\x07\\x0D\\x0A\\u202E.fxb does not open.\n", {}},
    };
    for (const Case& c : cases) {
        if (c.bytes_only && !native()) continue;
        ToolRun r = render(c.args);
        run(r);
        EXPECT_EQ(r.status, 1) << c.args[0];
        std::string want = c.err;
        if (!c.tool_args.empty()) {
            ToolRun k = kelpo(c.tool_args);
            run(k);
            EXPECT_EQ(k.status, 1);
            want = k.err;
        }
        EXPECT_EQ(r.err, want) << c.args[0];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_file(path("old.wav")), "earlier") << c.args[0];
    }
    // A MIDI file that is not one, beside a good bank.
    ToolRun k = kelpo({"demo.mdx", "-o", "demo.fxb"});
    run(k);
    ToolRun r = render({"--bank", "demo.fxb", "--midi", "text.mid", "-o", "old.wav"});
    run(r);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kelpo-render: text.mid is not a Standard MIDI File: no MThd header at its start.\n");
    EXPECT_EQ(read_file(path("old.wav")), "earlier");
    // No temporary file left behind by any of them.
    for (const auto& entry : fs::directory_iterator(dir_)) {
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

TEST_F(Render, CommandLineMistakes) {
    const struct { std::vector<std::string> args; const char* first_line; } cases[] = {
        {{"--rate", "96000", "x.mdx"}, "kelpo-render: --rate takes 48000 or 44100, not 96000\n"},
        {{"--max-seconds", "0", "x.mdx"}, "kelpo-render: --max-seconds takes a whole number from 1 to 3600, not 0\n"},
        {{"--max-seconds", "3601", "x.mdx"}, "kelpo-render: --max-seconds takes a whole number from 1 to 3600, not 3601\n"},
        {{"--channels", "A,I"}, "kelpo-render: --channels takes channel letters A to H, as in A,C,H, not A,I\n"},
        {{"--channels", "A,"}, "kelpo-render: --channels takes channel letters A to H, as in A,C,H, not A,\n"},
        {{"--bank", "b.fxb"}, "kelpo-render: --bank and --midi go together\n"},
        {{"a.mdx", "--bank", "b.fxb", "--midi", "m.mid"}, "kelpo-render: a song or a bank and MIDI file, not both: a.mdx\n"},
        {{"a.mdx", "b.mdx"}, "kelpo-render: one song at a time: a.mdx and b.mdx\n"},
        {{"--loud"}, "kelpo-render: unknown option '--loud'\n"},
        {{"--loud\x1B[2J\xE2\x80\xAE"}, "kelpo-render: unknown option '--loud\\x1B[2J\\u202E'\n"},
        {{"-o"}, "kelpo-render: option '-o' needs a value\n"},
        {{"--rate=1", "x.mdx"}, "kelpo-render: --rate takes 48000 or 44100, not 1\n"},
    };
    for (const auto& c : cases) {
        ToolRun r = render(c.args);
        run(r);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.first_line);
        EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), "Try 'kelpo-render --help'.\n");
        EXPECT_EQ(r.out, "");
    }
    for (const char* option : {"-h", "--help"}) {
        ToolRun help = render({option});
        run(help);
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind("Usage: kelpo-render", 0), 0u);
        EXPECT_EQ(help.err, "");
    }
    ToolRun version = render({"--version"});
    run(version);
    EXPECT_EQ(version.out, "kelpo-render " KELPO_VERSION "\n");
    ToolRun bare = render({});
    run(bare);
    EXPECT_EQ(bare.status, 1);
    EXPECT_EQ(bare.err.rfind("Usage: kelpo-render", 0), 0u);
}

// The WAV never goes over an input of the run: the song however it is named
// (a link to it, the song on standard input, standard output opened on it),
// the bank or the MIDI file; a mode-0444 song as well (root could replace
// it). One line, status 1, and every input as it was.
TEST_F(Render, TheWavIsNeverWrittenOverAnInput) {
    if (!native()) GTEST_SKIP() << "descriptors and links are tested on the native build";
    example_pair();
    fs::create_symlink("demo.mdx", path("link.mdx"));
    write_file(path("locked.mdx"), read_file(path("demo.mdx")));
    chmod(path("locked.mdx").c_str(), 0444);
    const std::string tool = env_or("KELPO_RENDER", KELPO_RENDER_BUILT);
    struct Case {
        const char* script;
        const char* input;   // as the message names it
    };
    const Case cases[] = {
        {"exec \"$0\" demo.mdx -o demo.mdx", "demo.mdx"},
        {"exec \"$0\" demo.mdx -o link.mdx", "demo.mdx"},
        {"exec \"$0\" link.mdx -o ./demo.mdx", "link.mdx"},
        {"exec \"$0\" locked.mdx -o locked.mdx", "locked.mdx"},
        {"exec \"$0\" -o demo.mdx < demo.mdx", "standard input"},
        {"exec \"$0\" demo.mdx 1<>demo.mdx", "demo.mdx"},
        {"exec \"$0\" -o - demo.mdx 1<>demo.mdx", "demo.mdx"},
        {"exec \"$0\" --bank demo.fxb --midi demo.mid -o demo.fxb", "demo.fxb"},
        {"exec \"$0\" --bank demo.fxb --midi demo.mid -o demo.mid", "demo.mid"},
    };
    const std::string song = read_file(path("demo.mdx")), bank = read_file(path("demo.fxb")),
                      midi = read_file(path("demo.mid"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ToolRun r = program("/bin/sh", {"-c", c.script, tool}, false);
        run(r);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("kelpo-render: the output is ") + c.input +
                             ", an input of the run: not written over it. Name another output (-o song.wav).\n");
        EXPECT_TRUE(read_file(path("demo.mdx")) == song);
        EXPECT_TRUE(read_file(path("locked.mdx")) == song);
        EXPECT_TRUE(read_file(path("demo.fxb")) == bank);
        EXPECT_TRUE(read_file(path("demo.mid")) == midi);
    }
}

// Standard output as the target: "-" and /dev/stdout (into a pipe) take the
// WAV; a closed standard output fails with the write error; a device node
// named by the user is written in place and stays a device.
TEST_F(Render, TheWavGoesToStandardOutputAndDevicesAsTheyAre) {
    if (!native()) GTEST_SKIP() << "descriptors are tested on the native build";
    fs::copy_file(KELPO_EXAMPLE_SONG, path("demo.mdx"));
    const std::string tool = env_or("KELPO_RENDER", KELPO_RENDER_BUILT);
    ToolRun reference = render({"-q", "demo.mdx", "-o", "reference.wav"});
    run(reference);
    ASSERT_EQ(reference.status, 0);
    const std::string wav = read_file(path("reference.wav"));
    const bool device = mknod(path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    struct Case {
        const char* script;
        int status;
        const char* err;
        const char* file;   // where the WAV lands; null: nowhere
    };
    const Case cases[] = {
        {"exec \"$0\" -q demo.mdx -o - > dash.wav", 0, "", "dash.wav"},
        {"\"$0\" -q demo.mdx -o /dev/stdout | cat > piped.wav", 0, "", "piped.wav"},
        {"exec \"$0\" -q demo.mdx >&-", 1, "kelpo-render: standard output could not be written.\n", nullptr},
        {"exec \"$0\" -q demo.mdx -o - >&-", 1, "kelpo-render: standard output could not be written.\n", nullptr},
        {"exec \"$0\" -q demo.mdx -o null", 0, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        if (!device && std::strstr(c.script, "null") != nullptr) continue;
        ToolRun r = program("/bin/sh", {"-c", c.script, tool}, false);
        run(r);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        if (c.file != nullptr) {
            // Into a pipe the header keeps the length it had at the start
            // (none can be sought back to): the samples are the same.
            const std::string got = read_file(path(c.file));
            EXPECT_EQ(got.compare(0, 4, "RIFF"), 0) << c.file;
            EXPECT_TRUE(got.size() == wav.size() && got.compare(44, std::string::npos, wav, 44) == 0) << c.file;
        }
    }
    if (device) {
        struct stat info;
        ASSERT_EQ(lstat(path("null").c_str(), &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode));
    }
}

TEST_F(Render, NoTerminalForTheSongOrTheWav) {
    if (!native()) GTEST_SKIP() << "terminals are tested on the native build";
    fs::copy_file(KELPO_EXAMPLE_SONG, path("demo.mdx"));
    ToolRun out = render({"demo.mdx"});
    out.stdout_terminal = true;
    run(out);
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.err,
              "kelpo-render: WAV data not written to a terminal. Name a file (-o song.wav), or redirect standard "
              "output (> song.wav).\n");
    EXPECT_EQ(out.terminal, "");
    ToolRun in = render({"-o", "x.wav"});
    in.stdin_terminal = true;
    run(in);
    EXPECT_EQ(in.status, 1);
    EXPECT_EQ(in.err, "kelpo-render: song not read from a terminal. Name the MDX file, or redirect standard input (< song.mdx).\n");
    EXPECT_FALSE(fs::exists(path("x.wav")));
}

TEST_F(Render, ClosedStandardStreamsAreNoPlaceForTheWav) {
    if (!native()) GTEST_SKIP() << "descriptors are tested on the native build";
    fs::copy_file(KELPO_EXAMPLE_SONG, path("demo.mdx"));
    ToolRun reference = render({"-q", "demo.mdx", "-o", "reference.wav"});
    run(reference);
    // Standard error closed: the WAV must not take descriptor 2 and get the
    // progress lines written into it. Standard input and output closed as well.
    ToolRun r = program("/bin/sh", {"-c", std::string("exec 0<&- 1>&- 2>&-; exec '") + KELPO_RENDER_BUILT + "' demo.mdx -o x.wav"},
                        false);
    run(r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(path("x.wav")), read_file(path("reference.wav")));
}

}  // namespace
}  // namespace kelpo::test

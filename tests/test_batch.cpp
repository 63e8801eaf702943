// kelpo-batch end to end: a tree of songs (the example, assembled songs
// with warnings, damaged ones, names in any case and any script) converted
// with every output compared to what kelpo (and kelpo-dump) write for the
// same song run in its folder; the report checked against its schema by
// python3-jsonschema; runs that must change nothing; a collection of 20,000
// songs under a low open-file limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "assembler.h"
#include "songs.h"
#include "tool_runner.h"

namespace kelpo::test {
namespace {

namespace fs = std::filesystem;

std::string batch_path() {
    const char* tool = std::getenv("KELPO_BATCH");
    return tool != nullptr && *tool != '\0' ? tool : KELPO_BATCH_TOOL;
}

ToolRun batch(std::vector<std::string> args, const fs::path& cwd) {
    ToolRun r;
    r.tool = batch_path();
    r.args = std::move(args);
    r.cwd = cwd.string();
    run(r);
    return r;
}

std::string assemble(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!mdxasm::assemble(text, bytes, error)) throw std::runtime_error(error);
    return std::string(bytes.begin(), bytes.end());
}

// Songs with each warning the summary lists.
const char* const kOverwrites = "track\n @1 n c4 24\nvoice 1\n con 1\nvoice 129\n con 2\n";
const char* const kSounding = "track\n @1 n c4 1 tie n e4 4\nvoice 1\n con 3\n";
const char* const kRunaway = "track\n [ 255 [ 255 [ 255 r 1 ] ] ]\n";
// Channel A at volume 5 throughout, B at volume 9 halved by a pan for one of its two notes.
const char* const kQuiet = "track\n v 5 n c4 24\ntrack\n v 9 pan 1 n e4 24 pan 3 n e4 24\n";

struct TreeSong {
    std::string path;      // below the tree
    std::string bytes;
    bool converts;
    std::string warning;   // in the summary's line for it; empty: none
};

std::vector<TreeSong> tree_songs() {
    return {
        {"demo.mdx", read_file(KELPO_EXAMPLE_SONG), true, ""},
        {"Album One/Overwrites.MDX", assemble(kOverwrites), true, "1 voice slot overwritten"},
        {"Album One/sub/deep/Sounding.Mdx", assemble(kSounding), true, "1 note left sounding"},
        {"Album One/runaway.mdx", assemble(kRunaway), true, "1 channel cut"},
        {"Album One/quiet.mdx", assemble(kQuiet), true, "silent channel A, notes at volume 0 on channel B"},
        {"Album One/simple.mdx", assemble(kSimple), true, ""},
        {"Album One/no header.mdx", "not a song at all", false, ""},
        {"Damaged/damaged_1.mdx", read_file(std::string(KELPO_SOURCE_DIR) + "/fuzz/corpus/damaged_1.mdx"), true, ""},
        {"Damaged/damaged_7.mdx", read_file(std::string(KELPO_SOURCE_DIR) + "/fuzz/corpus/damaged_7.mdx"), false, ""},
        {"Damaged/empty.mdx", "", false, ""},
        {"\xE6\x9B\xB2/\xE3\x82\xA6\xE3\x82\xBF.mdx", assemble(kNoVoices), true, ""},   // 曲/ウタ.mdx
    };
}

// Everything below `dir`: path, bytes and modification time, to tell that
// a run changed nothing.
struct FileState {
    std::string bytes;
    long long mtime_ns = 0;
    bool operator==(const FileState&) const = default;
};

std::map<std::string, FileState> snapshot(const fs::path& dir) {
    std::map<std::string, FileState> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        struct stat info;
        stat(entry.path().c_str(), &info);
        files[fs::relative(entry.path(), dir).string()] = {read_file(entry.path().string()),
                                                           info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec};
    }
    return files;
}

// What kelpo writes for a song in its own folder: bank and MIDI.
struct Expected {
    int status = -1;
    std::string bank, midi;
};

Expected kelpo_outputs(const fs::path& song, const fs::path& scratch) {
    ToolRun r;
    r.args = {"-midi", "-", song.filename().string(), "-o", (scratch / "expected.fxb").string()};
    r.cwd = song.parent_path().string();
    r.stdout_path = (scratch / "expected.mid").string();
    run(r);
    Expected e{r.status, read_file((scratch / "expected.fxb").string()), read_file((scratch / "expected.mid").string())};
    fs::remove(scratch / "expected.fxb");
    fs::remove(scratch / "expected.mid");
    return e;
}

std::string dump_output(const fs::path& song, const char* report) {
    ToolRun r;
    r.tool = KELPO_DUMP_TOOL;
    r.use_launcher = false;
    r.args = {report, song.filename().string()};
    r.cwd = song.parent_path().string();
    run(r);
    return r.out;
}

class BatchTest : public ::testing::Test {
protected:
    fs::path dir = fresh_test_dir("kelpo_batch_");
    fs::path tree = dir / "tree";
    void SetUp() override {
        for (const TreeSong& s : tree_songs()) {
            fs::create_directories((tree / s.path).parent_path());
            write_file((tree / s.path).string(), s.bytes);
        }
        write_file((tree / "Album One" / "notes.txt").string(), "not a song");
    }
    void TearDown() override { fs::remove_all(dir); }

    // Every song's outputs under `out` equal kelpo's; the songs that do not
    // convert have none.
    void expect_kelpo_outputs(const fs::path& out, bool midi = true) {
        for (const TreeSong& s : tree_songs()) {
            SCOPED_TRACE(s.path);
            if (!fs::exists(tree / s.path)) continue;   // taken out by the test
            fs::path base = out / fs::path(s.path).parent_path() / fs::path(s.path).stem();
            Expected e = kelpo_outputs(tree / s.path, dir);
            EXPECT_EQ(e.status == 0, s.converts);
            EXPECT_EQ(fs::exists(base.string() + ".fxb"), s.converts);
            if (!s.converts) continue;
            EXPECT_TRUE(read_file(base.string() + ".fxb") == e.bank) << "bank differs";
            if (midi) {
                EXPECT_TRUE(read_file(base.string() + ".mid") == e.midi) << "MIDI differs";
            } else {
                EXPECT_FALSE(fs::exists(base.string() + ".mid"));
            }
        }
    }
};

TEST_F(BatchTest, ATreeGivesKelposOutputsAndItsFailuresAndWarnings) {
    ToolRun r = batch({"-o", "out", "tree", "--report", "report.json"}, dir);
    EXPECT_EQ(r.status, 2) << r.err;
    expect_kelpo_outputs(dir / "out");
    // Each failure named once as it happens, in the tree's order, with why.
    EXPECT_NE(r.err.find("kelpo-batch: tree/Album One/no header.mdx: no MDX header (KELPO:no header!!)\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("kelpo-batch: tree/Damaged/damaged_7.mdx: no MDX header"), std::string::npos);
    EXPECT_NE(r.err.find("kelpo-batch: tree/Damaged/empty.mdx: no MDX header"), std::string::npos);
    EXPECT_NE(r.err.find("kelpo-batch: 11 songs: 8 converted, 3 failed, 0 up to date\n"), std::string::npos) << r.err;
    for (const TreeSong& s : tree_songs()) {
        if (s.warning.empty()) continue;
        EXPECT_NE(r.err.find("  tree/" + s.path + ": " + s.warning + "\n"), std::string::npos) << s.path << "\n"
                                                                                            << r.err;
    }
    // Nothing for the file that is not a song, and no temporary file left.
    EXPECT_FALSE(fs::exists(dir / "out" / "Album One" / "notes.fxb"));
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        EXPECT_EQ(entry.path().extension() == ".tmp", false) << entry.path();
    }

    // The report: valid against its schema (an independent validator), one
    // entry per song.
    ToolRun check;
    check.tool = KELPO_PYTHON;
    check.use_launcher = false;
    check.args = {"-c",
                  "import json, sys, jsonschema\n"
                  "report = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                  "jsonschema.Draft202012Validator.check_schema(json.load(open(sys.argv[2])))\n"
                  "jsonschema.validate(report, json.load(open(sys.argv[2])), cls=jsonschema.Draft202012Validator)\n"
                  "print(' '.join(s['status'] for s in report['songs']))\n"
                  "quiet = [s for s in report['songs'] if s['path'].endswith('quiet.mdx')][0]['warnings']\n"
                  "print(quiet['silent_notes'], quiet['silent_channels'], sorted(quiet['channel_silent_notes'].items()))\n",
                  (dir / "report.json").string(), std::string(KELPO_SOURCE_DIR) + "/docs/kelpo-batch-report.schema.json"};
    run(check);
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out, "converted converted failed converted converted converted converted converted failed failed "
                         "converted\n"
                         "2 1 [('A', {'notes': 1, 'silent': 1}), ('B', {'notes': 2, 'silent': 1})]\n");
}

TEST_F(BatchTest, ASecondRunSkipsEverythingAndChangesNothing) {
    ASSERT_EQ(batch({"-o", "out", "tree"}, dir).status, 2);
    const auto before = snapshot(dir);
    ToolRun again = batch({"-o", "out", "tree", "--report", "second.json"}, dir);
    EXPECT_EQ(again.status, 2);
    EXPECT_NE(again.err.find("11 songs: 0 converted, 3 failed, 8 up to date\n"), std::string::npos) << again.err;
    EXPECT_NE(again.err.find("up to date, every output exists (--force replaces them):\n  tree/demo.mdx\n"),
              std::string::npos);
    auto after = snapshot(dir);
    after.erase("second.json");
    EXPECT_TRUE(after == before) << "a run without --force changed files";

    // One output gone: it alone is written, the other kept and named.
    fs::remove(dir / "out" / "demo.mid");
    ToolRun partly = batch({"-o", "out", "tree/demo.mdx"}, dir);
    EXPECT_EQ(partly.status, 0) << "the song is whole again";
    EXPECT_NE(partly.err.find("kept, as it exists (--force replaces it):\n  out/demo.fxb\n"), std::string::npos)
        << partly.err;
    EXPECT_EQ(snapshot(dir / "out")["demo.fxb"], before.at("out/demo.fxb"));
    EXPECT_EQ(read_file((dir / "out" / "demo.mid").string()), before.at("out/demo.mid").bytes);

    // --force replaces them all, with the same bytes.
    write_file((dir / "out" / "demo.fxb").string(), "stale");
    EXPECT_EQ(batch({"--force", "-o", "out", "tree"}, dir).status, 2);
    expect_kelpo_outputs(dir / "out");
}

// A second run over songs all converted succeeds; a PATH with no song in
// it (a typo in a folder's name, say) fails, by name, whatever else converts.
TEST_F(BatchTest, UpToDateIsASuccessAndAnEmptyPathIsNot) {
    fs::remove_all(tree / "Damaged");
    fs::remove(tree / "Album One" / "no header.mdx");
    fs::create_directories(dir / "empty" / "sub");
    write_file((dir / "empty" / "sub" / "notes.txt").string(), "not a song");
    const struct {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"tree"}, 0, "kelpo-batch: 7 songs: 7 converted, 0 failed, 0 up to date\n"},
        {{"tree"}, 0, "kelpo-batch: 7 songs: 0 converted, 0 failed, 7 up to date\n"},
        {{"-q", "tree"}, 0, ""},
        {{"tree", "empty"}, 2, "kelpo-batch: empty: no song (*.mdx) in this folder\n"},
        {{"-q", "empty"}, 2, "kelpo-batch: empty: no song (*.mdx) in this folder\n"},
        {{"empty"}, 2, "kelpo-batch: 0 songs: 0 converted, 0 failed, 0 up to date\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        ToolRun r = batch(c.args, dir);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    expect_kelpo_outputs(tree);
}

// The progress bar redraws its line with a carriage return and an escape
// sequence: on a terminal that takes them, never on a dumb one or with -q.
TEST_F(BatchTest, AProgressBarOnlyOnATerminalThatShowsIt) {
    const struct {
        const char* term;
        bool quiet;
        bool bar;
    } cases[] = {{"xterm", false, true}, {"dumb", false, false}, {"xterm", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.term) + (c.quiet ? " -q" : ""));
        fs::remove_all(dir / "out");
        ToolRun r;
        r.tool = batch_path();
        r.use_launcher = false;
        // Two songs, one that fails: the bar is drawn at once, whatever the speed.
        r.args = {"-o", "out", "tree/demo.mdx", "tree/Album One/no header.mdx"};
        if (c.quiet) r.args.insert(r.args.begin(), "-q");
        r.cwd = dir.string();
        r.stderr_terminal = true;
        r.env = {std::string("TERM=") + c.term};
        run(r);
        EXPECT_EQ(r.status, 2) << r.terminal;
        EXPECT_EQ(r.terminal.find("\x1b[K") != std::string::npos, c.bar) << r.terminal;
        EXPECT_EQ(r.terminal.find("] 2/2 songs, 1 failed") != std::string::npos, c.bar) << r.terminal;
        EXPECT_NE(r.terminal.find("no MDX header"), std::string::npos) << "failures are shown either way";
        EXPECT_EQ(r.terminal.find("2 songs: 1 converted") != std::string::npos, !c.quiet) << r.terminal;
    }
}

TEST_F(BatchTest, BesideEachSongAndTheOptionalOutputs) {
    fs::remove_all(tree / "Damaged");
    fs::remove(tree / "Album One" / "no header.mdx");
    ToolRun r = batch({"-q", "-j", "3", "tree"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("songs:"), std::string::npos) << "-q leaves out the count line";
    EXPECT_NE(r.err.find("with warnings:"), std::string::npos) << "-q keeps the warnings";
    expect_kelpo_outputs(tree);

    fs::path other = dir / "other";
    ToolRun more = batch({"--no-midi", "--svg", "--json", "-o", other.string(), "tree/demo.mdx", "tree/Album One"}, dir);
    EXPECT_EQ(more.status, 0) << more.err;
    for (const char* song : {"demo.mdx", "Album One/simple.mdx", "Album One/sub/deep/Sounding.Mdx"}) {
        SCOPED_TRACE(song);
        fs::path source = tree / song;
        // A file named goes straight under -o; a folder's songs keep the
        // folders below it.
        fs::path base = other / (std::string(song) == "demo.mdx" ? fs::path("demo")
                                                                  : fs::path(song).lexically_relative("Album One")
                                                                        .parent_path() /
                                                                        source.stem());
        EXPECT_FALSE(fs::exists(base.string() + ".mid"));
        EXPECT_EQ(read_file(base.string() + ".fxb"), kelpo_outputs(source, dir).bank);
        EXPECT_TRUE(read_file(base.string() + ".json") == dump_output(source, "--json"));
        EXPECT_TRUE(read_file(base.string() + ".svg") == dump_output(source, "--svg"));
    }
}

TEST_F(BatchTest, ExitStatusesAndUsageErrors) {
    write_file((dir / "a-file").string(), "x");
    const struct {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{}, 1, "Usage: kelpo-batch [options] PATH...\nTry 'kelpo-batch --help'.\n"},
        {{"-q"}, 1, "kelpo-batch: no song or folder named\nTry 'kelpo-batch --help'.\n"},
        {{"--bogus", "tree"}, 1, "kelpo-batch: unknown option '--bogus'\n"},
        {{"-j", "0", "tree"}, 1, "kelpo-batch: -j takes a number of workers from 1 to 32, not '0'\n"},
        {{"-j"}, 1, "kelpo-batch: option '-j' needs a value\n"},
        {{"-o", "a-file", "tree"}, 1, "kelpo-batch: cannot make the output folder a-file: "},
        {{"--report", "no/such/folder/r.json", "tree"}, 1, "kelpo-batch: the report's folder no/such/folder does not exist\n"},
        {{"-o", "out", "missing.mdx", "tree/demo.mdx"}, 2, "kelpo-batch: missing.mdx: no such file or folder\n"},
        {{"-o", "fresh", "tree/demo.mdx"}, 0, "kelpo-batch: 1 song: 1 converted, 0 failed, 0 up to date\n"},
        {{"--version"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        ToolRun r = batch(c.args, dir);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    ToolRun version = batch({"--version"}, dir);
    EXPECT_EQ(version.out, "kelpo-batch 2.0.0\n");
    ToolRun help = batch({"--help"}, dir);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: kelpo-batch [options] PATH...\n", 0), 0u);
}

TEST_F(BatchTest, NamesAreShownSafely) {
    // Damaged songs, so that each name appears in a failure line.
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"x\x1B]0;PWNED\x07\x1B[2J.mdx", "x\\x1B]0;PWNED\\x07\\x1B[2J.mdx"},
        {"two\nlines\r.mdx", "two\\x0Alines\\x0D.mdx"},
        {"bad\xFF\xC3.mdx", "bad\\xFF\\xC3.mdx"},
        {"rtl\xE2\x80\xAE" "xdm.mdx", "rtl\\u202Exdm.mdx"},
        {"\xE6\x9B\xB2.mdx", "\xE6\x9B\xB2.mdx"},   // 曲, as it is
    };
    fs::create_directory(dir / "names");
    for (const auto& c : cases) write_file((dir / "names" / c.name).string(), "no header");
    ToolRun r = batch({"--report", "names.json", "names"}, dir);
    EXPECT_EQ(r.status, 2);
    for (const auto& c : cases) {
        EXPECT_NE(r.err.find("kelpo-batch: names/" + c.shown + ": no MDX header"), std::string::npos) << c.shown;
    }
    for (char bad : {'\x1B', '\x07', '\r'}) EXPECT_EQ(r.err.find(bad), std::string::npos);
    std::string report = read_file((dir / "names.json").string());
    EXPECT_EQ(report.find('\x1B'), std::string::npos);
    EXPECT_EQ(report.find("\xE2\x80\xAE"), std::string::npos);
}

// Started with standard error closed, the first file the program opens
// would take descriptor 2, and the failure lines printed while a worker
// writes would land in an output: songs that fail, between songs that
// convert, make that all but certain. And with 0, 1 and 2 closed alike.
TEST_F(BatchTest, ClosedStandardDescriptorsTakeNoFile) {
    const std::string good = assemble(kSimple);
    fs::create_directory(dir / "mixed");
    for (int i = 0; i < 60; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "s%02d.mdx", i);
        write_file((dir / "mixed" / name).string(), i % 2 == 0 ? good : "no header");
    }
    // Standard output closed: --help fails as every program's does, and
    // says so, rather than pass a text nobody got for printed.
    ToolRun help;
    help.tool = "/bin/sh";
    help.use_launcher = false;
    help.args = {"-c", "exec \"$0\" --help >&-", batch_path()};
    run(help);
    EXPECT_EQ(help.status, 1);
    EXPECT_EQ(help.err, "kelpo-batch: cannot write to standard output\n");
    for (const char* closing : {"2>&-", "0<&- 1>&- 2>&-"}) {
        SCOPED_TRACE(closing);
        fs::remove_all(dir / "out");
        ToolRun r;
        r.tool = "/bin/sh";
        r.use_launcher = false;
        r.args = {"-c", std::string("exec \"$0\" -j 2 -o out mixed tree ") + closing, batch_path()};
        r.cwd = dir.string();
        run(r);
        EXPECT_EQ(r.status, 2);
        expect_kelpo_outputs(dir / "out" );
        for (int i = 0; i < 60; i += 2) {
            char name[16];
            std::snprintf(name, sizeof name, "s%02d", i);
            Expected e = kelpo_outputs(dir / "mixed" / (std::string(name) + ".mdx"), dir);
            EXPECT_TRUE(read_file((dir / "out" / (std::string(name) + ".fxb")).string()) == e.bank) << name;
            EXPECT_TRUE(read_file((dir / "out" / (std::string(name) + ".mid")).string()) == e.midi) << name;
        }
    }
}

TEST_F(BatchTest, AFileSizeLimitFailsTheSongAndKeepsTheEarlierOutputs) {
    ASSERT_EQ(batch({"-o", "out", "tree/demo.mdx"}, dir).status, 0);
    const auto before = snapshot(dir / "out");
    ToolRun r;
    r.tool = "/bin/sh";
    r.use_launcher = false;
    // 8 blocks of 512 bytes: less than a bank.
    r.args = {"-c", "ulimit -f 8 && exec \"$0\" --force -o out tree/demo.mdx tree/Album\\ One/simple.mdx", batch_path()};
    r.cwd = dir.string();
    run(r);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("kelpo-batch: tree/demo.mdx: cannot write out/demo.fxb: File too large\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("2 songs: 0 converted, 2 failed"), std::string::npos) << r.err;
    EXPECT_TRUE(snapshot(dir / "out") == before) << "the earlier outputs changed, or a temporary file is left";
}

// A run stopped by a signal half-way: the outputs in place are whole, and
// no temporary file is left, whichever thread the signal finds.
TEST_F(BatchTest, ASignalLeavesWholeOutputsAndNoTemporaryFile) {
    const std::string song = assemble(kSimple);
    for (int folder = 0; folder < 8; ++folder) {
        fs::path sub = dir / "many" / ("f" + std::to_string(folder));
        fs::create_directories(sub);
        for (int i = 0; i < 1000; ++i) write_file((sub / ("s" + std::to_string(i) + ".mdx")).string(), song);
    }
    const Expected e = kelpo_outputs(dir / "many" / "f0" / "s0.mdx", dir);
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(number));
        fs::remove_all(dir / "out");
        const std::string tool = batch_path();
        pid_t pid = fork();
        if (pid == 0) {
            // A shell starts background jobs with SIGINT ignored; this one
            // is to take it.
            signal(SIGINT, SIG_DFL);
            if (chdir(dir.c_str()) != 0) _exit(120);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execl(tool.c_str(), tool.c_str(), "-q", "-o", "out", "many", static_cast<char*>(nullptr));
            _exit(121);
        }
        // Stopped as soon as the first outputs are there.
        for (int tries = 0; tries < 20000 && !fs::exists(dir / "out" / "f0" / "s0.mid"); ++tries) usleep(50);
        kill(pid, number);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before the signal: " << status;
        EXPECT_EQ(WTERMSIG(status), number);
        std::size_t banks = 0;
        for (const auto& entry : fs::recursive_directory_iterator(dir / "out")) {
            const std::string name = entry.path().filename().string();
            EXPECT_NE(name.rfind(".kelpo-", 0), 0u) << "left behind: " << entry.path();
            if (entry.path().extension() == ".mid") {
                EXPECT_TRUE(read_file(entry.path().string()) == e.midi) << name;
            }
            if (entry.path().extension() == ".fxb") {
                ++banks;
                EXPECT_EQ(fs::file_size(entry.path()), 9248u) << name;
            }
        }
        EXPECT_GT(banks, 0u);
        EXPECT_LT(banks, 8000u);
    }
}

// A collection of 20,000 songs under an open-file limit of 32: each song
// and each output through one open file, the workers as many as the limit
// allows.
TEST_F(BatchTest, TwentyThousandSongsUnderALowOpenFileLimit) {
    const std::string song = assemble(kSimple);
    fs::path many = dir / "many";
    for (int folder = 0; folder < 20; ++folder) {
        fs::path sub = many / ("f" + std::to_string(folder));
        fs::create_directories(sub);
        for (int i = 0; i < 1000; ++i) write_file((sub / ("s" + std::to_string(i) + ".mdx")).string(), song);
    }
    ToolRun r;
    r.tool = "/bin/sh";
    r.use_launcher = false;
    r.args = {"-c", "ulimit -n 32 && exec \"$0\" -o out many", batch_path()};
    r.cwd = dir.string();
    run(r);
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find("20000 songs: 20000 converted, 0 failed, 0 up to date"), std::string::npos) << r.err.substr(0, 2000);
    std::size_t banks = 0, midis = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "out")) {
        banks += entry.path().extension() == ".fxb";
        midis += entry.path().extension() == ".mid";
    }
    EXPECT_EQ(banks, 20000u);
    EXPECT_EQ(midis, 20000u);
    Expected e = kelpo_outputs(many / "f19" / "s999.mdx", dir);
    EXPECT_EQ(read_file((dir / "out" / "f19" / "s999.fxb").string()), e.bank);
    EXPECT_EQ(read_file((dir / "out" / "f19" / "s999.mid").string()), e.midi);
}

}  // namespace
}  // namespace kelpo::test

// kelpo-batch end to end: a tree of songs (the example, assembled songs
// with warnings, damaged ones, names in any case and any script) converted
// with every output compared to what kelpo (and kelpo-dump) write for the
// same song run in its folder; the report checked against its schema by
// python3-jsonschema; runs that must change nothing; a collection of 20,000
// songs under a low open-file limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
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

// --wav and --stems: each song's WAV, and one per channel that has notes,
// the same bytes as kelpo-render's WAV and --stems give for the song and the
// same options (the loudness normalised too);
// the formats as a WAV reader sees them; a second run finds them up to date.
TEST(BatchRender, WavAndStemsAreKelpoRendersOwn) {
    const fs::path dir = fresh_test_dir("kelpo_batch_wav_");
    fs::create_directories(dir / "r");
    fs::copy_file(KELPO_EXAMPLE_SONG, dir / "r" / "demo.mdx");
    write_file((dir / "r" / "quiet.mdx").string(), assemble(kQuiet));
    const struct {
        std::vector<std::string> options;   // of both programs
    } cases[] = {{{}},
                 {{"--chip-level", "--no-dc-filter"}},
                 {{"--rate", "44100", "--max-seconds", "2"}},
                 {{"--normalize=lufs", "--format", "f32", "--gain", "-2"}},
                 {{"--normalize", "--normalize=lufs", "--trim"}}};
    const struct {
        const char* song;
        const char* stems;
    } songs[] = {{"demo", "ABCH"}, {"quiet", "AB"}};
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--wav", "--stems", "-f", "-q", "r"};
        args.insert(args.begin(), c.options.begin(), c.options.end());
        SCOPED_TRACE(args[0]);
        ToolRun r = batch(args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const auto& s : songs) {
            for (char ch : std::string("ABCDEFGH")) {
                const fs::path stem = dir / "r" / (std::string(s.song) + "-" + ch + ".wav");
                const bool has_notes = std::string(s.stems).find(ch) != std::string::npos;
                ASSERT_EQ(fs::exists(stem), has_notes) << stem;
            }
            ToolRun k;
            k.tool = KELPO_RENDER_TOOL;
            k.use_launcher = false;
            k.cwd = (dir / "r").string();
            k.args = c.options;
            k.args.insert(k.args.end(), {"-q", std::string(s.song) + ".mdx", "-o", "../expected.wav", "--stems", "../st"});
            run(k);
            ASSERT_EQ(k.status, 0) << k.err;
            EXPECT_TRUE(read_file((dir / "r" / (std::string(s.song) + ".wav")).string()) ==
                        read_file((dir / "expected.wav").string()));
            for (char ch : std::string(s.stems)) {
                const std::string name = std::string(s.song) + "-" + ch + ".wav";
                EXPECT_TRUE(read_file((dir / "r" / name).string()) == read_file((dir / "st" / name).string())) << name;
            }
        }
    }
    // The formats, read back by Python's wave (16 and 24 bits) and by their
    // header (32-bit float, format 3), the same frames as the 16-bit file.
    for (const char* format : {"s24", "f32"}) {
        ToolRun r = batch({"--wav", "--format", format, "-f", "-q", "--no-midi", "r"}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        ToolRun check;
        check.tool = KELPO_PYTHON;
        check.use_launcher = false;
        check.args = {"-c",
                      "import struct, sys\n"
                      "b = open(sys.argv[1], 'rb').read()\n"
                      "tag, chans, rate, _, align, bits = struct.unpack('<HHIIHH', b[20:36])\n"
                      "print(tag, chans, rate, bits, (len(b) - 44) // align == struct.unpack('<I', b[40:44])[0] // align)\n",
                      (dir / "r" / "demo.wav").string()};
        run(check);
        EXPECT_EQ(check.out, std::string(format) == "s24" ? "1 2 48000 24 True\n" : "3 2 48000 32 True\n") << check.err;
    }
    // Up to date: nothing rendered again. The report names every WAV (valid
    // against its schema: an independent validator).
    ToolRun again = batch({"--wav", "--stems", "--format", "f32", "r", "--report", "rep.json"}, dir);
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.err.find("2 songs: 0 converted, 0 failed, 2 up to date\n"), std::string::npos) << again.err;
    ToolRun check;
    check.tool = KELPO_PYTHON;
    check.use_launcher = false;
    check.args = {"-c",
                  "import json, sys, jsonschema\n"
                  "report = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                  "jsonschema.validate(report, json.load(open(sys.argv[2])), cls=jsonschema.Draft202012Validator)\n"
                  "print(' '.join(o['type'] + o.get('channel', '') for o in report['songs'][0]['outputs']))\n",
                  (dir / "rep.json").string(), std::string(KELPO_SOURCE_DIR) + "/docs/kelpo-batch-report.schema.json"};
    run(check);
    EXPECT_EQ(check.out, "bank midi wav stemA stemB stemC stemH\n") << check.err;
    // The options of the renders need a render.
    ToolRun alone = batch({"--gain", "3", "r"}, dir);
    EXPECT_EQ(alone.status, 1);
    EXPECT_EQ(alone.err.rfind("kelpo-batch: the options of the renders go with --wav or --stems\n", 0), 0u) << alone.err;
    ToolRun bad = batch({"--wav", "--format", "s8", "r"}, dir);
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err.rfind("kelpo-batch: --format takes s16, s24 or f32, not 's8'\n", 0), 0u) << bad.err;
    ToolRun bad_kind = batch({"--wav", "--normalize=peak", "r"}, dir);
    EXPECT_EQ(bad_kind.status, 1);
    EXPECT_EQ(bad_kind.err.rfind("kelpo-batch: --normalize takes no value or =lufs, not 'peak'\n", 0), 0u) << bad_kind.err;
    fs::remove_all(dir);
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

namespace kelpo::test {
namespace {

// A run through /bin/sh, for limits, redirections and pipes the runner has
// no field for: `script` gets the program as "$0".
ToolRun batch_in_shell(const std::string& script, const fs::path& cwd) {
    ToolRun r;
    r.tool = "/bin/sh";
    r.use_launcher = false;
    r.args = {"-c", script, batch_path()};
    r.cwd = cwd.string();
    run(r);
    return r;
}

std::string file_kind(const fs::path& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return "none";
    if (S_ISLNK(info.st_mode)) return "link";
    if (S_ISCHR(info.st_mode)) return "device";
    if (S_ISFIFO(info.st_mode)) return "fifo";
    return S_ISREG(info.st_mode) ? "file" : "other";
}

// A private device node like the null device (root only), in the test's folder.
bool make_null_device(const fs::path& path) { return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }

class BatchSafety : public ::testing::Test {
protected:
    fs::path dir = fresh_test_dir("kelpo_batch_safety_");
    void SetUp() override {
        fs::create_directories(dir / "songs");
        for (const char* name : {"a.mdx", "b.mdx"}) write_file((dir / "songs" / name).string(), assemble(kSimple));
    }
    void TearDown() override { fs::remove_all(dir); }
};

// The report goes where it is asked without destroying anything: a device
// stays a device, standard output works as a target ("-", /dev/stdout into
// a pipe), and a report that would be a song or an output of the run is
// refused before anything is written.
TEST_F(BatchSafety, TheReportReplacesNothingItDidNotMake) {
    const bool device = make_null_device(dir / "null");
    const std::string song = read_file((dir / "songs" / "a.mdx").string());
    struct Case {
        const char* what;
        std::string script;
        int status;
        const char* err;        // a line of standard error; empty: none expected
        bool outputs;           // the songs' outputs are written
    };
    const Case cases[] = {
        {"a device node", "exec \"$0\" -q --report null songs", 0, "", true},
        {"standard output by name, into a pipe", "\"$0\" -q --report /dev/stdout songs | cat > piped.json", 0, "", true},
        {"standard output as -", "exec \"$0\" -q --report - songs > dash.json", 0, "", true},
        {"closed standard output", "exec \"$0\" -q --report - songs >&-", 1,
         "kelpo-batch: cannot write the report -: Bad file descriptor\n", true},
        {"a song file, its name forgotten", "exec \"$0\" -q --report songs/a.mdx songs/b.mdx", 1,
         "kelpo-batch: the report songs/a.mdx is a song file (*.mdx); not written over it\n", false},
        {"a song of the run", "exec \"$0\" -q --report songs/A.json songs songs/A.json", 1,
         "kelpo-batch: the report songs/A.json is the song songs/A.json; not written over it\n", false},
        {"an output of the run", "exec \"$0\" -q -o out --report out/a.fxb songs", 1,
         "kelpo-batch: the report out/a.fxb is the output out/a.fxb of the song songs/a.mdx; not written over it\n",
         false},
        {"an output beside its song", "exec \"$0\" -q --report songs/b.mid songs", 1,
         "kelpo-batch: the report songs/b.mid is the output songs/b.mid of the song songs/b.mdx; not written over it\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!device && c.script.find("null") != std::string::npos) continue;
        fs::remove_all(dir / "out");
        for (const char* name : {"a.fxb", "a.mid", "b.fxb", "b.mid"}) fs::remove(dir / "songs" / name);
        write_file((dir / "songs" / "A.json").string(), song);
        ToolRun r = batch_in_shell(c.script, dir);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(fs::exists(dir / "songs" / "b.fxb") || fs::exists(dir / "out" / "b.fxb"), c.outputs);
        EXPECT_TRUE(read_file((dir / "songs" / "a.mdx").string()) == song);
        EXPECT_TRUE(read_file((dir / "songs" / "A.json").string()) == song);
    }
    if (device) {
        EXPECT_EQ(file_kind(dir / "null"), "device");
    }
    for (const char* name : {"piped.json", "dash.json"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_file((dir / name).string()).rfind("{\"program\":\"kelpo-batch\"", 0), 0u);
    }
}

// No output is written through a symbolic link planted at its name or on
// the way below -o DIR: with --force the link itself is replaced (as rsync
// and tar do; cp would write through it), without --force it is kept.
TEST_F(BatchSafety, NothingIsWrittenThroughALink) {
    write_file((dir / "victim.txt").string(), "victim");
    fs::create_symlink("../victim.txt", dir / "songs" / "a.fxb");
    fs::create_symlink("../new.txt", dir / "songs" / "a.mid");
    ToolRun kept = batch({"-q", "songs"}, dir);
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(file_kind(dir / "songs" / "a.fxb"), "link");
    EXPECT_EQ(file_kind(dir / "songs" / "a.mid"), "link");

    ToolRun forced = batch({"-q", "--force", "songs"}, dir);
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(read_file((dir / "victim.txt").string()), "victim");
    EXPECT_FALSE(fs::exists(dir / "new.txt"));
    EXPECT_EQ(file_kind(dir / "songs" / "a.fxb"), "file");
    EXPECT_EQ(file_kind(dir / "songs" / "a.mid"), "file");
    EXPECT_EQ(fs::file_size(dir / "songs" / "a.fxb"), 9248u);

    // A folder of the output tree that is a link elsewhere: its songs fail.
    fs::create_directories(dir / "songs" / "sub");
    write_file((dir / "songs" / "sub" / "c.mdx").string(), assemble(kSimple));
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "elsewhere");
    fs::create_symlink("../elsewhere", dir / "out" / "sub");
    ToolRun below = batch({"-q", "-o", "out", "songs"}, dir);
    EXPECT_EQ(below.status, 2) << below.err;
    EXPECT_EQ(below.err, "kelpo-batch: songs/sub/c.mdx: the output folder out/sub is a symbolic link; nothing is "
                         "written through it\n");
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    EXPECT_TRUE(fs::exists(dir / "out" / "a.fxb"));
}

// A song's outputs appear all or none: when the last one cannot take its
// name (one byte too long for the file system), the others are taken back,
// and earlier outputs replaced with --force are put back as they were.
TEST_F(BatchSafety, ASongsOutputsAppearAllOrNone) {
    const std::string stem(251, 's');   // stem.svg fits in 255 bytes, stem.json does not
    fs::create_directories(dir / "long");
    write_file((dir / "long" / (stem + ".mdx")).string(), assemble(kSimple));
    for (bool force : {false, true}) {
        SCOPED_TRACE(force ? "--force over earlier outputs" : "new outputs");
        for (const char* ext : {".fxb", ".mid", ".svg"}) {
            if (force) write_file((dir / "long" / (stem + ext)).string(), "earlier");
        }
        std::vector<std::string> args = {"-q", "--svg", "--json", "--report", "r.json", "long"};
        if (force) args.insert(args.begin(), "--force");
        ToolRun r = batch(args, dir);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(".json: File name too long\n"), std::string::npos) << r.err;
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir / "long")) names.insert(entry.path().filename().string());
        std::set<std::string> expected = {stem + ".mdx"};
        if (force) expected.insert({stem + ".fxb", stem + ".mid", stem + ".svg"});
        EXPECT_EQ(names, expected);
        if (force) {
            EXPECT_EQ(read_file((dir / "long" / (stem + ".mid")).string()), "earlier");
        }
        const std::string report = read_file((dir / "r.json").string());
        EXPECT_EQ(report.find("\"written\":true"), std::string::npos) << report;
    }
}

// A *.mdx that is no song file is never opened: named on the command line
// it fails at once (a FIFO would block the run for good); found in a tree
// it is counted and listed as skipped with what it is.
TEST_F(BatchSafety, EntriesThatAreNoSongFileAreNeverOpened) {
    fs::create_directories(dir / "odd");
    ASSERT_EQ(mkfifo((dir / "odd" / "fifo.mdx").c_str(), 0644), 0);
    const bool device = make_null_device(dir / "odd" / "device.mdx");
    fs::create_symlink("nowhere.mdx", dir / "odd" / "dangling.mdx");
    fs::create_symlink("loop2.mdx", dir / "odd" / "loop1.mdx");
    fs::create_symlink("loop1.mdx", dir / "odd" / "loop2.mdx");
    write_file((dir / "odd" / "song.mdx").string(), assemble(kSimple));

    ToolRun named = batch_in_shell("exec timeout 20 \"$0\" -q odd/fifo.mdx", dir);
    EXPECT_EQ(named.status, 2);
    EXPECT_EQ(named.err, "kelpo-batch: odd/fifo.mdx: not a song file but a FIFO; not read\n");

    ToolRun tree = batch_in_shell("exec timeout 20 \"$0\" --report r.json odd", dir);
    EXPECT_EQ(tree.status, 2) << tree.err;
    const std::string skipped = std::string("kelpo-batch: ") + (device ? "6" : "5") +
                                " songs: 1 converted, 0 failed, 0 up to date, " + (device ? "5" : "4") +
                                " not song files\nskipped, not a song file (never opened):\n" +
                                "  odd/dangling.mdx: a dangling link\n" + (device ? "  odd/device.mdx: a device\n" : "") +
                                "  odd/fifo.mdx: a FIFO\n  odd/loop1.mdx: a link loop\n  odd/loop2.mdx: a link loop\n";
    EXPECT_EQ(tree.err, skipped);
    const std::string report = read_file((dir / "r.json").string());
    EXPECT_NE(report.find("{\"path\":\"odd/fifo.mdx\",\"status\":\"skipped\",\"error\":null,\"reason\":\"not a song "
                          "file: a FIFO\""),
              std::string::npos)
        << report;
    EXPECT_TRUE(fs::exists(dir / "odd" / "song.fxb"));
}

// The same songs reached by two spellings, or through a link to their
// folder, are converted once: the run is a success.
TEST_F(BatchSafety, TheSameSongReachedTwiceIsConvertedOnce) {
    fs::create_directory_symlink("songs", dir / "link");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"songs", (dir / "songs").string()}, std::vector<std::string>{"songs", "link"}}) {
        SCOPED_TRACE(args[1]);
        for (const char* name : {"a.fxb", "a.mid", "b.fxb", "b.mid"}) fs::remove(dir / "songs" / name);
        ToolRun r = batch(args, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "kelpo-batch: 2 songs: 2 converted, 0 failed, 0 up to date\n");
    }
}

// What a killed run leaves is removed by the next run in the folders it
// writes; a temporary file that a running process still writes (it holds
// its lock) is left alone, and so is any other name.
TEST_F(BatchSafety, TheNextRunRemovesWhatAKilledRunLeft) {
    const fs::path leftover = dir / "songs" / ".kelpo-batch-0123456789ab.tmp";
    const fs::path owned = dir / "songs" / ".kelpo-batch-ba9876543210.tmp";
    const fs::path other = dir / "songs" / ".kelpo-batch-notmine.tmp";
    for (const fs::path& p : {leftover, owned, other}) write_file(p.string(), "half a bank");
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t holder = fork();
    if (holder == 0) {
        int fd = open(owned.c_str(), O_RDONLY);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
        char ready = 1;
        if (write(pipe_fds[1], &ready, 1) != 1) _exit(1);
        for (;;) pause();   // until killed, holding the lock
    }
    char ready = 0;
    ASSERT_EQ(read(pipe_fds[0], &ready, 1), 1);
    ToolRun r = batch({"-q", "songs"}, dir);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(owned));
    EXPECT_TRUE(fs::exists(other));

    // A run killed outright (SIGKILL) while it writes: after the next run no
    // temporary file of either is left.
    fs::remove(owned);
    fs::create_directories(dir / "many");
    const std::string song = assemble(kSimple);
    for (int i = 0; i < 3000; ++i) write_file((dir / "many" / ("s" + std::to_string(i) + ".mdx")).string(), song);
    const std::string tool = batch_path();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(120);
        execl(tool.c_str(), tool.c_str(), "-q", "--force", "many", static_cast<char*>(nullptr));
        _exit(121);
    }
    for (int tries = 0; tries < 20000 && !fs::exists(dir / "many" / "s0.mid"); ++tries) usleep(50);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ToolRun again = batch({"-q", "--force", "many"}, dir);
    EXPECT_EQ(again.status, 0) << again.err.substr(0, 500);
    for (const auto& entry : fs::directory_iterator(dir / "many")) {
        EXPECT_NE(entry.path().filename().string().rfind(".kelpo", 0), 0u) << "left behind: " << entry.path();
    }
}

// Eight channels looping a voice change: a log of hundreds of MiB and
// 128 MiB of MIDI data if a run kept them. A worker holds one track chunk
// (at most 16 MiB) and no log: about 17 MB a worker, where a run that kept
// them took 500. Eight workers fit in 1 GB of address space, thread stacks
// and the C library's arenas (64 MiB of addresses each) included.
TEST_F(BatchSafety, RunawaySongsAtEightWorkersStayWithinAMemoryLimit) {
#if defined(KELPO_SANITIZED)
    GTEST_SKIP() << "the sanitizers need more address space than any limit here";
#endif
    std::string source = "title \"runaway\"\n";
    for (int t = 0; t < 8; ++t) source += "track\n [ 255 [ 255 [ 255 @1 r 1 ] ] ]\n";
    source += "voice 1\n con 1\n";
    fs::create_directories(dir / "runaway");
    const std::string song = assemble(source);
    for (int i = 0; i < 8; ++i) write_file((dir / "runaway" / ("r" + std::to_string(i) + ".mdx")).string(), song);
    ToolRun r = batch_in_shell("ulimit -v 1000000 && exec \"$0\" -q -j 8 runaway", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("out of memory"), std::string::npos) << r.err;
    Expected e = kelpo_outputs(dir / "runaway" / "r7.mdx", dir);
    EXPECT_TRUE(read_file((dir / "runaway" / "r7.mid").string()) == e.midi);
}

// More workers asked for than the open-file limit allows: the run takes as
// many as fit instead of failing songs with "Too many open files".
TEST_F(BatchSafety, WorkersFitTheOpenFileLimit) {
    fs::create_directories(dir / "many");
    const std::string song = assemble(kSimple);
    for (int i = 0; i < 200; ++i) write_file((dir / "many" / ("s" + std::to_string(i) + ".mdx")).string(), song);
    for (const char* extra : {"", " --svg --json"}) {
        SCOPED_TRACE(extra);
        ToolRun r = batch_in_shell(std::string("ulimit -n 12 && exec \"$0\" --force -j 32") + extra + " many", dir);
        EXPECT_EQ(r.status, 0) << r.err.substr(0, 1000);
        EXPECT_EQ(r.err.substr(0, 1000), "kelpo-batch: 200 songs: 200 converted, 0 failed, 0 up to date\n");
    }
}

// Ctrl-C ends a run at once: the handler waits only for files being
// created, not for a fixed time. The best of three stops is timed.
TEST_F(BatchSafety, AnInterruptEndsTheRunInMilliseconds) {
    fs::create_directories(dir / "many");
    const std::string song = assemble(kSimple);
    for (int i = 0; i < 3000; ++i) write_file((dir / "many" / ("s" + std::to_string(i) + ".mdx")).string(), song);
    const std::string tool = batch_path();
    long long best = 1000000;
    for (int attempt = 0; attempt < 3; ++attempt) {
        pid_t pid = fork();
        if (pid == 0) {
            signal(SIGINT, SIG_DFL);
            if (chdir(dir.c_str()) != 0) _exit(120);
            execl(tool.c_str(), tool.c_str(), "-q", "--force", "many", static_cast<char*>(nullptr));
            _exit(121);
        }
        for (int tries = 0; tries < 20000 && !fs::exists(dir / "many" / "s0.mid"); ++tries) usleep(50);
        struct timespec start, end;
        clock_gettime(CLOCK_MONOTONIC, &start);
        kill(pid, SIGINT);
        int status = 0;
        waitpid(pid, &status, 0);
        clock_gettime(CLOCK_MONOTONIC, &end);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
        best = std::min(best, (end.tv_sec - start.tv_sec) * 1000LL + (end.tv_nsec - start.tv_nsec) / 1000000);
        fs::remove(dir / "many" / "s0.mid");
    }
    EXPECT_LT(best, 250) << "milliseconds from SIGINT to the end of the run";
}

}  // namespace
}  // namespace kelpo::test

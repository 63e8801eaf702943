// End-to-end: where the built tool's output lands, and what it leaves when
// a run fails or is stopped: a bank file never takes the place of the song,
// of the MIDI data or of a standard stream, and an earlier bank survives
// every run that does not complete.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "assembler.h"
#include "songs.h"
#include "tool_runner.h"

extern char** environ;

namespace kelpo::test {
namespace {

namespace fs = std::filesystem;

const std::string kBankIsInput =
    "KELPO:bank not written over the song it is made from. Name another bank file (-o song.fxb).\n";
const std::string kBankIsStdout =
    "KELPO:bank not written over the MIDI data (the bank file is standard output). Name another bank "
    "file (-o song.fxb), or none to have the bank follow the MIDI data.\n";
const std::string kWriteError = "KELPO:write error.\n";
// What stands in a bank file before a run, so that any change shows.
const std::string kEarlierBank = "an earlier bank, kept whole\n";

class Outputs : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fresh_test_dir("kelpo_outputs_");
        std::vector<std::uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(mdxasm::assemble(kSimple, bytes, error)) << error;
        song_ = std::string(bytes.begin(), bytes.end());
        write_file(path("song.mdx"), song_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    ToolRun tool(std::vector<std::string> args) const {
        ToolRun r;
        r.args = std::move(args);
        r.cwd = dir_.string();
        return r;
    }
    // The tool under a shell that first runs `setup` (ulimit, trap).
    ToolRun shell_tool(const std::string& setup, std::vector<std::string> args) const {
        ToolRun r = tool({"-c", setup + " && exec \"$0\" \"$@\"", tool_path()});
        r.args.insert(r.args.end(), args.begin(), args.end());
        r.tool = "/bin/sh";
        r.use_launcher = false;
        return r;
    }

    // The names in the test's folder that are neither the song nor `keep`.
    std::vector<std::string> strays(const std::vector<std::string>& keep) const {
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            std::string name = entry.path().filename().string();
            if (name != "song.mdx" && std::find(keep.begin(), keep.end(), name) == keep.end()) left.push_back(name);
        }
        return left;
    }

    fs::path dir_;
    std::string song_;
};

// However the song is spelt as the bank file, the run stops before it
// reads or writes anything; the song is as it was.
TEST_F(Outputs, BankFileThatIsTheSongIsRefused) {
    if (!native()) GTEST_SKIP() << "hard and symbolic links are Linux's here";
    fs::create_directory(path("sub"));
    fs::create_hard_link(path("song.mdx"), path("hard.mdx"));
    fs::create_symlink("song.mdx", path("soft.mdx"));
    struct Case {
        std::vector<std::string> args;
        bool song_on_stdin;
    };
    const Case cases[] = {
        {{"song.mdx", "-o", "song.mdx"}, false},
        {{"-q", "song.mdx", "-o", "song.mdx"}, false},
        {{"-midi", "-", "song.mdx", "-o", "song.mdx"}, false},
        {{"song.mdx", "-o", "./song.mdx"}, false},
        {{"song.mdx", "-o", "sub/../song.mdx"}, false},
        {{"song.mdx", "-o", "hard.mdx"}, false},
        {{"soft.mdx", "-o", "song.mdx"}, false},
        {{"song.mdx", "-o", "soft.mdx"}, false},
        {{"-o", "song.mdx"}, true},
        {{"-midi", "-", "-o", "hard.mdx"}, true},
    };
    for (const Case& c : cases) {
        ToolRun r = tool(c.args);
        if (c.song_on_stdin) {
            r.stdin_kind = Stdin::File;
            r.stdin_path = path("song.mdx");
        }
        run(r);
        SCOPED_TRACE(c.args.front() + " ... " + c.args.back());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, kBankIsInput);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(read_file(path("song.mdx")) == song_) << "the song changed";
        EXPECT_TRUE(fs::is_symlink(path("soft.mdx")));
        EXPECT_EQ(fs::hard_link_count(path("song.mdx")), 2u);
        EXPECT_EQ(strays({"sub", "hard.mdx", "soft.mdx"}), std::vector<std::string>{});
    }
    // The same bytes in another file are another song.
    write_file(path("copy.mdx"), song_);
    ToolRun copy = tool({"song.mdx", "-o", "copy.mdx"});
    run(copy);
    EXPECT_EQ(copy.status, 0);
    EXPECT_EQ(read_file(path("copy.mdx")).size(), 9248u);
}

// Standard output opened on the song itself (1<>song.mdx): neither the
// bank nor the MIDI data is written over it, whichever way the song is read.
TEST_F(Outputs, StandardOutputOnTheSongIsRefused) {
    if (!native()) GTEST_SKIP() << "descriptors are tested on the native build";
    const std::string kMidiIsInput =
        "KELPO:MIDI data not written over the song it is made from. Redirect standard output to another file "
        "(-midi - song.mdx -o song.fxb > song.mid).\n";
    struct Case {
        const char* script;
        const std::string& err;
    };
    const Case cases[] = {
        {"exec \"$0\" song.mdx 1<>song.mdx", kBankIsInput},
        {"exec \"$0\" -q song.mdx 1<>song.mdx", kBankIsInput},
        {"exec \"$0\" -q < song.mdx 1<>song.mdx", kBankIsInput},
        {"exec \"$0\" -midi - song.mdx -o x.fxb 1<>song.mdx", kMidiIsInput},
        {"exec \"$0\" -midi - -o x.fxb < song.mdx 1<>song.mdx", kMidiIsInput},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ToolRun r = tool({"-c", c.script, tool_path()});
        r.tool = "/bin/sh";
        r.use_launcher = false;
        run(r);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(read_file(path("song.mdx")) == song_) << "the song changed";
        EXPECT_FALSE(fs::exists(path("x.fxb")));
    }
}

// The bank file may be standard output itself, but not while the MIDI data
// goes there: opened again, the file would lose the MIDI data.
TEST_F(Outputs, BankFileThatIsStandardOutputWithMidiDataIsRefused) {
    if (!native()) GTEST_SKIP() << "/dev/stdout is Linux's";
    struct Case {
        std::vector<std::string> args;
        std::string stdout_path;
        int status;
        std::string err;
        std::size_t stdout_size;   // of the file standard output went to
    };
    const std::string both = path("both.bin");
    const Case cases[] = {
        {{"-q", "-midi", "-", "song.mdx", "-o", "/dev/stdout"}, both, 1, kBankIsStdout, 0},
        {{"-midi", "-", "song.mdx", "-o", "/dev/stdout"}, both, 1, kBankIsStdout, 0},
        {{"-q", "-midi", "-", "song.mdx", "-o", "both.bin"}, both, 1, kBankIsStdout, 0},
        // Without MIDI data, the bank is all that file gets.
        {{"-q", "song.mdx", "-o", "/dev/stdout"}, both, 0, "", 9248},
        // A device loses nothing.
        {{"-q", "-midi", "-", "song.mdx", "-o", "/dev/stdout"}, "/dev/null", 0, "", 0},
        {{"-q", "-midi", "-", "song.mdx", "-o", "/dev/null"}, "/dev/null", 0, "", 0},
    };
    for (const Case& c : cases) {
        fs::remove(both);
        ToolRun r = tool(c.args);
        r.stdout_path = c.stdout_path;
        run(r);
        SCOPED_TRACE(c.args.front() + " ... " + c.args.back() + " > " + c.stdout_path);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        if (c.stdout_path == both) {
            EXPECT_EQ(read_file(both).size(), c.stdout_size);
        }
        EXPECT_EQ(strays({"both.bin"}), std::vector<std::string>{});
    }
}

// A standard stream the tool is started without is the null device to it,
// so no file it opens takes its place; a run that reads or writes there
// still fails as it always did.
TEST_F(Outputs, ClosedStandardStreamsAreTakenByNoFile) {
    if (!native()) GTEST_SKIP() << "closed descriptors are Linux's";
    write_file(path("keep.fxb"), kEarlierBank);
    ToolRun midi = tool({"-q", "-midi", "-", "-o", "keep.fxb"});
    midi.stdin_kind = Stdin::File;
    midi.stdin_path = path("song.mdx");
    midi.close_stdout = true;
    run(midi);
    EXPECT_EQ(midi.status, 1);
    EXPECT_EQ(midi.err, kWriteError);
    EXPECT_EQ(read_file(path("keep.fxb")), kEarlierBank);

    // A new bank file gets no MIDI data either.
    ToolRun fresh = midi;
    fresh.args = {"-q", "-midi", "-", "song.mdx", "-o", "new.fxb"};
    fresh.stdin_kind = Stdin::Closed;
    run(fresh);
    EXPECT_EQ(fresh.status, 1);
    EXPECT_EQ(fresh.err, kWriteError);
    EXPECT_FALSE(fs::exists(path("new.fxb")));

    ToolRun bank_only = tool({"song.mdx", "-o", "bank.fxb"});
    bank_only.close_stdout = true;
    bank_only.stdin_kind = Stdin::Closed;
    run(bank_only);
    EXPECT_EQ(bank_only.status, 0);
    EXPECT_EQ(read_file(path("bank.fxb")).size(), 9248u);

    ToolRun no_input = tool({"-o", "bank.fxb"});
    no_input.stdin_kind = Stdin::Closed;
    run(no_input);
    EXPECT_EQ(no_input.status, 1);
    EXPECT_EQ(no_input.err, "KELPO:read error.\n");

    // kelpo-dump alike.
    for (std::vector<std::string> args : {std::vector<std::string>{"song.mdx"}, {"--version"}, {"--json", "song.mdx"}}) {
        ToolRun dump = tool(args);
        dump.tool = KELPO_DUMP;
        dump.use_launcher = false;
        dump.close_stdout = true;
        run(dump);
        EXPECT_EQ(dump.status, 1) << args.front();
        EXPECT_EQ(dump.err, args.front() == "--version" ? "kelpo-dump: cannot write to standard output\n" : kWriteError)
            << args.front();
    }
    ToolRun dump_input = tool({"-"});
    dump_input.tool = KELPO_DUMP;
    dump_input.use_launcher = false;
    dump_input.stdin_kind = Stdin::Closed;
    run(dump_input);
    EXPECT_EQ(dump_input.status, 1);
    EXPECT_EQ(dump_input.err, "KELPO:read error.\n");
}

// A bank file that exists is replaced whole or not at all: a run that ends
// in a write error (of the bank or of the MIDI data) or by a signal leaves
// it byte for byte, with no temporary file beside it.
TEST_F(Outputs, RunsThatDoNotCompleteLeaveTheEarlierBank) {
    if (!native()) GTEST_SKIP() << "device files and ulimit are Linux's";
    struct Case {
        const char* what;
        ToolRun run;
        int status;
        std::string err;
    };
    ToolRun midi_full = tool({"-q", "-midi", "-", "song.mdx", "-o", "keep.fxb"});
    midi_full.stdout_path = "/dev/full";
    ToolRun midi_closed = tool({"-q", "-midi", "-", "song.mdx", "-o", "keep.fxb"});
    midi_closed.close_stdout = true;
    std::vector<Case> cases = {
        {"MIDI data to a full device", midi_full, 1, kWriteError},
        {"MIDI data to a closed standard output", midi_closed, 1, kWriteError},
        // 4 KiB: the bank is larger. By default the limit's signal ends the
        // run; with the signal ignored the write fails as on a full disk.
        {"a file-size limit", shell_tool("ulimit -f 4", {"-q", "song.mdx", "-o", "keep.fxb"}), 128 + SIGXFSZ, ""},
        {"a file-size limit, its signal ignored", shell_tool("trap '' XFSZ && ulimit -f 4", {"-q", "song.mdx", "-o", "keep.fxb"}),
         1, kWriteError},
        {"a file-size limit, with MIDI data", shell_tool("trap '' XFSZ && ulimit -f 4", {"-q", "-midi", "-", "song.mdx", "-o", "keep.fxb"}),
         1, kWriteError},
    };
    for (Case& c : cases) {
        write_file(path("keep.fxb"), kEarlierBank);
        run(c.run);
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.run.status, c.status);
        EXPECT_EQ(c.run.err, c.err);
        EXPECT_EQ(read_file(path("keep.fxb")), kEarlierBank);
        EXPECT_EQ(strays({"keep.fxb"}), std::vector<std::string>{});
    }
}

// A disk that fills up during the write: a small file system of its own,
// mounted in a user namespace where the system allows one.
TEST_F(Outputs, FullDiskLeavesTheEarlierBank) {
    if (!native()) GTEST_SKIP() << "mounts are Linux's";
    ToolRun probe = tool({"--user", "--map-root-user", "--mount", "true"});
    probe.tool = "/usr/bin/unshare";
    probe.use_launcher = false;
    run(probe);
    if (probe.status != 0) GTEST_SKIP() << "no user namespaces here: " << probe.err;
    const std::string script =
        "mkdir -p small && mount -t tmpfs -o size=16k tmpfs small && printf %s \"$1\" > small/keep.fxb && "
        "{ dd if=/dev/zero of=small/fill bs=1k count=64 2>/dev/null; true; } && "
        "for args in \"-q song.mdx\" \"-q -midi - song.mdx\"; do \"$0\" $args -o small/keep.fxb > /dev/null; "
        "echo \"status $?\"; cat small/keep.fxb; echo; done; ls -A small";
    ToolRun r = tool({"--user", "--map-root-user", "--mount", "sh", "-c", script, tool_path(), kEarlierBank});
    r.tool = "/usr/bin/unshare";
    r.use_launcher = false;
    run(r);
    EXPECT_EQ(r.out, "status 1\n" + kEarlierBank + "\nstatus 1\n" + kEarlierBank + "\nfill\nkeep.fxb\n");
    EXPECT_EQ(r.err, kWriteError + kWriteError);
}

// Stopped by a signal while it waits to write the MIDI data (standard
// output is a pipe nobody reads), the run leaves the earlier bank.
TEST_F(Outputs, SignalDuringTheRunLeavesTheEarlierBank) {
    if (!native()) GTEST_SKIP() << "signals are Linux's";
    for (int signal_number : {SIGTERM, SIGINT, SIGKILL}) {
        write_file(path("keep.fxb"), kEarlierBank);
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        // Filled up first: the tool's first write there waits.
        fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK);
        std::string block(4096, 'x');
        while (write(pipe_fds[1], block.data(), block.size()) > 0) {}
        fcntl(pipe_fds[1], F_SETFL, 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
        posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
        std::string tool_file = tool_path();
        std::vector<std::string> args = {tool_file, "-q", "-midi", "-", "song.mdx", "-o", "keep.fxb"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, tool_file.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(pipe_fds[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(pid, signal_number);
        int status = 0;
        waitpid(pid, &status, 0);
        close(pipe_fds[0]);
        SCOPED_TRACE(signal_number);
        // Still running when the signal came: it ended the run.
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signal_number);
        EXPECT_EQ(read_file(path("keep.fxb")), kEarlierBank);
        EXPECT_EQ(strays({"keep.fxb"}), std::vector<std::string>{});
    }
}

// A bank that replaces a file keeps that file's mode and its symbolic link,
// and leaves nothing beside it; a bank to a device is written to it.
TEST_F(Outputs, ReplacedBankKeepsTheFilesModeAndLink) {
    if (!native()) GTEST_SKIP() << "modes are Linux's";
    write_file(path("keep.fxb"), kEarlierBank);
    fs::permissions(path("keep.fxb"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("keep.fxb", path("link.fxb"));
    ToolRun r = tool({"song.mdx", "-o", "link.fxb"});
    run(r);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("keep.fxb")).size(), 9248u);
    EXPECT_TRUE(fs::is_symlink(path("link.fxb")));
    EXPECT_EQ(fs::status(path("keep.fxb")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(strays({"keep.fxb", "link.fxb"}), std::vector<std::string>{});

    // The bytes are those of a plain run to a new file.
    ToolRun plain = tool({"song.mdx", "-o", "new.fxb"});
    run(plain);
    EXPECT_EQ(plain.err, r.err);
    EXPECT_TRUE(read_file(path("new.fxb")) == read_file(path("keep.fxb")));

    // A named pipe is written to, not replaced.
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    std::string from_fifo;
    std::thread reader([&] { from_fifo = read_file(path("fifo")); });
    ToolRun fifo = tool({"song.mdx", "-o", "fifo"});
    run(fifo);
    reader.join();
    EXPECT_EQ(fifo.status, 0);
    EXPECT_TRUE(from_fifo == read_file(path("new.fxb")));
    EXPECT_EQ(fs::status(path("fifo")).type(), fs::file_type::fifo);
}

// A bank file that already holds the very bank a run makes (a second run
// over the same song) is kept as it is, the same file, with the time of a
// write; any other bytes there are replaced; a run that fails leaves even
// the time as it was.
TEST_F(Outputs, ASecondRunKeepsABankFileThatHoldsTheSameBank) {
    if (!native()) GTEST_SKIP() << "inodes and times are Linux's";
    struct stat before, after;
    const auto age = [&](const std::string& name) {
        const struct timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), long_ago, 0), 0);
    };
    ToolRun first = tool({"song.mdx", "-o", "keep.fxb"});
    run(first);
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string bank = read_file(path("keep.fxb"));
    ASSERT_EQ(bank.size(), 9248u);

    age(path("keep.fxb"));
    ASSERT_EQ(stat(path("keep.fxb").c_str(), &before), 0);
    ToolRun again = tool({"song.mdx", "-o", "keep.fxb"});
    run(again);
    ASSERT_EQ(stat(path("keep.fxb").c_str(), &after), 0);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err, first.err);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_GT(after.st_mtime, before.st_mtime);
    EXPECT_TRUE(read_file(path("keep.fxb")) == bank);

    // MIDI data that cannot be written: the run fails and the file keeps its time.
    age(path("keep.fxb"));
    ToolRun failing = tool({"-q", "-midi", "-", "song.mdx", "-o", "keep.fxb"});
    failing.stdout_path = "/dev/full";
    run(failing);
    ASSERT_EQ(stat(path("keep.fxb").c_str(), &after), 0);
    EXPECT_EQ(failing.status, 1);
    EXPECT_EQ(failing.err, kWriteError);
    EXPECT_EQ(after.st_mtime, 1000000000);
    EXPECT_TRUE(read_file(path("keep.fxb")) == bank);

    // Other bytes of the same size, and a longer file that begins with the bank: replaced.
    std::string other = bank;
    other[100] = static_cast<char>(other[100] ^ 1);
    for (const std::string& earlier : {other, bank + "x"}) {
        write_file(path("keep.fxb"), earlier);
        ToolRun r = tool({"-q", "song.mdx", "-o", "keep.fxb"});
        run(r);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file(path("keep.fxb")) == bank);
    }
    EXPECT_EQ(strays({"keep.fxb"}), std::vector<std::string>{});
}

// A folder the run may not create files in, holding a bank file it may
// write: the bank is written in place, as it always was. Run as an ordinary
// user (root creates files anywhere).
TEST_F(Outputs, BankInAFolderThatTakesNoNewFileIsWrittenInPlace) {
    if (!native()) GTEST_SKIP() << "permissions are Linux's";
    const bool root = geteuid() == 0;
    if (root && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to run as an ordinary user";
    const auto as_user = [&](std::vector<std::string> args) {
        ToolRun r = tool(std::move(args));
        if (root) {
            r.tool = "/usr/bin/setpriv";
            r.use_launcher = false;
            r.args.insert(r.args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", tool_path()});
        }
        return r;
    };
    fs::create_directory(path("locked"));
    write_file(path("locked/keep.fxb"), kEarlierBank);
    fs::permissions(path("locked/keep.fxb"), fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
    // Root owns the folder and the user is not root, or the user is its owner without write permission.
    fs::permissions(path("locked"), root ? fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                               fs::perms::others_read | fs::perms::others_exec
                                         : fs::perms::owner_read | fs::perms::owner_exec);
    ToolRun r = as_user({"song.mdx", "-o", "locked/keep.fxb"});
    run(r);
    ToolRun missing = as_user({"song.mdx", "-o", "locked/new.fxb"});
    run(missing);
    fs::permissions(path("locked"), fs::perms::owner_all);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("locked/keep.fxb")).size(), 9248u);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("KELPO:OutFile can't write.\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(path("locked/new.fxb")));
}

}  // namespace
}  // namespace kelpo::test

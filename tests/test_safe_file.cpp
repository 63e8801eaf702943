// The safe write: a file replaced through a temporary file and a rename
// keeps the earlier file whole when the write fails or the process is
// stopped, and leaves no temporary file behind. The failures are real ones
// (a file-size limit, a folder that cannot be written, signals), each in a
// child process so that limits and handlers stay there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "base/output_file.h"
#include "base/paths.h"
#include "base/process.h"
#include "tool_runner.h"

namespace kelpo::test {
namespace {

namespace fs = std::filesystem;

// The names in `dir`, sorted: a temporary file left behind shows here.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

mode_t mode_of(const fs::path& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Runs `body` in a child process and returns its wait status.
template <class Body>
int in_child(Body body) {
    pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// A child that cannot write where root can: root ignores permissions, so
// the child gives them up first.
void drop_root() {
    if (geteuid() != 0) return;
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(90);
}

const std::string kOld = "the earlier bank";
const std::string kNew(9248, 'N');

class SafeFileTest : public ::testing::Test {
protected:
    fs::path dir = fresh_test_dir("kelpo_safe_file_");
    fs::path target = dir / "song.fxb";
    void TearDown() override {
        chmod(dir.c_str(), 0755);
        fs::remove_all(dir);
    }
};

TEST_F(SafeFileTest, ReplacesAndCreatesKeepingTheModeAndNoTemporaryFile) {
    struct Case {
        const char* what;
        bool existing;
        mode_t mode;       // of the existing file
        Replace replace;
        bool written;      // the new bytes are there
        int error;
    };
    const mode_t umask_now = umask(022);
    umask(umask_now);
    const Case cases[] = {
        {"a new file gets the mode of a plain open", false, 0, Replace::yes, true, 0},
        {"an existing file keeps its mode", true, 0640, Replace::yes, true, 0},
        {"an executable keeps its bits", true, 0755, Replace::yes, true, 0},
        {"a new file where replacing is not allowed", false, 0, Replace::no, true, 0},
        {"an existing file that may not be replaced", true, 0644, Replace::no, false, EEXIST},
    };
    // Each way a temporary file is made: unnamed and linked in (Linux), a
    // hidden name renamed onto the target, and a hidden name hard-linked
    // where the file system has no rename that keeps an existing target.
    struct Way {
        const char* what;
        SafeWriteRules rules;
    };
    Way ways[3] = {{"unnamed", {}}, {"named", {}}, {"named, link and unlink", {}}};
    ways[1].rules.unnamed = false;
    ways[2].rules.unnamed = false;
    ways[2].rules.rename_no_replace = false;
    for (const Way& way : ways) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(way.what) + ": " + c.what);
            fs::remove(target);
            if (c.existing) {
                write_file(target.string(), kOld);
                chmod(target.c_str(), c.mode);
            }
            int error = -1;
            bool ok = write_file_safely(target, kNew.data(), kNew.size(), c.replace, error, way.rules);
            EXPECT_EQ(ok, c.written);
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(read_file(target.string()), c.written ? kNew : kOld);
            EXPECT_EQ(mode_of(target), c.existing ? c.mode : 0666 & ~umask_now);
            EXPECT_EQ(names_in(dir), std::set<std::string>{"song.fxb"});
        }
    }
}

TEST_F(SafeFileTest, ASymbolicLinkIsWrittenThroughAndKept) {
    write_file((dir / "real.fxb").string(), kOld);
    fs::create_symlink("real.fxb", target);
    int error = 0;
    ASSERT_TRUE(write_file_safely(target, kNew.data(), kNew.size(), Replace::yes, error));
    EXPECT_TRUE(fs::is_symlink(target));
    EXPECT_EQ(read_file((dir / "real.fxb").string()), kNew);
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"real.fxb", "song.fxb"}));
}

// The failures of the write itself: each leaves the earlier file byte for
// byte and the folder as it was.
TEST_F(SafeFileTest, AFailedWriteLeavesTheEarlierFile) {
    struct Case {
        const char* what;
        void (*set_up)(const fs::path& dir);
        int error;
    };
    const Case cases[] = {
        {"a file-size limit below the new file's size",
         [](const fs::path&) {
             remove_temporary_files_on_signals(FileSizeSignal::ignore);
             struct rlimit limit = {4096, 4096};
             setrlimit(RLIMIT_FSIZE, &limit);
         },
         EFBIG},
        {"a folder that cannot be written",
         [](const fs::path& dir) {
             chmod(dir.c_str(), 0555);
             drop_root();
         },
         EACCES},
        {"an existing file that cannot be written",
         [](const fs::path& dir) {
             chmod((dir / "song.fxb").c_str(), 0444);
             drop_root();
         },
         EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chmod(dir.c_str(), 0755);
        fs::remove(target);
        write_file(target.string(), kOld);
        chmod(target.c_str(), 0644);
        int status = in_child([&] {
            c.set_up(dir);
            int error = 0;
            if (write_file_safely(target, kNew.data(), kNew.size(), Replace::yes, error)) _exit(1);
            _exit(error == c.error ? 0 : 2);
        });
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the write succeeded; 2: another error";
        chmod(dir.c_str(), 0755);
        EXPECT_EQ(read_file(target.string()), kOld);
        EXPECT_EQ(names_in(dir), std::set<std::string>{"song.fxb"});
    }
}

// A process stopped by a signal while it writes: the handler removes the
// temporary file and the process still ends by that signal.
TEST_F(SafeFileTest, ASignalDuringTheWriteLeavesTheEarlierFile) {
    for (int number : {SIGTERM, SIGINT, SIGHUP, SIGXFSZ}) {
        SCOPED_TRACE(strsignal(number));
        write_file(target.string(), kOld);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t pid = fork();
        if (pid == 0) {
            remove_temporary_files_on_signals(FileSizeSignal::clean_up);
            SafeFile out;
            if (!safe_file_open(out, target)) _exit(3);
            std::fwrite(kNew.data(), 1, 100, out.file);
            std::fflush(out.file);
            if (number == SIGXFSZ) {
                // The limit itself sends it, mid-write.
                struct rlimit limit = {4096, 4096};
                setrlimit(RLIMIT_FSIZE, &limit);
                std::fwrite(kNew.data(), 1, kNew.size(), out.file);
                std::fflush(out.file);
                _exit(4);
            }
            (void)write(ready[1], "x", 1);
            pause();
            _exit(5);
        }
        close(ready[1]);
        char byte = 0;
        if (number != SIGXFSZ) {
            ASSERT_EQ(read(ready[0], &byte, 1), 1);
            // The temporary file is there while the write goes on.
            EXPECT_EQ(names_in(dir).size(), 2u);
            kill(pid, number);
        }
        close(ready[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), number);
        EXPECT_EQ(read_file(target.string()), kOld);
        EXPECT_EQ(names_in(dir), std::set<std::string>{"song.fxb"});
    }
}

TEST_F(SafeFileTest, AbandonedAndCommittedWritesAlike) {
    write_file(target.string(), kOld);
    SafeFile out;
    ASSERT_TRUE(safe_file_open(out, target));
    std::fputs("half", out.file);
    safe_file_discard(out);
    EXPECT_EQ(read_file(target.string()), kOld);
    EXPECT_EQ(names_in(dir), std::set<std::string>{"song.fxb"});

    // Closed but not renamed: a file written in full still waits.
    ASSERT_TRUE(safe_file_open(out, target));
    std::fputs("whole", out.file);
    ASSERT_TRUE(safe_file_close(out));
    EXPECT_EQ(read_file(target.string()), kOld);
    ASSERT_TRUE(safe_file_commit(out));
    EXPECT_EQ(read_file(target.string()), "whole");
    EXPECT_EQ(names_in(dir), std::set<std::string>{"song.fxb"});
}

TEST_F(SafeFileTest, OutputKinds) {
    write_file((dir / "file").string(), "x");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    fs::create_directory(dir / "folder");
    fs::create_symlink("file", dir / "link");
    const struct {
        fs::path path;
        OutputKind kind;
    } cases[] = {
        {dir / "file", OutputKind::replace},
        {dir / "link", OutputKind::replace},
        {dir / "absent", OutputKind::replace},
        {"/dev/null", OutputKind::direct},
        {"/dev/full", OutputKind::direct},
        {dir / "fifo", OutputKind::direct},
        {dir / "folder", OutputKind::direct},
        {dir / "no-such-folder" / "file", OutputKind::direct},
        {dir / "file" / "below-a-file", OutputKind::direct},
    };
    for (const auto& c : cases) EXPECT_EQ(output_kind(c.path), c.kind) << c.path;
}

TEST_F(SafeFileTest, SameFileHoweverItIsSpelt) {
    fs::path song = dir / "song.mdx";
    write_file(song.string(), "song");
    write_file((dir / "other.mdx").string(), "song");
    fs::create_directory(dir / "sub");
    fs::create_hard_link(song, dir / "hard.mdx");
    fs::create_symlink("song.mdx", dir / "soft.mdx");
    const struct {
        fs::path other;
        bool same;
    } cases[] = {
        {song, true},
        {dir / "." / "song.mdx", true},
        {dir / "sub" / ".." / "song.mdx", true},
        {dir / "hard.mdx", true},
        {dir / "soft.mdx", true},
        {dir / "other.mdx", false},   // the same bytes, another file
        {dir / "absent.mdx", false},
        {dir, false},
    };
    for (const auto& c : cases) EXPECT_EQ(same_file(song, c.other), c.same) << c.other;
    std::FILE* open = std::fopen((dir / "hard.mdx").c_str(), "rb");
    ASSERT_NE(open, nullptr);
    EXPECT_TRUE(same_file(open, dir / "soft.mdx"));
    EXPECT_FALSE(same_file(open, dir / "other.mdx"));
    std::fclose(open);
    EXPECT_FALSE(same_file(stdin, song));
}

TEST(StandardDescriptors, ClosedOnesAreOpenedOnTheNullDevice) {
    int status = in_child([] {
        close(0);
        close(1);
        close(2);
        open_closed_standard_descriptors();
        for (int fd = 0; fd <= 2; ++fd) {
            if (fcntl(fd, F_GETFD) == -1) _exit(10 + fd);
        }
        // A file opened now lands above them.
        int file = open("/dev/null", O_RDONLY);
        _exit(file > 2 ? 0 : 20);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kelpo::test

#include "tool_runner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kelpo::test {

std::string tool_path() {
    const char* tool = std::getenv("KELPO_TOOL");
    return tool != nullptr && *tool != '\0' ? tool : KELPO_DEFAULT_TOOL;
}

namespace {

std::vector<std::string> launcher() {
    std::vector<std::string> words;
    const char* text = std::getenv("KELPO_LAUNCHER");
    if (text == nullptr) return words;
    std::istringstream in(text);
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

// A pseudo-terminal: the master side stays here, the tool gets the slave.
struct Terminal {
    int master = -1;
    std::string slave;
};

Terminal open_terminal() {
    Terminal t;
    t.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (t.master < 0 || grantpt(t.master) != 0 || unlockpt(t.master) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    t.slave = ptsname(t.master);
    fcntl(t.master, F_SETFL, fcntl(t.master, F_GETFL) | O_NONBLOCK);
    return t;
}

// Whatever the tool has written to the terminal so far.
void drain(const Terminal& t, std::string& into) {
    char buffer[4096];
    for (ssize_t got; (got = read(t.master, buffer, sizeof buffer)) > 0;) into.append(buffer, static_cast<std::size_t>(got));
}

}  // namespace

bool native() { return launcher().empty(); }

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

void run(ToolRun& r) {
    static int counter = 0;
    std::string base = (std::filesystem::temp_directory_path() /
                        ("kelpo_run_" + std::to_string(getpid()) + "_" + std::to_string(counter++)))
                           .string();
    std::string out_path = r.stdout_path.empty() ? base + ".out" : r.stdout_path;
    std::string err_path = base + ".err";

    std::vector<std::string> argv;
    if (r.stdin_kind == Stdin::Pipe) {
        // cat feeds the tool through a real pipe, which cannot seek.
        argv = {"/bin/sh", "-c", "cat \"$0\" | exec \"$@\"", r.stdin_path};
    } else if (r.memory_limit_kb > 0) {
        argv = {"/bin/sh", "-c", "ulimit -v " + std::to_string(r.memory_limit_kb) + " && exec \"$@\"", "sh"};
    }
    if (r.use_launcher) {
        for (const std::string& word : launcher()) argv.push_back(word);
    }
    argv.push_back(r.tool.empty() ? tool_path() : r.tool);
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    std::vector<char*> c_argv;
    for (std::string& a : argv) c_argv.push_back(a.data());
    c_argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    Terminal terminal;
    bool on_terminal = r.stdin_terminal || r.stdout_terminal || r.stderr_terminal;
    if (on_terminal) terminal = open_terminal();
    if (r.stdin_terminal) {
        posix_spawn_file_actions_addopen(&actions, 0, terminal.slave.c_str(), O_RDWR | O_NOCTTY, 0);
    } else switch (r.stdin_kind) {
        case Stdin::Empty: posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0); break;
        case Stdin::File: posix_spawn_file_actions_addopen(&actions, 0, r.stdin_path.c_str(), O_RDONLY, 0); break;
        case Stdin::Pipe: posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0); break;
        case Stdin::Closed: posix_spawn_file_actions_addclose(&actions, 0); break;
    }
    if (r.stdout_terminal) {
        posix_spawn_file_actions_addopen(&actions, 1, terminal.slave.c_str(), O_RDWR | O_NOCTTY, 0);
    } else if (r.close_stdout) {
        posix_spawn_file_actions_addclose(&actions, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (r.stderr_terminal) {
        posix_spawn_file_actions_addopen(&actions, 2, terminal.slave.c_str(), O_RDWR | O_NOCTTY, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (!r.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, r.cwd.c_str());

    std::vector<std::string> env = r.env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& own : r.env) replaced = replaced || own.substr(0, own.find('=') + 1) == entry.substr(0, entry.find('=') + 1);
        if (!replaced) env.push_back(entry);
    }
    std::vector<char*> c_env;
    for (std::string& e : env) c_env.push_back(e.data());
    c_env.push_back(nullptr);

    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, c_argv.data(), c_env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
    int wstatus = 0;
    if (on_terminal) {
        // A tool that waits for the keyboard would wait for ever.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (waitpid(pid, &wstatus, WNOHANG) == 0) {
            drain(terminal, r.terminal);
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &wstatus, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        drain(terminal, r.terminal);
        close(terminal.master);
    } else {
        waitpid(pid, &wstatus, 0);
    }
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);

    if (r.stdout_path.empty() && !r.close_stdout && !r.stdout_terminal) r.out = read_file(out_path);
    r.err = read_file(err_path);
    for (std::size_t at; (at = r.err.find("\r\n")) != std::string::npos;) r.err.erase(at, 1);
    if (r.stdout_path.empty()) std::remove(out_path.c_str());
    std::remove(err_path.c_str());
}

std::filesystem::path fresh_test_dir(const std::string& prefix) {
    // A parameterised test's name is "Test/row": one folder, not a folder
    // in a folder that would outlive the test.
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : test) {
        if (c == '/') c = '_';
    }
    std::filesystem::path dir = std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()) + "_" + test);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace kelpo::test

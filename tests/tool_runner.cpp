#include "tool_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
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
    std::string base = "/tmp/kelpo_run_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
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
    switch (r.stdin_kind) {
        case Stdin::Empty: posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0); break;
        case Stdin::File: posix_spawn_file_actions_addopen(&actions, 0, r.stdin_path.c_str(), O_RDONLY, 0); break;
        case Stdin::Pipe: posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0); break;
        case Stdin::Closed: posix_spawn_file_actions_addclose(&actions, 0); break;
    }
    if (r.close_stdout) {
        posix_spawn_file_actions_addclose(&actions, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!r.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, r.cwd.c_str());

    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, c_argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);

    if (r.stdout_path.empty() && !r.close_stdout) r.out = read_file(out_path);
    r.err = read_file(err_path);
    for (std::size_t at; (at = r.err.find("\r\n")) != std::string::npos;) r.err.erase(at, 1);
    if (r.stdout_path.empty()) std::remove(out_path.c_str());
    std::remove(err_path.c_str());
}

}  // namespace kelpo::test

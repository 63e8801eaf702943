// Runs the built tool as a user would: real command lines, real files,
// standard input, output and error captured. KELPO_TOOL names the binary and
// KELPO_LAUNCHER a program to run it with (for instance "wine").
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kelpo::test {

enum class Stdin { Empty, File, Pipe, Closed };

struct ToolRun {
    std::vector<std::string> args;
    Stdin stdin_kind = Stdin::Empty;
    std::string stdin_path;      // for File and Pipe
    std::string stdout_path;     // empty: captured into `out`
    bool close_stdout = false;
    std::string cwd;             // empty: the test's own
    std::string tool;            // empty: tool_path()
    bool use_launcher = true;
    long memory_limit_kb = 0;    // address-space limit (ulimit -v); 0: none
    // Standard input and/or output on a pseudo-terminal (Linux only); what
    // the tool writes to the terminal lands in `terminal`. A run that does
    // not end within 10 s on a terminal is killed (status 128 + 9).
    bool stdin_terminal = false;
    bool stdout_terminal = false;
    bool stderr_terminal = false;    // then `err` stays empty
    std::vector<std::string> env;    // "NAME=value" over the test's own environment

    int status = -1;
    std::string out;
    std::string err;
    std::string terminal;
};

// Fills status, out and err. Standard error has CR LF folded to LF, since a
// Windows console is free to use its own line ends there.
void run(ToolRun& r);

std::string tool_path();
bool native();   // no launcher: the tool runs directly on this system

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// An empty directory of its own for the running test, named by `prefix`, the
// process and the test, so tests run side by side never share files. It is
// made in the temporary folder (TMPDIR), where the runs' captured output
// goes as well.
std::filesystem::path fresh_test_dir(const std::string& prefix);

}  // namespace kelpo::test

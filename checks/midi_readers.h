// Independent readers of a Standard MIDI File on disk: python3-mido and
// midicsv. Each returns an empty string when it reads the file without
// complaint, else what it said (or that it is not installed).
#pragma once

#include <cstdio>
#include <string>

// The Python the build found; any python3 on the PATH otherwise.
#ifndef KELPO_PYTHON
#define KELPO_PYTHON "python3"
#endif

namespace kelpo::test {

// Runs a shell command; returns its exit status and fills `out` with what it
// printed.
inline int shell(const std::string& command, std::string& out) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    return ::pclose(pipe);
}

inline std::string mido_problem(const std::string& file) {
    std::string out;
    if (shell("'" KELPO_PYTHON "' -c 'import mido' 2>&1", out) != 0) return "python3-mido is not installed";
    int status = shell("'" KELPO_PYTHON "' -c 'import sys, mido; m = mido.MidiFile(sys.argv[1]); "
                       "assert m.type == 1 and m.ticks_per_beat == 48; "
                       "[sum(1 for _ in t) for t in m.tracks]' '" + file + "' 2>&1", out);
    return status == 0 ? "" : "mido: " + out;
}

inline std::string midicsv_problem(const std::string& file) {
    std::string out;
    int status = shell("midicsv '" + file + "' 2>&1 >/dev/null", out);
    if (status != 0 && out.find("not found") != std::string::npos) return "midicsv is not installed";
    return status == 0 && out.empty() ? "" : "midicsv: " + out;
}

}  // namespace kelpo::test

// What the fuzz harnesses share: a failed check ends the run with an abort
// (which libFuzzer and the corpus replay both report, with the input), and
// the count of a piece of text in a log or report.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kelpo::fuzz {

[[noreturn]] inline void fail_check(const char* harness, const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s: %s %s\n", harness, what, detail.c_str());
    std::abort();
}

// Occurrences of `what` in `text`, none overlapping.
inline std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

}  // namespace kelpo::fuzz

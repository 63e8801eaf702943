// kelpo-batch's command line: options first or anywhere, "--" ends them.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/path_text.h"
#include "base/safe_write.h"
#include "batch/batch.h"
#include "batch/messages.h"

namespace kelpo::batch {

namespace {

// The most workers: each holds up to four temporary files between its
// writes and their renames, all of them known to the signal handler.
constexpr unsigned kMaxJobs = kSignalSlots / 4;

bool parse_jobs(const char* text, unsigned& jobs) {
    unsigned long value = 0;
    if (*text == '\0') return false;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || value > kMaxJobs) return false;
        value = value * 10 + static_cast<unsigned long>(*c - '0');
    }
    if (value < 1 || value > kMaxJobs) return false;
    jobs = static_cast<unsigned>(value);
    return true;
}

// --help and --version print on standard output; a failed write is a
// failed run.
int print(const char* text) {
    bool ok = std::fputs(text, stdout) >= 0;
    ok = std::fflush(stdout) == 0 && ok;
    if (!ok) std::fputs("kelpo-batch: cannot write to standard output\n", stderr);
    return ok ? kAllConverted : kUsageError;
}

}  // namespace

bool parse_options(int argc, const char* const* argv, BatchOptions& options, std::string& problem, bool& stop,
                   int& status) {
    stop = false;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (options_end || arg[0] != '-' || arg[1] == '\0') {
            options.inputs.push_back(path_from_utf8(arg));
            continue;
        }
        // The options that take a value: "-o DIR", "--output DIR" or "--output=DIR".
        const char* value = nullptr;
        std::string name = arg;
        for (const char* with_value : {"-o", "--output", "-j", "--jobs", "--report"}) {
            std::size_t length = std::strlen(with_value);
            if (name == with_value) {
                if (i + 1 >= argc) {
                    problem = "option " + name + " needs a value";
                    return false;
                }
                value = argv[++i];
            } else if (with_value[1] == '-' && name.compare(0, length, with_value) == 0 && name[length] == '=') {
                value = arg + length + 1;
                name.resize(length);
            } else if (with_value[1] != '-' && name.compare(0, 2, with_value) == 0 && name.size() > 2) {
                value = arg + 2;   // "-j8", "-oDIR"
                name.resize(2);
            } else {
                continue;
            }
            break;
        }
        if (name == "--") {
            options_end = true;
        } else if (name == "-h" || name == "--help") {
            stop = true;
            status = print(msg::help);
            return true;
        } else if (name == "--version") {
            stop = true;
            status = print(msg::version);
            return true;
        } else if (name == "-q" || name == "--quiet") {
            options.quiet = true;
        } else if (name == "--no-midi") {
            options.midi = false;
        } else if (name == "--svg") {
            options.svg = true;
        } else if (name == "--json") {
            options.json = true;
        } else if (name == "--force" || name == "-f") {
            options.force = true;
        } else if ((name == "-o" || name == "--output") && value != nullptr) {
            if (*value == '\0') {
                problem = "the output folder (-o) is empty";
                return false;
            }
            options.output_dir = path_from_utf8(value);
        } else if ((name == "-j" || name == "--jobs") && value != nullptr) {
            if (!parse_jobs(value, options.jobs)) {
                problem = "-j takes a number of workers from 1 to " + std::to_string(kMaxJobs) + ", not '" +
                          printable(std::string(value)) + "'";
                return false;
            }
        } else if (name == "--report" && value != nullptr) {
            if (*value == '\0') {
                problem = "the report file (--report) is empty";
                return false;
            }
            options.report = path_from_utf8(value);
        } else {
            problem = "unknown option '" + printable(std::string(arg)) + "'";
            return false;
        }
    }
    if (options.inputs.empty()) {
        problem = "no song or folder named";
        return false;
    }
    return true;
}

}  // namespace kelpo::batch

#include "dump/dump.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "base/messages.h"
#include "base/program.h"
#include "base/process.h"
#include "base/utf8.h"
#include "convert/conversion.h"
#include "inspect/inspect.h"

namespace kelpo {

namespace {

enum class Report { text, json, svg };

// Eight channels of this many lines keep a report within some 100 MB.
constexpr unsigned long long kMaxListedLines = 100000;

struct DumpOptions {
    Report report = Report::text;
    InspectOptions inspect;
    const char* file = nullptr;
    const char* name = nullptr;
    // Standard streams the process was started without (bit 1 << fd), now
    // open on the null device: reading or writing them still fails.
    unsigned closed_streams = 0;
};

// Writes `text` to standard output; false when that fails, or when the
// process was started without a standard output.
bool print(const DumpOptions& o, std::string_view text) {
    ByteOutput out;
    out.file = stdout;
    output_put(out, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    bool written = output_flush(out) && (o.closed_streams & 2u) == 0;
    return std::fclose(stdout) == 0 && written;
}

enum class Parse { ok, help, failed };

bool parse_count(const char* text, std::uint32_t& value) {
    char* end = nullptr;
    unsigned long long n = std::strtoull(text, &end, 10);
    if (*text < '0' || *text > '9' || *end != '\0' || n > kMaxListedLines) return false;
    value = static_cast<std::uint32_t>(n);
    return true;
}

Parse parse(int argc, const char* const* argv, DumpOptions& o, Log& log) {
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        std::string problem;
        if (!options_end && arg[0] == '-' && arg[1] != '\0') {
            if (std::strcmp(arg, "-h") == 0) {
                log_printf(log, "%s", msg::dump_usage);
                return Parse::help;
            }
            if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "--version") == 0) {
                if (print(o, arg[2] == 'h' ? msg::dump_usage : msg::dump_version)) return Parse::help;
                log_printf(log, "%s", msg::write_error);
                return Parse::failed;
            }
            if (std::strcmp(arg, "--json") == 0) {
                o.report = Report::json;
            } else if (std::strcmp(arg, "--svg") == 0) {
                o.report = Report::svg;
            } else if (std::strcmp(arg, "--") == 0) {
                options_end = true;
            } else if (std::strcmp(arg, "--lines") == 0 || std::strcmp(arg, "--name") == 0) {
                if (i + 1 >= argc) {
                    problem = std::string(arg) + " wants a value";
                } else if (arg[2] == 'n') {
                    o.name = argv[++i];
                } else if (!parse_count(argv[++i], o.inspect.max_lines)) {
                    problem = "--lines takes a whole number from 0 to 100000, not " + shown_name(argv[i]);
                }
            } else {
                problem = "unknown option " + shown_name(arg);
            }
        } else if (o.file != nullptr) {
            problem = "one song at a time: " + shown_name(o.file) + " and " + shown_name(arg);
        } else {
            o.file = arg;
        }
        if (!problem.empty()) {
            log_printf(log, msg::dump_bad_option, problem.c_str());
            log_printf(log, "%s", msg::dump_usage);
            return Parse::failed;
        }
    }
    if (o.file == nullptr) {
        log_printf(log, "%s", msg::dump_usage);
        return Parse::failed;
    }
    return Parse::ok;
}

// Reads at most kInspectInputLimit bytes. False when the stream fails.
bool read_input(std::FILE* file, std::vector<std::uint8_t>& bytes) {
    bytes.resize(kInspectInputLimit);
    std::size_t have = 0;
    while (have < bytes.size()) {
        std::size_t got = std::fread(bytes.data() + have, 1, bytes.size() - have, file);
        have += got;
        if (got == 0) break;
    }
    bytes.resize(have);
    return std::ferror(file) == 0;
}

int dump(int argc, const char* const* argv, unsigned closed_streams, Log& log) {
    DumpOptions o;
    o.closed_streams = closed_streams;
    switch (parse(argc, argv, o, log)) {
        case Parse::help: return 0;
        case Parse::failed: return 1;
        case Parse::ok: break;
    }
    const bool from_stdin = std::strcmp(o.file, "-") == 0;
    if (from_stdin && is_terminal(stdin)) {
        log_printf(log, "%s", msg::dump_stdin_is_terminal);
        return 1;
    }
    std::FILE* file = from_stdin ? stdin : open_file(o.file, "rb");
    if (file == nullptr) {
        log_printf(log, msg::bad_argument, local_text(shown_name(o.file).c_str()).c_str());
        log_printf(log, "%s", msg::infile_not_found);
        return 1;
    }
    std::vector<std::uint8_t> bytes;
    // A closed standard input fails to read, as before the null device took its place.
    bool read = !(from_stdin && (o.closed_streams & 1u) != 0) && read_input(file, bytes);
    if (!from_stdin) std::fclose(file);
    if (!read) {
        log_printf(log, "%s", msg::read_error);
        return 1;
    }
    // Voice names from the name as the system's programs show text, as in the tool.
    ConvertOptions names;
    if (o.name != nullptr || !from_stdin) set_input_name(names, o.name != nullptr ? o.name : o.file);
    auto inspection = std::make_unique<Inspection>();
    switch (inspect_song(bytes.data(), bytes.size(), names.input_path.c_str(), o.inspect, *inspection)) {
        case InspectResult::no_header:
            log_printf(log, "%s", msg::no_header);
            return 1;
        case InspectResult::out_of_memory:
            log_printf(log, "%s", msg::cant_alloc);
            return 1;
        case InspectResult::ok:
            break;
    }
    TextBuffer report;
    (o.report == Report::json  ? write_json_report
     : o.report == Report::svg ? write_svg_report
                               : write_text_report)(*inspection, report);
    inspection.reset();
    if (!print(o, report.view())) {
        log_printf(log, "%s", msg::write_error);
        return 1;
    }
    return 0;
}

}  // namespace

int run_dump(int argc, const char* const* argv) {
    // Before any file opens: none may take the place of a standard stream.
    unsigned closed_streams = open_closed_standard_descriptors();
    return run_program([&](Log& log) { return dump(argc, argv, closed_streams, log); });
}

}  // namespace kelpo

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
#include "base/utf8.h"
#include "convert/conversion.h"
#include "inspect/inspect.h"
#include "programs/options.h"
#include "programs/read.h"
#include "programs/start.h"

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
};

enum { kJson = kFirstOwnOption, kSvg, kLines, kName };

constexpr Option kOptions[] = {
    {kJson, nullptr, "--json", nullptr, "the report as one JSON document"},
    {kSvg, nullptr, "--svg", nullptr, "a piano roll of the MIDI, as SVG"},
    {kLines, nullptr, "--lines", "N", "commands listed per channel (default 500, at most 100000)"},
    {kName, nullptr, "--name", "NAME", "the file name the voice names are made from\n(default: FILE, or stdin)"},
    {kQuiet, "-q", "--quiet", nullptr, "no progress lines (kelpo-dump prints none: only errors)"},
    kHelpOption,
    kVersionOption,
};

constexpr Program kDump{
    "kelpo-dump",
    "kelpo-dump [options] FILE",
    "Shows what an MDX song holds and what KELPO makes of it: the header, the\n"
    "voices, each channel's commands and MIDI events, and the warnings, as text\n"
    "(the default), JSON or SVG on standard output. FILE \"-\" is standard input.\n",
    kOptions,
    "Exit status: 0 when the report was written, 1 otherwise.\n",
    "kelpo-dump " KELPO_VERSION "\n",
};

bool parse_count(const char* text, std::uint32_t& value) {
    char* end = nullptr;
    unsigned long long n = std::strtoull(text, &end, 10);
    if (*text < '0' || *text > '9' || *end != '\0' || n > kMaxListedLines) return false;
    value = static_cast<std::uint32_t>(n);
    return true;
}

// -1 to go on, or the exit status.
int parse(int argc, const char* const* argv, DumpOptions& o, Process& process) {
    if (argc < 2) return short_usage(kDump, process);
    std::vector<Argument> arguments;
    if (int status = scan_command_line(kDump, argc, argv, process, arguments); status >= 0) return status;
    for (const Argument& a : arguments) {
        switch (a.id) {
            case kJson: o.report = Report::json; break;
            case kSvg: o.report = Report::svg; break;
            case kName: o.name = a.value; break;
            case kLines:
                if (!parse_count(a.value, o.inspect.max_lines)) {
                    return usage_error(kDump, process,
                                       "--lines takes a whole number from 0 to 100000, not " + shown_name(a.value));
                }
                break;
            case kOperand:
                if (o.file != nullptr) {
                    return usage_error(kDump, process,
                                       "one song at a time: " + shown_name(o.file) + " and " + shown_name(a.text));
                }
                o.file = a.text;
                break;
            default: break;   // -q: there are no progress lines to leave out
        }
    }
    if (o.file == nullptr) return usage_error(kDump, process, "no song named (FILE, or - for standard input)");
    return -1;
}

int dump(int argc, const char* const* argv, Process& process) {
    Log& log = process.log;
    DumpOptions o;
    if (int status = parse(argc, argv, o, process); status >= 0) return status;
    const bool from_stdin = std::strcmp(o.file, "-") == 0;
    if (from_stdin && is_terminal(stdin)) {
        log_printf(log, "%s", msg::dump_stdin_is_terminal);
        return 1;
    }
    std::vector<std::uint8_t> bytes;
    switch (read_input(process, from_stdin ? nullptr : o.file, kSongInputLimit, bytes)) {
        case ReadResult::not_open:
            log_printf(log, msg::bad_argument, local_text(shown_name(o.file).c_str()).c_str());
            log_printf(log, "%s", msg::infile_not_found);
            return 1;
        case ReadResult::failed:
            log_printf(log, "%s", msg::read_error);
            return 1;
        case ReadResult::ok:
            break;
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
    if (!finish_stdout(process, report.view())) {
        log_printf(log, "%s", msg::write_error);
        return 1;
    }
    return 0;
}

}  // namespace

int run_dump(int argc, const char* const* argv) {
    return run_program(msg::cant_alloc, [&](Process& process) { return dump(argc, argv, process); });
}

}  // namespace kelpo

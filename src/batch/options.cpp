// kelpo-batch's command line: options first or anywhere, "--" ends them.
#include <string>
#include <vector>

#include "base/path_text.h"
#include "base/safe_write.h"
#include "batch/batch.h"
#include "batch/messages.h"
#include "programs/options.h"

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

enum { kNoMidi = kFirstOwnOption, kSvg, kJson, kForce, kJobs, kReport };

constexpr Option kOptions[] = {
    {kOutput, "-o", "--output", "DIR", "write the outputs under DIR, in the folders the songs\n"
                                       "have below the folder named (default: beside each song)"},
    {kNoMidi, nullptr, "--no-midi", nullptr, "write the bank alone"},
    {kSvg, nullptr, "--svg", nullptr, "also write NAME.svg, the piano roll of kelpo-dump --svg"},
    {kJson, nullptr, "--json", nullptr, "also write NAME.json, the report of kelpo-dump --json"},
    {kForce, "-f", "--force", nullptr, "replace outputs that exist (kept otherwise: the song is\nup to date)"},
    {kJobs, "-j", "--jobs", "N", "N songs at once (default: one per core, at most 32)"},
    {kReport, nullptr, "--report", "FILE", "write a JSON report of every song to FILE"},
    {kQuiet, "-q", "--quiet", nullptr, "no progress bar and no count line: only errors and\nwarnings"},
    kHelpOption,
    kVersionOption,
};

constexpr Program kBatch{
    "kelpo-batch",
    "kelpo-batch [options] PATH...",
    "Converts MDX songs into VST banks (.fxb) and Standard MIDI Files (.mid), as\n"
    "kelpo -midi - NAME.mdx -o NAME.fxb > NAME.mid run in the song's folder.\n"
    "Each PATH is a song, or a folder searched through for *.mdx (in any case).\n"
    "What follows \"--\" is a PATH, even when it starts with -.\n",
    kOptions,
    "Standard error shows a progress bar when it is a terminal (not TERM=dumb),\n"
    "each song that fails, and at the end a summary: songs converted, failed and\n"
    "up to date (every output there already), and the songs with warnings (voice\n"
    "slots overwritten, channels cut, notes left sounding, notes at volume 0 that\n"
    "are not heard). An output is written through a temporary file and a rename,\n"
    "so a stopped run leaves no half-written file.\n"
    "\n"
    "Exit status: 0 when every song was converted or was up to date; 2 when a song\n"
    "failed or a PATH holds no song (each is named on standard error); 1 for a\n"
    "usage error, an output folder or report that cannot be written.\n"
    "\n"
    "Examples:\n"
    "  kelpo-batch songs                    NAME.fxb and NAME.mid beside each song\n"
    "  kelpo-batch -o out songs             the same tree of outputs under out\n"
    "  kelpo-batch --report r.json -q songs a JSON report, only errors on the terminal\n",
    msg::version,
};

}  // namespace

int parse_options(int argc, const char* const* argv, BatchOptions& options, Process& process) {
    if (argc < 2) return short_usage(kBatch, process);
    std::vector<Argument> arguments;
    if (int status = scan_command_line(kBatch, argc, argv, process, arguments); status >= 0) return status;
    for (const Argument& a : arguments) {
        const char* value = a.value;
        switch (a.id) {
            case kOperand: options.inputs.push_back(path_from_utf8(a.text)); break;
            case kQuiet: options.quiet = true; break;
            case kNoMidi: options.midi = false; break;
            case kSvg: options.svg = true; break;
            case kJson: options.json = true; break;
            case kForce: options.force = true; break;
            case kOutput:
                if (*value == '\0') return usage_error(kBatch, process, "the output folder (-o) is empty");
                options.output_dir = path_from_utf8(value);
                break;
            case kJobs:
                if (!parse_jobs(value, options.jobs)) {
                    return usage_error(kBatch, process,
                                       "-j takes a number of workers from 1 to " + std::to_string(kMaxJobs) +
                                           ", not '" + printable(std::string(value)) + "'");
                }
                break;
            case kReport:
                if (*value == '\0') return usage_error(kBatch, process, "the report file (--report) is empty");
                options.report = path_from_utf8(value);
                break;
            default: break;
        }
    }
    if (options.inputs.empty()) return usage_error(kBatch, process, "no song or folder named");
    return -1;
}

}  // namespace kelpo::batch

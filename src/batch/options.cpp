// kelpo-batch's command line: options first or anywhere, "--" ends them.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "base/safe_write.h"
#include "batch/batch.h"
#include "batch/messages.h"
#include "programs/loudness.h"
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

enum {
    kNoMidi = kFirstOwnOption, kSvg, kJson, kForce, kJobs, kReport,
    kWav, kStems, kRate, kMaxSeconds, kFormat, kGain, kNormalize, kTrim, kTail, kFade, kNoDcFilter, kChipLevel,
};

// A decimal number from `low` to `high` ("-3", "1.5").
bool parse_decimal(const char* text, double low, double high, double& value) {
    char* end = nullptr;
    if (*text == '\0') return false;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (*end != '\0' || errno != 0 || !(v >= low && v <= high)) return false;
    value = v;
    return true;
}

constexpr Option kOptions[] = {
    {kOutput, "-o", "--output", "DIR", "write the outputs under DIR, in the folders the songs\n"
                                       "have below the folder named (default: beside each song)"},
    {kNoMidi, nullptr, "--no-midi", nullptr, "write the bank alone"},
    {kSvg, nullptr, "--svg", nullptr, "also write NAME.svg, the piano roll of kelpo-dump --svg"},
    {kJson, nullptr, "--json", nullptr, "also write NAME.json, the report of kelpo-dump --json"},
    {kForce, "-f", "--force", nullptr, "replace outputs that exist (kept otherwise: the song is\nup to date)"},
    {kJobs, "-j", "--jobs", "N", "N songs at once (default: one per core, at most 32)"},
    {kReport, nullptr, "--report", "FILE", "write a JSON report of every song to FILE"},
    {kWav, nullptr, "--wav", nullptr, "also write NAME.wav, the song as kelpo-render plays it"},
    {kStems, nullptr, "--stems", nullptr, "also write NAME-A.wav ... NAME-H.wav, one for each\nchannel that has notes"},
    {kRate, nullptr, "--rate", "HZ", "of the WAV files: 48000 (the default) or 44100"},
    {kMaxSeconds, nullptr, "--max-seconds", "N", "a WAV ends after N seconds at most (default 600, up to\n3600)"},
    {kFormat, nullptr, "--format", "FORMAT", "s16 (the default), s24 or f32 (32-bit float)"},
    {kGain, nullptr, "--gain", "DB", "louder or softer by DB decibels (-96 to 96)"},
    {kNormalize, nullptr, "--normalize", "[=lufs]",
     "each WAV's peak at -1 dBFS; =lufs: its loudness at\n-16 LUFS (ITU-R BS.1770); both play the song twice, and\n--gain adds to them"},
    {kTrim, nullptr, "--trim", nullptr, "leave out the silence before the first sound"},
    {kTail, nullptr, "--tail", "SECONDS", "the release after the song's end (default 2, up to 60)"},
    {kFade, nullptr, "--fade", "SECONDS", "fade out over the last SECONDS"},
    {kNoDcFilter, nullptr, "--no-dc-filter", nullptr, "no 5 Hz high-pass against the chip's DC offset"},
    {kChipLevel, nullptr, "--chip-level", nullptr, "the chip's own level, clipped as its DAC clips (the\ndefault mixes 6 dB lower)"},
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
    "  kelpo-batch --report r.json -q songs a JSON report, only errors on the terminal\n"
    "  kelpo-batch --wav --stems songs      also the WAV and a WAV per channel\n",
    msg::version,
};

}  // namespace

int parse_options(int argc, const char* const* argv, BatchOptions& options, Process& process) {
    if (argc < 2) return short_usage(kBatch, process);
    kelpo_stream_options& r = options.render;
    bool levels = false;   // an option of the renders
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
            case kWav: options.wav = true; break;
            case kStems: options.stems = true; break;
            case kNormalize:
                levels = true;
                if (value == nullptr) {
                    r.flags |= KELPO_NORMALIZE;
                    options.lufs = false;
                } else if (std::strcmp(value, "lufs") == 0) {
                    r.flags &= ~static_cast<unsigned>(KELPO_NORMALIZE);
                    options.lufs = true;
                } else {
                    return usage_error(kBatch, process, "--normalize takes no value or =lufs, not '" +
                                                            printable(std::string(value)) + "'");
                }
                break;
            case kTrim: r.flags |= KELPO_TRIM, levels = true; break;
            case kNoDcFilter: r.flags |= KELPO_NO_DC_FILTER, levels = true; break;
            case kChipLevel: r.flags |= KELPO_CHIP_LEVEL, levels = true; break;
            case kRate:
                levels = true;
                if (std::strcmp(value, "48000") == 0 || std::strcmp(value, "44100") == 0) {
                    r.rate = static_cast<unsigned>(std::atoi(value));
                } else {
                    return usage_error(kBatch, process, "--rate takes 48000 or 44100, not '" + printable(std::string(value)) + "'");
                }
                break;
            case kMaxSeconds: {
                levels = true;
                double seconds = 0;
                if (!parse_decimal(value, 1, 3600, seconds) || seconds != static_cast<unsigned>(seconds)) {
                    return usage_error(kBatch, process, "--max-seconds takes a whole number from 1 to 3600, not '" +
                                                            printable(std::string(value)) + "'");
                }
                r.max_seconds = static_cast<unsigned>(seconds);
                break;
            }
            case kFormat:
                levels = true;
                if (std::strcmp(value, "s16") == 0) {
                    r.format = KELPO_FORMAT_S16;
                } else if (std::strcmp(value, "s24") == 0) {
                    r.format = KELPO_FORMAT_S24;
                } else if (std::strcmp(value, "f32") == 0) {
                    r.format = KELPO_FORMAT_F32;
                } else {
                    return usage_error(kBatch, process, "--format takes s16, s24 or f32, not '" + printable(std::string(value)) + "'");
                }
                break;
            case kGain:
            case kTail:
            case kFade: {
                levels = true;
                const char* name = a.id == kGain ? "--gain" : a.id == kTail ? "--tail" : "--fade";
                const double low = a.id == kGain ? -96 : 0, high = a.id == kGain ? 96 : a.id == kTail ? 60 : 3600;
                double v = 0;
                if (!parse_decimal(value, low, high, v)) {
                    return usage_error(kBatch, process, std::string(name) + " takes a number from " +
                                                            std::to_string(static_cast<int>(low)) + " to " +
                                                            std::to_string(static_cast<int>(high)) + ", not '" +
                                                            printable(std::string(value)) + "'");
                }
                // The library's 0 is its default tail of 2 s; a tail of 0 is none.
                if (a.id == kGain) r.gain_db = v;
                if (a.id == kTail) r.tail_seconds = v == 0 ? -1 : v;
                if (a.id == kFade) r.fade_seconds = v;
                break;
            }
            default: break;
        }
    }
    if (options.lufs && !loudness_available()) {
        return usage_error(kBatch, process, "--normalize=lufs is not in this build (it has no loudness library)");
    }
    if (options.inputs.empty()) return usage_error(kBatch, process, "no song or folder named");
    if (levels && !options.wav && !options.stems) {
        return usage_error(kBatch, process, "the options of the renders go with --wav or --stems");
    }
    return -1;
}

}  // namespace kelpo::batch

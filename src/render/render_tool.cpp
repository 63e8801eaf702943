#include "render/render_tool.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "bank/fxb.h"
#include "base/io.h"
#include "base/messages.h"
#include "base/output_file.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/number_text.h"
#include "base/utf8.h"
#include "inspect/inspect.h"
#include "inspect/silence.h"
#include "preview/preview.h"
#include "preview/smf.h"
#include "preview/wav.h"
#include "programs/options.h"
#include "programs/read.h"
#include "programs/start.h"

namespace kelpo {

namespace {

// A name as the messages show it: as the reports show names, then in this
// system's text.
std::string shown(const char* name) { return local_text(shown_name(name).c_str()); }

struct RenderArgs {
    const char* song = nullptr;      // null: standard input (or the bank and MIDI pair)
    const char* bank = nullptr;
    const char* midi = nullptr;
    const char* output = nullptr;    // null: standard output
    preview::RenderOptions options = preview::listening_options();
    bool channels_given = false;     // --channels
};

// A whole number from `low` to `high`.
bool parse_number(const char* text, unsigned long low, unsigned long high, std::uint32_t& value) {
    char* end = nullptr;
    if (*text < '0' || *text > '9') return false;
    errno = 0;
    const unsigned long n = std::strtoul(text, &end, 10);
    if (*end != '\0' || errno != 0 || n < low || n > high) return false;
    value = static_cast<std::uint32_t>(n);
    return true;
}

// Channel letters A..H, any case, with or without commas between.
bool parse_channels(const char* text, std::uint8_t& mask) {
    mask = 0;
    bool letter_last = false;
    for (const char* c = text; *c != '\0'; ++c) {
        const char up = static_cast<char>(*c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : *c);
        if (up >= 'A' && up <= 'H') {
            mask = static_cast<std::uint8_t>(mask | 1u << (up - 'A'));
            letter_last = true;
        } else if (*c == ',' && letter_last) {
            letter_last = false;
        } else {
            return false;
        }
    }
    return mask != 0 && letter_last;
}

enum { kBank = kFirstOwnOption, kMidi, kChannels, kRate, kMaxSeconds, kChipLevel, kNoDcFilter };

constexpr Option kOptions[] = {
    {kOutput, "-o", "--output", "FILE", "the WAV file (without it: standard output, never a\nterminal)"},
    {kBank, nullptr, "--bank", "FILE", "the bank file (.fxb) whose voices play the MIDI file"},
    {kMidi, nullptr, "--midi", "FILE", "a Standard MIDI File, format 0 or 1"},
    {kChannels, nullptr, "--channels", "LIST", "only these channels are heard: letters A to H, as in\nA,C,H"},
    {kRate, nullptr, "--rate", "HZ", "48000 (the default) or 44100"},
    {kMaxSeconds, nullptr, "--max-seconds", "N", "the WAV ends after N seconds at most (default 600, up\nto 3600)"},
    {kChipLevel, nullptr, "--chip-level", nullptr,
     "the chip's own level, its sum clipped to 16 bits as its\nDAC delivers it (the default mixes 6 dB lower, where no\nsong clips)"},
    {kNoDcFilter, nullptr, "--no-dc-filter", nullptr, "no 5 Hz high-pass against the chip's DC offset"},
    kQuietOption,
    kHelpOption,
    kVersionOption,
};

constexpr Program kRender{
    "kelpo-render",
    "kelpo-render [options] [SONG.mdx] [-o OUT.wav]\n"
    "kelpo-render [options] --bank BANK.fxb --midi SONG.mid [-o OUT.wav]",
    "Plays an MDX song, or a bank and MIDI file made by kelpo, on an emulated YM2151\n"
    "and writes a 16-bit stereo WAV file (to standard output without -o). Without\n"
    "SONG and --bank the song is read from standard input (SONG \"-\" too).\n",
    kOptions,
    "Exit status: 0 when the WAV was written, 1 otherwise (nothing is written then).\n",
    "kelpo-render " KELPO_VERSION "\n",
};

// -1 to go on, or the exit status.
int parse(int argc, const char* const* argv, RenderArgs& a, Process& process) {
    if (argc < 2) return short_usage(kRender, process);
    std::vector<Argument> arguments;
    if (int status = scan_command_line(kRender, argc, argv, process, arguments); status >= 0) return status;
    for (const Argument& arg : arguments) {
        const char* v = arg.value;
        std::string problem;
        switch (arg.id) {
            case kQuiet: process.log.quiet = true; break;
            case kOutput: a.output = v; break;
            case kBank: a.bank = v; break;
            case kChipLevel: a.options.level = preview::MixLevel::chip; break;
            case kNoDcFilter: a.options.dc_filter = false; break;
            case kMidi: a.midi = v; break;
            case kChannels:
                a.channels_given = true;
                if (!parse_channels(v, a.options.channel_mask)) {
                    problem = std::string("--channels takes channel letters A to H, as in A,C,H, not ") + shown_name(v);
                }
                break;
            case kRate:
                if (!(parse_number(v, 44100, 48000, a.options.rate) &&
                      (a.options.rate == 44100 || a.options.rate == 48000))) {
                    problem = std::string("--rate takes 48000 or 44100, not ") + shown_name(v);
                }
                break;
            case kMaxSeconds:
                if (!parse_number(v, 1, preview::kMaxMaxSeconds, a.options.max_seconds)) {
                    problem = std::string("--max-seconds takes a whole number from 1 to 3600, not ") + shown_name(v);
                }
                break;
            case kOperand:
                if (a.song != nullptr) {
                    problem = "one song at a time: " + shown_name(a.song) + " and " + shown_name(arg.text);
                } else {
                    a.song = arg.text;
                }
                break;
            default: break;
        }
        if (!problem.empty()) return usage_error(kRender, process, problem);
    }
    if ((a.bank != nullptr) != (a.midi != nullptr)) return usage_error(kRender, process, "--bank and --midi go together");
    if (a.bank != nullptr && a.song != nullptr) {
        return usage_error(kRender, process, "a song or a bank and MIDI file, not both: " + shown_name(a.song));
    }
    return -1;
}

bool put_all(std::FILE* file, const std::uint8_t* bytes, std::size_t size) {
    return std::fwrite(bytes, 1, size, file) == size;
}

bool write_wav(std::FILE* file, const preview::Rendering& r) {
    std::uint8_t header[preview::kWavHeaderSize];
    preview::wav_header(header, r.samples.size() / 2, r.rate);
    if (!put_all(file, header, sizeof header)) return false;
    // Little-endian on every platform, in blocks.
    std::vector<std::uint8_t> block;
    constexpr std::size_t kBlockSamples = 32768;
    for (std::size_t at = 0; at < r.samples.size(); at += kBlockSamples) {
        const std::size_t n = std::min(kBlockSamples, r.samples.size() - at);
        block.resize(2 * n);
        for (std::size_t i = 0; i < n; ++i) {
            const auto s = static_cast<std::uint16_t>(r.samples[at + i]);
            block[2 * i] = static_cast<std::uint8_t>(s);
            block[2 * i + 1] = static_cast<std::uint8_t>(s >> 8);
        }
        if (!put_all(file, block.data(), block.size())) return false;
    }
    return true;
}

// How kelpo-render writes its one output: "-" and a name that is standard
// output's own file go to standard output; a temporary file is named after
// the program, so that a later run can clear what a killed one left.
OutputRules render_output_rules() {
    OutputRules rules;
    rules.write.program = "kelpo-render";
    rules.dash_is_stdout = true;
    rules.stdout_by_name = true;
    return rules;
}

// The WAV to `name` through the programs' one output writer: a regular
// file through a temporary file that takes its name once every byte is
// written, so that a failed or stopped run leaves an earlier file as it
// was; a device or a pipe directly; standard output as it is.
bool write_output(const char* name, const preview::Rendering& r, bool stdout_closed) {
    OutputFile out;
    if (!output_open(out, name, render_output_rules())) return false;
    if (out.place == OutputPlace::standard_output && stdout_closed) {
        output_abandon(out);
        return false;
    }
    if (!write_wav(out.stream, r)) out.error = errno != 0 ? errno : EIO;
    if (!output_finish(out)) {
        output_abandon(out);
        return false;
    }
    return output_commit(out);
}

// The input (the song, the bank or the MIDI file, standard input) that the
// output would be written over, or null: refused before anything is read.
const char* output_over_input(const RenderArgs& a, bool song_from_stdin) {
    const bool to_stdout = a.output == nullptr || std::strcmp(a.output, "-") == 0 || is_standard_output(a.output);
    if (song_from_stdin && (to_stdout ? same_file(stdout, stdin) : same_file(stdin, a.output))) {
        return "standard input";
    }
    for (const char* name : {a.song, a.bank, a.midi}) {
        if (name == nullptr || std::strcmp(name, "-") == 0) continue;
        if (to_stdout ? same_file(stdout, name) : output_is_input(a.output, {name})) return name;
    }
    return nullptr;
}

std::string seconds_text(const preview::Rendering& r) {
    char text[32];
    const double seconds = r.rate == 0 ? 0.0 : static_cast<double>(r.samples.size() / 2) / r.rate;
    std::snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

int render(int argc, const char* const* argv, Process& process) {
    Log& log = process.log;
    const bool stdout_closed = (process.closed_streams & kStdoutClosed) != 0;
    RenderArgs a;
    if (int status = parse(argc, argv, a, process); status >= 0) return status;
    const bool song_from_stdin = a.bank == nullptr && (a.song == nullptr || std::strcmp(a.song, "-") == 0);
    if (song_from_stdin && is_terminal(stdin)) {
        log_printf(log, "%s", msg::render_stdin_is_terminal);
        return 1;
    }
    if (a.output == nullptr && is_terminal(stdout)) {
        log_printf(log, "%s", msg::render_stdout_is_terminal);
        return 1;
    }

    if (const char* input = output_over_input(a, song_from_stdin)) {
        log_printf(log, msg::render_output_is_input, shown(input).c_str());
        return 1;
    }
    // The temporary files of a killed run, where this one writes.
    if (a.output != nullptr && std::strcmp(a.output, "-") != 0) {
        remove_leftover_temporary_files(folder_of(a.output), "kelpo-render");
    }

    preview::Rendering rendering;
    if (a.bank != nullptr) {
        std::vector<std::uint8_t> bank, midi;
        for (const auto& [name, bytes, limit] : {std::tuple{a.bank, &bank, kFxbSize + 1},
                                                 std::tuple{a.midi, &midi, preview::kMaxMidiFileSize + 1}}) {
            switch (read_input(process, name, limit, *bytes)) {
                case ReadResult::not_open: log_printf(log, msg::render_cant_open, shown(name).c_str()); return 1;
                case ReadResult::failed: log_printf(log, msg::render_read_error, shown(name).c_str()); return 1;
                case ReadResult::ok: break;
            }
        }
        const char* problem = nullptr;
        switch (preview::render_files(bank.data(), bank.size(), midi.data(), midi.size(), a.options, log, rendering,
                                      &problem)) {
            case preview::PreviewResult::not_bank:
                log_printf(log, msg::render_not_bank, shown(a.bank).c_str());
                return 1;
            case preview::PreviewResult::not_midi:
                log_printf(log, msg::render_not_midi, shown(a.midi).c_str(), problem);
                return 1;
            case preview::PreviewResult::ok: break;
            default: log_printf(log, "%s", msg::cant_alloc); return 1;
        }
    } else {
        // All that can matter of a song: the header within its first 64 KiB
        // and the data block after it.
        std::vector<std::uint8_t> song;
        std::string name = "stdin";
        switch (read_input(process, song_from_stdin ? nullptr : a.song, kSongInputLimit, song)) {
            case ReadResult::not_open:
                log_printf(log, msg::bad_argument, shown(a.song).c_str());
                log_printf(log, "%s", msg::infile_not_found);
                return 1;
            case ReadResult::failed: log_printf(log, "%s", msg::read_error); return 1;
            case ReadResult::ok: break;
        }
        if (!song_from_stdin) name = a.song;
        switch (preview::render_song(song.data(), song.size(), name.c_str(), a.options, TrackLimits{}, log,
                                     rendering)) {
            case preview::PreviewResult::ok: break;
            case preview::PreviewResult::no_header:
            case preview::PreviewResult::read_error: return 1;   // the tool's message is on the log
            default: log_printf(log, "%s", msg::cant_alloc); return 1;
        }
        log_silent_channels(song.data(), song.size(), name.c_str(), a.options.channel_mask, a.channels_given,
                            TrackLimits{}, log);
    }

    bool written = false;
    if (a.output != nullptr) {
        written = write_output(a.output, rendering, stdout_closed);
    } else {
        // A standard output the process was started without took nothing.
        written = !stdout_closed && write_wav(stdout, rendering);
        written = std::fflush(stdout) == 0 && written;
        written = std::fclose(stdout) == 0 && written;
    }
    if (!written) {
        log_printf(log, msg::render_write_error,
                    a.output != nullptr ? shown(a.output).c_str() : "standard output");
        return 1;
    }
    log_progress(log, msg::render_written, a.output != nullptr ? shown(a.output).c_str() : "standard output",
                  seconds_text(rendering).c_str(), static_cast<int>(rendering.rate));
    return 0;
}

}  // namespace

int run_render(int argc, const char* const* argv) {
    return run_program(msg::cant_alloc, [&](Process& process) {
        remove_temporary_files_on_signals(FileSizeSignal::clean_up);
        return render(argc, argv, process);
    });
}

}  // namespace kelpo

#include "render/render_tool.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "bank/fxb.h"
#include "base/io.h"
#include "base/messages.h"
#include "base/program.h"
#include "base/output_file.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/utf8.h"
#include "inspect/inspect.h"
#include "preview/preview.h"
#include "preview/smf.h"
#include "preview/wav.h"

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
    preview::RenderOptions options;
};

enum class Parse { ok, help, failed };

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

Parse parse(int argc, const char* const* argv, RenderArgs& a, Log& log) {
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        std::string problem;
        const auto value = [&](const char* option) -> const char* {
            if (i + 1 >= argc) {
                problem = std::string(option) + " wants a value";
                return nullptr;
            }
            return argv[++i];
        };
        if (!options_end && arg[0] == '-' && arg[1] != '\0') {
            if (std::strcmp(arg, "-h") == 0) {
                log_printf(log, "%s", msg::render_usage);
                return Parse::help;
            }
            if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "--version") == 0) {
                ByteOutput out;
                out.file = stdout;
                output_text(out, arg[2] == 'h' ? msg::render_usage : msg::render_version);
                bool written = output_flush(out);
                written = std::fclose(stdout) == 0 && written;
                if (!written) log_printf(log, "%s", msg::write_error);
                return written ? Parse::help : Parse::failed;
            }
            if (std::strcmp(arg, "-q") == 0 || std::strcmp(arg, "--quiet") == 0) {
                log.quiet = true;
            } else if (std::strcmp(arg, "--") == 0) {
                options_end = true;
            } else if (std::strcmp(arg, "-o") == 0) {
                a.output = value(arg);
            } else if (std::strcmp(arg, "--bank") == 0) {
                a.bank = value(arg);
            } else if (std::strcmp(arg, "--midi") == 0) {
                a.midi = value(arg);
            } else if (std::strcmp(arg, "--channels") == 0) {
                const char* v = value(arg);
                if (v != nullptr && !parse_channels(v, a.options.channel_mask)) {
                    problem = std::string("--channels takes channel letters A to H, as in A,C,H, not ") + shown_name(v);
                }
            } else if (std::strcmp(arg, "--rate") == 0) {
                const char* v = value(arg);
                if (v != nullptr && !(parse_number(v, 44100, 48000, a.options.rate) &&
                                      (a.options.rate == 44100 || a.options.rate == 48000))) {
                    problem = std::string("--rate takes 48000 or 44100, not ") + shown_name(v);
                }
            } else if (std::strcmp(arg, "--max-seconds") == 0) {
                const char* v = value(arg);
                if (v != nullptr && !parse_number(v, 1, preview::kMaxMaxSeconds, a.options.max_seconds)) {
                    problem = std::string("--max-seconds takes a whole number from 1 to 3600, not ") + shown_name(v);
                }
            } else {
                problem = "unknown option " + shown_name(arg);
            }
        } else if (a.song != nullptr) {
            problem = "one song at a time: " + shown_name(a.song) + " and " + shown_name(arg);
        } else {
            a.song = arg;
        }
        if (problem.empty() && i + 1 == argc) {
            if ((a.bank != nullptr) != (a.midi != nullptr)) {
                problem = "--bank and --midi go together";
            } else if (a.bank != nullptr && a.song != nullptr) {
                problem = "a song or a bank and MIDI file, not both: " + shown_name(a.song);
            }
        }
        if (!problem.empty()) {
            log_printf(log, msg::render_bad_option, local_text(problem.c_str()).c_str());
            log_printf(log, "%s", msg::render_usage);
            return Parse::failed;
        }
    }
    return Parse::ok;
}

enum class Read { ok, not_open, failed };

// At most `limit` bytes of a stream.
bool read_stream(std::FILE* file, std::size_t limit, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    std::size_t have = 0;
    while (have < limit) {
        bytes.resize(std::min(limit, have + 65536));
        const std::size_t got = std::fread(bytes.data() + have, 1, bytes.size() - have, file);
        have += got;
        if (got == 0) break;
    }
    bytes.resize(have);
    return std::ferror(file) == 0;
}

Read read_named(const char* name, std::size_t limit, std::vector<std::uint8_t>& bytes) {
    std::FILE* file = open_file(name, "rb");
    if (file == nullptr) return Read::not_open;
    const bool read = read_stream(file, limit, bytes);
    std::fclose(file);
    return read ? Read::ok : Read::failed;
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

int render(int argc, const char* const* argv, bool stdout_closed, Log& log) {
    if (argc < 2) {
        log_printf(log, "%s", msg::render_usage);
        return 1;
    }
    RenderArgs a;
    switch (parse(argc, argv, a, log)) {
        case Parse::help: return 0;
        case Parse::failed: return 1;
        case Parse::ok: break;
    }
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
            switch (read_named(name, limit, *bytes)) {
                case Read::not_open: log_printf(log, msg::render_cant_open, shown(name).c_str()); return 1;
                case Read::failed: log_printf(log, msg::render_read_error, shown(name).c_str()); return 1;
                case Read::ok: break;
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
        if (song_from_stdin) {
            if (!read_stream(stdin, kInspectInputLimit, song)) {
                log_printf(log, "%s", msg::read_error);
                return 1;
            }
        } else {
            switch (read_named(a.song, kInspectInputLimit, song)) {
                case Read::not_open:
                    log_printf(log, msg::bad_argument, shown(a.song).c_str());
                    log_printf(log, "%s", msg::infile_not_found);
                    return 1;
                case Read::failed: log_printf(log, "%s", msg::read_error); return 1;
                case Read::ok: break;
            }
            name = a.song;
        }
        switch (preview::render_song(song.data(), song.size(), name.c_str(), a.options, TrackLimits{}, log,
                                     rendering)) {
            case preview::PreviewResult::ok: break;
            case preview::PreviewResult::no_header:
            case preview::PreviewResult::read_error: return 1;   // the tool's message is on the log
            default: log_printf(log, "%s", msg::cant_alloc); return 1;
        }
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
    // Before any file is opened: none may land on a closed standard descriptor.
    const bool stdout_closed = (open_closed_standard_descriptors() & 2u) != 0;
    remove_temporary_files_on_signals(FileSizeSignal::clean_up);
    // Songs and WAV data are bytes (in text mode Windows would end a song at
    // its first 0x1A), and the texts on standard output end their lines alike.
    return run_program([&](Log& log) { return render(argc, argv, stdout_closed, log); });
}

}  // namespace kelpo

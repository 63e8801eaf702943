#include "render/render_tool.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "bank/fxb.h"
#include "base/io.h"
#include "base/messages.h"
#include "base/number_text.h"
#include "base/output_file.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/utf8.h"
#include "inspect/inspect.h"
#include "inspect/silence.h"
#include "preview/preview.h"
#include "preview/stems.h"
#include "preview/stream.h"
#include "preview/smf.h"
#include "preview/wav.h"
#include "programs/options.h"
#include "programs/read.h"
#include "programs/start.h"
#include "programs/loudness.h"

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
    preview::SampleFormat format = preview::SampleFormat::s16;
    bool lufs = false;               // --normalize=lufs
    const char* stems = nullptr;     // --stems DIR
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

// A decimal number from `low` to `high` ("2", "-3.5", "0.25").
bool parse_decimal(const char* text, double low, double high, double& value) {
    const char* c = text;
    if (*c == '-' || *c == '+') ++c;
    if (!((*c >= '0' && *c <= '9') || (*c == '.' && c[1] >= '0' && c[1] <= '9'))) return false;
    char* end = nullptr;
    errno = 0;
    const double n = std::strtod(text, &end);
    if (*end != '\0' || errno != 0 || !std::isfinite(n) || n < low || n > high) return false;
    value = n;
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

enum {
    kBank = kFirstOwnOption,
    kMidi,
    kChannels,
    kRate,
    kMaxSeconds,
    kFormat,
    kGain,
    kNormalize,
    kTrim,
    kTail,
    kFade,
    kStems,
    kChipLevel,
    kNoDcFilter,
    kVerbose,
};

constexpr Option kOptions[] = {
    {kOutput, "-o", "--output", "FILE", "the WAV file (without it: standard output, never a\nterminal)"},
    {kBank, nullptr, "--bank", "FILE", "the bank file (.fxb) whose voices play the MIDI file"},
    {kMidi, nullptr, "--midi", "FILE", "a Standard MIDI File, format 0 or 1"},
    {kChannels, nullptr, "--channels", "LIST", "only these channels are heard: letters A to H, as in\nA,C,H"},
    {kRate, nullptr, "--rate", "HZ", "48000 (the default) or 44100"},
    {kMaxSeconds, nullptr, "--max-seconds", "N", "the WAV ends after N seconds at most (default 600, up\nto 3600)"},
    {kFormat, nullptr, "--format", "FORMAT", "s16 (the default), s24 or f32: 16-bit, 24-bit or\n32-bit float samples (f32 keeps what would clip)"},
    {kGain, nullptr, "--gain", "DB", "gain in dB, -96 to 96 (default 0)"},
    {kNormalize, nullptr, "--normalize", "[=lufs]",
     "the peak to -1 dBFS; =lufs: the loudness to -16 LUFS\n(ITU-R BS.1770); both play the song twice, and --gain\nadds to them"},
    {kTrim, nullptr, "--trim", nullptr, "leave out the silence before the first sound"},
    {kTail, nullptr, "--tail", "SECONDS", "how long the release sounds after the song's end\n(default 2, up to 60)"},
    {kFade, nullptr, "--fade", "SECONDS", "fade to silence over the last SECONDS (of the tail,\nor of --max-seconds)"},
    {kStems, nullptr, "--stems", "DIR", "also one WAV per channel with notes, DIR/SONG-A.wav\n..., which sum to the full render"},
    {kChipLevel, nullptr, "--chip-level", nullptr,
     "the chip's own level, its sum clipped to 16 bits as\nits DAC delivers it (the default mixes 6 dB lower,\nwhere no song clips)"},
    {kNoDcFilter, nullptr, "--no-dc-filter", nullptr, "no 5 Hz high-pass against the chip's DC offset"},
    {kVerbose, "-v", "--verbose", nullptr, "also kelpo's progress lines and what was written"},
    kQuietOption,
    kHelpOption,
    kVersionOption,
};

constexpr Program kRender{
    "kelpo-render",
    "kelpo-render [options] [SONG.mdx] [-o OUT.wav]\n"
    "kelpo-render [options] --bank BANK.fxb --midi SONG.mid [-o OUT.wav]",
    "Plays an MDX song, or a bank and MIDI file made by kelpo, on an emulated YM2151\n"
    "and writes a stereo WAV file as it plays (to standard output without -o).\n"
    "Without SONG and --bank the song is read from standard input (SONG \"-\" too).\n"
    "Only errors and warnings are printed unless -v is given.\n",
    kOptions,
    "Exit status: 0 when the WAV was written, 1 otherwise (nothing is written then).\n",
    "kelpo-render " KELPO_VERSION "\n",
};

// -1 to go on, or the exit status.
int parse(int argc, const char* const* argv, RenderArgs& a, Process& process) {
    if (argc < 2) return short_usage(kRender, process);
    std::vector<Argument> arguments;
    if (int status = scan_command_line(kRender, argc, argv, process, arguments); status >= 0) return status;
    // Quiet about the conversion unless asked: errors and warnings only.
    process.log.quiet = true;
    for (const Argument& arg : arguments) {
        const char* v = arg.value;
        std::string problem;
        switch (arg.id) {
            case kQuiet: process.log.quiet = true; break;
            case kOutput: a.output = v; break;
            case kBank: a.bank = v; break;
            case kChipLevel: a.options.level = preview::MixLevel::chip; break;
            case kNoDcFilter: a.options.dc_filter = false; break;
            case kVerbose: process.log.quiet = false; break;
            case kTrim: a.options.trim = true; break;
            case kStems: a.stems = v; break;
            case kFormat:
                if (std::strcmp(v, "s16") == 0) {
                    a.format = preview::SampleFormat::s16;
                } else if (std::strcmp(v, "s24") == 0) {
                    a.format = preview::SampleFormat::s24;
                } else if (std::strcmp(v, "f32") == 0) {
                    a.format = preview::SampleFormat::f32;
                } else {
                    problem = std::string("--format takes s16, s24 or f32, not ") + shown_name(v);
                }
                break;
            case kGain:
                if (!parse_decimal(v, -preview::kMaxGainDb, preview::kMaxGainDb, a.options.gain_db)) {
                    problem = std::string("--gain takes a number of dB from -96 to 96, not ") + shown_name(v);
                }
                break;
            case kNormalize:
                if (v == nullptr) {
                    a.options.normalize_peak = true;
                    a.lufs = false;
                } else if (std::strcmp(v, "lufs") == 0) {
                    a.options.normalize_peak = false;
                    a.lufs = true;
                } else {
                    problem = std::string("--normalize takes no value or =lufs, not ") + shown_name(v);
                }
                break;
            case kTail:
            case kFade: {
                double seconds = 0;
                const double most = arg.id == kTail ? preview::kMaxTailMs / 1000.0 : preview::kMaxMaxSeconds;
                if (!parse_decimal(v, 0, most, seconds)) {
                    problem = std::string(arg.id == kTail ? "--tail takes seconds from 0 to 60, not "
                                                          : "--fade takes seconds from 0 to 3600, not ") +
                              shown_name(v);
                } else {
                    (arg.id == kTail ? a.options.tail_ms : a.options.fade_ms) =
                        static_cast<std::uint32_t>(std::lround(seconds * 1000));
                }
                break;
            }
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
    if (a.lufs && !loudness_available()) {
        return usage_error(kRender, process, "--normalize=lufs is not in this build (it has no loudness library)");
    }
    return -1;
}

// How kelpo-render writes its outputs: "-" and a name that is standard
// output's own file go to standard output; a temporary file is named after
// the program, so that a later run can clear what a killed one left.
OutputRules render_output_rules() {
    OutputRules rules;
    rules.write.program = "kelpo-render";
    rules.dash_is_stdout = true;
    rules.stdout_by_name = true;
    return rules;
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

// One WAV being written, through the programs' one output writer: a file
// through a temporary file that takes its name once every byte is there (so
// that a failed or stopped run leaves an earlier file as it was), a pipe or
// a device directly, standard output as it is.
struct WavOut {
    std::string name;                // as the messages show it
    OutputFile file;
    bool failed = false;
};

bool wav_open(WavOut& out, const std::string& name, bool stdout_closed) {
    out.name = name == "-" ? "standard output" : shown(name.c_str());
    if (!output_open(out.file, name, render_output_rules())) return false;
    if (out.file.place == OutputPlace::standard_output && stdout_closed) {
        output_abandon(out.file);
        return false;
    }
    return true;
}

void wav_put(WavOut& out, const void* bytes, std::size_t size) {
    if (!out.failed && !output_write(out.file, bytes, size)) out.failed = true;
}

// The header of a length not known at the start, written again where the
// file can be sought (a file, standard output to a file); a pipe keeps it.
void wav_finish_header(WavOut& out, bool length_known, std::uint64_t frames, std::uint32_t rate,
                       preview::SampleFormat format) {
    if (length_known || out.failed) return;
    std::FILE* f = out.file.stream;
    if (std::fflush(f) != 0) {
        out.failed = true;
        return;
    }
    if (std::fseek(f, 0, SEEK_SET) != 0) return;   // a pipe: readers read to the end
    std::uint8_t header[preview::kWavHeaderSize];
    preview::wav_header(header, frames, rate, format);
    wav_put(out, header, sizeof header);
    std::fseek(f, 0, SEEK_END);
}

// Finishes every output and names the files, or none when any failed.
bool wav_close_all(std::vector<WavOut>& outs) {
    bool ok = true;
    for (WavOut& o : outs) ok = !o.failed && output_finish(o.file) && ok;
    for (WavOut& o : outs) {
        if (!ok) {
            output_abandon(o.file);
        } else if (!output_commit(o.file)) {
            ok = false;
        }
    }
    return ok;
}

std::string seconds_text(std::uint64_t frames, std::uint32_t rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", rate == 0 ? 0.0 : static_cast<double>(frames) / rate);
    return text;
}

// The file name's last part without its extension: "songs/x.mdx" -> "x".
std::string base_name(const char* name) {
    std::string text = name;
    const std::size_t slash = text.find_last_of("/\\");
    if (slash != std::string::npos) text.erase(0, slash + 1);
    const std::size_t dot = text.rfind('.');
    if (dot != std::string::npos && dot > 0) text.resize(dot);
    return text.empty() ? "song" : text;
}

// What plays: a song, or a bank and a MIDI file.
struct Playing {
    std::unique_ptr<preview::SongStream> song;
    std::unique_ptr<preview::FilesStream> files;
    preview::Stream* mix = nullptr;
    const preview::Score* score = nullptr;
    const VoiceBank* bank = nullptr;
};

constexpr std::size_t kBlockFrames = 4096;

int render(int argc, const char* const* argv, Process& process) {
    Log& log = process.log;
    RenderArgs a;
    if (int status = parse(argc, argv, a, process); status >= 0) return status;
    const bool song_from_stdin = a.bank == nullptr && (a.song == nullptr || std::strcmp(a.song, "-") == 0);
    if (song_from_stdin && is_terminal(stdin)) {
        log_printf(log, "%s", msg::render_stdin_is_terminal);
        return 1;
    }
    const bool to_stdout = a.output == nullptr && a.stems == nullptr;
    if (to_stdout && is_terminal(stdout)) {
        log_printf(log, "%s", msg::render_stdout_is_terminal);
        return 1;
    }
    if (const char* input = a.output != nullptr || to_stdout ? output_over_input(a, song_from_stdin) : nullptr) {
        log_printf(log, msg::render_output_is_input, shown(input).c_str());
        return 1;
    }
    // The temporary files of a killed run, where this one writes.
    if (a.output != nullptr && std::strcmp(a.output, "-") != 0) {
        remove_leftover_temporary_files(folder_of(a.output), "kelpo-render");
    }
    if (a.stems != nullptr) remove_leftover_temporary_files(a.stems, "kelpo-render");

    Playing play;
    std::string stem_base;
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
        play.files = std::make_unique<preview::FilesStream>();
        switch (preview::files_stream_start(*play.files, bank.data(), bank.size(), midi.data(), midi.size(), a.options,
                                            log, &problem)) {
            case preview::PreviewResult::not_bank:
                log_printf(log, msg::render_not_bank, shown(a.bank).c_str());
                return 1;
            case preview::PreviewResult::not_midi:
                log_printf(log, msg::render_not_midi, shown(a.midi).c_str(), problem);
                return 1;
            case preview::PreviewResult::ok: break;
            default: log_printf(log, "%s", msg::cant_alloc); return 1;
        }
        play.mix = &play.files->stream;
        play.score = &play.files->score;
        play.bank = play.files->bank.get();
        stem_base = base_name(a.midi);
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
        play.song = std::make_unique<preview::SongStream>();
        switch (preview::song_stream_start(*play.song, song.data(), song.size(), name.c_str(), a.options,
                                           TrackLimits{}, log, false)) {
            case preview::PreviewResult::ok: break;
            case preview::PreviewResult::no_header:
            case preview::PreviewResult::read_error: return 1;   // the tool's message is on the log
            default: log_printf(log, "%s", msg::cant_alloc); return 1;
        }
        log_silent_channels(song.data(), song.size(), name.c_str(), a.options.channel_mask, a.channels_given,
                            TrackLimits{}, log);
        play.mix = &play.song->stream;
        play.score = &play.song->score;
        play.bank = &play.song->run->bank;
        stem_base = song_from_stdin ? "stdin" : base_name(a.song);
    }
    preview::Stream& mix = *play.mix;
    const std::uint32_t rate = a.options.rate;

    // The length, when a first pass has counted it.
    bool length_known = a.options.normalize_peak;
    std::uint64_t frames_known = mix.measured;
    if (a.lufs) {
        // The first pass measures, the second plays at the gain found.
        if (!loudness_normalize(mix, rate, frames_known)) throw std::bad_alloc();
        length_known = true;
    }

    // Stems: one stream per channel with notes, at the mix's gain and trim.
    preview::Stems stems;
    if (a.stems != nullptr) {
        std::error_code error;
        // The folder is made when it is not there (UTF-8, as names are given).
        std::filesystem::create_directories(std::filesystem::path(std::u8string(
                                                reinterpret_cast<const char8_t*>(a.stems))),
                                            error);
        const std::uint8_t with_notes =
            static_cast<std::uint8_t>(preview::channels_with_notes(*play.score) & a.options.channel_mask);
        if (!preview::stems_start(stems, *play.score, *play.bank, a.options, mix, with_notes)) throw std::bad_alloc();
    }

    std::vector<WavOut> outs;
    const bool stdout_closed = (process.closed_streams & kStdoutClosed) != 0;
    const auto open_one = [&](const std::string& name) {
        outs.emplace_back();
        if (!wav_open(outs.back(), name, stdout_closed)) {
            log_printf(log, msg::render_write_error, outs.back().name.c_str());
            outs.pop_back();
            for (WavOut& o : outs) output_abandon(o.file);
            return false;
        }
        return true;
    };
    if (a.output != nullptr && !open_one(a.output)) return 1;
    if (to_stdout && !open_one("-")) return 1;
    for (char letter : stems.letters) {
        const std::string name = std::string(a.stems) + "/" + stem_base + "-" + letter + ".wav";
        if (!open_one(name)) return 1;
    }
    WavOut* mix_out = a.stems == nullptr || a.output != nullptr ? &outs.front() : nullptr;
    const std::size_t first_stem = mix_out != nullptr ? 1 : 0;

    // The headers first, so that a reader starts at once; the samples as
    // they come, a block at a time.
    std::uint8_t header[preview::kWavHeaderSize];
    preview::wav_header(header, length_known ? frames_known : preview::kUnknownFrames, rate, a.format);
    for (WavOut& o : outs) wav_put(o, header, sizeof header);
    const std::size_t frame_bytes = preview::wav_frame_bytes(a.format);
    std::vector<std::uint8_t> bytes(kBlockFrames * frame_bytes);
    std::uint64_t frames = 0;
    if (stems.parts.empty()) {
        for (std::size_t got; (got = preview::wav_read(mix, a.format, bytes.data(), kBlockFrames)) > 0;) {
            wav_put(*mix_out, bytes.data(), got * frame_bytes);
            frames += got;
            if (mix_out->failed) break;
        }
    } else {
        std::vector<std::vector<std::uint8_t>> parts(stems.parts.size(), std::vector<std::uint8_t>(bytes.size()));
        std::vector<std::uint8_t*> part_bytes;
        for (auto& p : parts) part_bytes.push_back(p.data());
        for (std::size_t got; (got = preview::stems_read_wav(stems, mix, a.format, mix_out != nullptr ? bytes.data() : nullptr,
                                                             part_bytes.data(), kBlockFrames)) > 0;) {
            if (mix_out != nullptr) wav_put(*mix_out, bytes.data(), got * frame_bytes);
            for (std::size_t k = 0; k < parts.size(); ++k) wav_put(outs[first_stem + k], parts[k].data(), got * frame_bytes);
            frames += got;
        }
    }
    for (WavOut& o : outs) wav_finish_header(o, length_known, frames, rate, a.format);
    if (!wav_close_all(outs)) {
        log_printf(log, msg::render_write_error, mix_out != nullptr ? mix_out->name.c_str() : shown(a.stems).c_str());
        return 1;
    }
    log_progress(log, msg::render_written, mix_out != nullptr ? mix_out->name.c_str() : shown(a.stems).c_str(),
                 seconds_text(frames, rate).c_str(), static_cast<int>(rate));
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

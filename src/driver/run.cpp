#include "driver/run.h"

#include <memory>
#include <new>

#include "bank/fxb.h"
#include "base/messages.h"
#include "mdx/voices.h"

namespace kelpo {

bool start_run(Run& run) {
    init_bank(run.bank);
    run.options.midi_output = false;
    try {
        // Reserved, not filled: pages are touched only as a song uses them.
        run.data.bytes.reserve(kDataBlockSize);
        run.track.bytes.reserve(kDataBlockSize);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

SongResult read_song(Run& run) {
    int entries = scan_header(run.input, run.layout, run.log);
    if (run.input.read_error) return SONG_READ_ERROR;
    if (entries < 0) return SONG_NO_HEADER;
    int track_count = entries > kMaxTracks ? kMaxTracks : entries;
    sink_progress(run.log, "%s", msg::header_ok);
    write_midi_header(track_count, run.options.midi_output, run.out, run.log);
    load_data(run.input, run.layout, run.data, run.log);
    if (run.input.read_error) return SONG_READ_ERROR;
    TrackPass pass{run.data, run.track, run.state, run.bank, run.log};
    translate_tracks(pass, run.layout, track_count, run.options.midi_output, run.out);
    // The chunk buffer is not needed past the track pass.
    std::vector<std::uint8_t>().swap(run.track.bytes);
    run.track.write_index = 0;
    return SONG_OK;
}

void write_bank(Run& run, Sink& bank_out) {
    decode_voices(run.data, run.layout, run.options.input_path.c_str(), run.bank);
    write_fxb(run.bank, bank_out);
}

namespace {

// Prints the message of a song that stops the run; true when the run goes on.
bool song_read(Run& run, SongResult result) {
    switch (result) {
        case SONG_NO_HEADER:
            sink_printf(run.log, "%s", msg::no_header);
            return false;
        case SONG_READ_ERROR:
            sink_printf(run.log, "%s", msg::read_error);
            return false;
        case SONG_OK:
            break;
    }
    return true;
}

}  // namespace

SongResult convert_song(Run& run, const std::uint8_t* song, std::size_t size, Sink& bank) {
    run.input.file = nullptr;
    run.input.memory = song;
    run.input.memory_size = size;
    SongResult result = read_song(run);
    if (song_read(run, result)) write_bank(run, bank);
    return result;
}

namespace {

// Ends a run that stops: the message is already in the log; nothing that
// was meant for standard output is written.
int stop(Run& run) {
    sink_discard(run.out);
    if (run.options.input_stream != nullptr) std::fclose(run.options.input_stream);
    sink_flush(run.log);
    return 1;
}

// "--help" and "--version": a text on standard output, and the run ends.
int print_text(Run& run, const char* text) {
    if (run.options.input_stream != nullptr) std::fclose(run.options.input_stream);
    sink_printf(run.out, "%s", text);
    int status = 0;
    if (!sink_flush(run.out) || std::fclose(stdout) != 0) {
        sink_printf(run.log, "%s", msg::write_error);
        status = 1;
    }
    sink_flush(run.log);
    return status;
}

// Song bytes are never read from a terminal (a forgotten file name, or one
// taken as the argument of -midi, would wait for the keyboard without a
// word), nor binary data written to one. Checked before anything is read,
// from what the command line asks for; the bank's fall-back to standard
// output is checked where it happens.
const char* terminal_refusal(const RunOptions& options) {
    if (options.input_stream == nullptr && is_terminal(stdin)) return msg::stdin_is_terminal;
    if (!is_terminal(stdout)) return nullptr;
    if (options.midi_output) return msg::midi_to_terminal;
    if (options.output_name.empty()) return msg::bank_to_terminal;
    return nullptr;
}

int run_sequence(Run& run, int argc, const char* const* argv) {
    run.out.file = stdout;
    run.log.file = stderr;
    if (!start_run(run)) {
        sink_printf(run.log, "%s", msg::cant_alloc);
        return stop(run);
    }
    if (argc < 2) {
        print_usage(run.log);
        return stop(run);
    }
    switch (parse_command_line(argc, argv, run.options, run.log)) {
        case PARSE_HELP:
            if (run.options.input_stream != nullptr) std::fclose(run.options.input_stream);
            sink_flush(run.log);
            return 0;
        case PARSE_LONG_HELP:
            return print_text(run, msg::long_help);
        case PARSE_VERSION:
            return print_text(run, msg::version);
        case PARSE_FAILED:
            return stop(run);
        case PARSE_OK:
            break;
    }
    if (const char* refusal = terminal_refusal(run.options)) {
        sink_printf(run.log, "%s", refusal);
        return stop(run);
    }
    run.input.file = run.options.input_stream != nullptr ? run.options.input_stream : stdin;

    if (!song_read(run, read_song(run))) return stop(run);

    // The bank goes to the named file, or to standard output after any MIDI
    // data; a file that does not open still gets the bank onto standard output.
    int status = 0;
    Sink bank_file;
    Sink* bank_out = &run.out;
    if (run.options.output_name.empty()) {
        sink_progress(run.log, "%s", msg::write_for_stdout);
    } else {
        bank_file.file = open_file(run.options.output_name.c_str(), "wb");
        if (bank_file.file != nullptr) {
            std::setvbuf(bank_file.file, nullptr, _IONBF, 0);
            bank_out = &bank_file;
        } else {
            sink_printf(run.log, "%s", msg::outfile_cant_write);
            if (is_terminal(stdout)) {
                sink_printf(run.log, "%s", msg::bank_to_terminal);
                return stop(run);
            }
            status = 1;
        }
    }
    write_bank(run, *bank_out);

    bool written = sink_flush(run.out);
    if (bank_file.file != nullptr) {
        written = sink_flush(bank_file) && written;
        written = std::fclose(bank_file.file) == 0 && written;
    }
    if (run.out.touched) written = std::fclose(stdout) == 0 && written;
    if (run.options.input_stream != nullptr) std::fclose(run.options.input_stream);
    if (!written) {
        sink_printf(run.log, "%s", msg::write_error);
        status = 1;
    }
    sink_flush(run.log);
    return status;
}

}  // namespace

int run_tool(int argc, const char* const* argv) {
    set_binary_stdio();
    // The sinks collect output in large blocks: a second buffer in stdio
    // would only split and copy them.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    try {
        // On the heap: the bank and the tables are a few tens of KB.
        auto run = std::make_unique<Run>();
        return run_sequence(*run, argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs(msg::cant_alloc, stderr);
        return 1;
    }
}

}  // namespace kelpo

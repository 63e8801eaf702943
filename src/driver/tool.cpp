#include "driver/tool.h"

#include <cerrno>
#include <memory>
#include <new>

#include "base/messages.h"
#include "base/output_file.h"
#include "base/paths.h"
#include "base/process.h"
#include "convert/conversion.h"
#include "driver/command_line.h"
#include "programs/start.h"

namespace kelpo {

namespace {

// One invocation: what the command line asked for, and the conversion.
struct ToolRun {
    RunOptions options;
    Conversion conversion;
    // Standard streams the process was started without (bit 1 << fd), now
    // open on the null device: reading or writing them still fails.
    unsigned closed_streams = 0;
};

// Flushes standard output; false when anything written there failed, or
// went to a standard output the process was started without.
bool flush_stdout(ToolRun& run) {
    ByteOutput& out = run.conversion.out;
    bool written = output_flush(out);
    return written && !(out.touched && (run.closed_streams & kStdoutClosed) != 0);
}

// Ends a run that stops: the message is already in the log; nothing that
// was meant for standard output is written.
int stop(ToolRun& run) {
    output_discard(run.conversion.out);
    if (run.options.input_stream != nullptr) std::fclose(run.options.input_stream);
    output_flush(run.conversion.log.text);
    return 1;
}

// "--help" and "--version": a text on standard output, and the run ends.
int print_text(ToolRun& run, const char* text) {
    ByteOutput& out = run.conversion.out;
    Log& log = run.conversion.log;
    if (run.options.input_stream != nullptr) std::fclose(run.options.input_stream);
    output_text(out, text);
    int status = 0;
    if (!flush_stdout(run) || std::fclose(stdout) != 0) {
        log_printf(log, "%s", msg::write_error);
        status = 1;
    }
    output_flush(log.text);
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
    if (options.convert.midi_output) return msg::midi_to_terminal;
    if (options.output_name.empty()) return msg::bank_to_terminal;
    return nullptr;
}

// An output that would destroy what the run reads or writes, refused
// before either is touched: a bank file that is the song itself (the same
// file, however it is spelt), or standard output while the MIDI data goes
// there (opened again, it would lose the MIDI data); standard output open
// on the song itself (1<>song.mdx) while the bank or the MIDI data goes
// there. Only a regular file is at stake: a device or a pipe takes the
// bytes as ever.
const char* same_file_refusal(const RunOptions& options) {
    std::FILE* input = options.input_stream != nullptr ? options.input_stream : stdin;
    const bool midi_to_stdout = options.convert.midi_output;
    // Each open file is looked at once: the input (a named song is the
    // stream opened on it), standard output where something goes there,
    // then the bank's name.
    FileId in, out, bank;
    const bool in_regular = stream_file_id(input, in);
    const bool out_regular = (options.output_name.empty() || midi_to_stdout) && stream_file_id(stdout, out);
    if (in_regular && out_regular && in == out) return midi_to_stdout ? msg::midi_is_input : msg::bank_is_input;
    if (options.output_name.empty()) return nullptr;
    // Only a regular file is at stake.
    if (!regular_file_id(options.output_name, bank)) return nullptr;
    if ((in_regular && in == bank) ||
        // Some file systems (a few network ones) give no inode numbers.
        (bank.inode == 0 && !options.input_file.empty() && same_file(options.input_file, options.output_name))) {
        return msg::bank_is_input;
    }
    if (out_regular && midi_to_stdout && out == bank) return msg::bank_is_stdout;
    return nullptr;
}

bool no_room(int error) {
#if defined(EDQUOT)
    if (error == EDQUOT) return true;
#endif
    return error == ENOSPC;
}

// The named bank file. A regular file (or a new one) is written to a
// temporary file beside it that replaces it only once the whole run has
// written everything: a run that fails or is stopped leaves an earlier bank
// as it was. Anything else (a device, a pipe) is written in place.
struct BankFile {
    std::FILE* direct = nullptr;   // written in place
    OutputFile out;                // open while the file is being replaced
    int holding = -1;              // a file that holds this very bank already: kept, its time set at the end
    bool no_room = false;          // no room even for the temporary file
};

// The bank file opened to be written: false when it cannot be at all.
bool open_bank_file_for_writing(const std::string& name, BankFile& bank) {
    // A signal that ends the run removes the temporary file first.
    remove_temporary_files_on_signals(FileSizeSignal::clean_up);
    if (output_open(bank.out, name)) return true;
    if (bank.out.place != OutputPlace::file) return false;   // a device or a pipe that does not open
    {
        // A full disk: opening the file itself would only cut the earlier
        // bank short; the write is reported failed at the end instead.
        if (no_room(bank.out.error) && file_type(name) != FileType::missing) {
            bank.no_room = true;
            return true;
        }
        // A folder the run may not create files in, holding a file it may
        // write: written in place, as ever.
    }
    bank.direct = open_file(name.c_str(), "wb");
    if (bank.direct != nullptr) std::setvbuf(bank.direct, nullptr, _IONBF, 0);
    return bank.direct != nullptr;
}

// False when the bank file cannot be written at all.
bool open_bank_file(const std::string& name, BankFile& bank, const ByteBuffer& bytes) {
    // A second run over the same song (or one whose voices did not change)
    // finds its bank there: nothing to replace.
    bank.holding = safe_file_holding(name, bytes.data(), bytes.size());
    return bank.holding >= 0 || open_bank_file_for_writing(name, bank);
}

bool write_all(std::FILE* file, const ByteBuffer& bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

// Puts the bank into its file; `rest_written` tells whether everything
// else the run wrote got there. A file being replaced is replaced only
// then. True when the bank is written where it belongs.
bool finish_bank_file(const std::string& name, BankFile& bank, const ByteBuffer& bytes,
                      bool rest_written) {
    if (bank.holding >= 0) {
        if (!rest_written) {
            safe_file_let_go(bank.holding);
            return false;
        }
        // The file looks written now, as after any run; where the system
        // refuses that, it is written again the usual way.
        if (safe_file_touch(bank.holding)) return true;
        bank.holding = -1;
        if (!open_bank_file_for_writing(name, bank)) return false;
    }
    if (bank.direct != nullptr) {
        bool written = write_all(bank.direct, bytes);
        return std::fclose(bank.direct) == 0 && written;
    }
    if (bank.no_room) return false;
    if (!output_write(bank.out, bytes.data(), bytes.size()) || !rest_written) {
        output_abandon(bank.out);
        return false;
    }
    if (!output_finish(bank.out)) return false;
    if (output_commit(bank.out)) return true;
    if (no_room(bank.out.error)) return false;
    // A file that no rename may replace (a mount point, another user's file
    // in a shared folder) but that may be written: in place, as ever.
    std::FILE* file = open_file(name.c_str(), "wb");
    if (file == nullptr) return false;
    bool written = write_all(file, bytes);
    return std::fclose(file) == 0 && written;
}

int run_sequence(ToolRun& run, int argc, const char* const* argv) {
    Conversion& c = run.conversion;
    c.out.file = stdout;
    c.log.text.file = stderr;
    if (!prepare_conversion(c)) {
        log_printf(c.log, "%s", msg::cant_alloc);
        return stop(run);
    }
    if (argc < 2) {
        print_usage(c.log);
        return stop(run);
    }
    switch (parse_command_line(argc, argv, run.options, c.log)) {
        case PARSE_HELP:
            if (run.options.input_stream != nullptr) std::fclose(run.options.input_stream);
            output_flush(c.log.text);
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
        log_printf(c.log, "%s", refusal);
        return stop(run);
    }
    if (const char* refusal = same_file_refusal(run.options)) {
        log_printf(c.log, "%s", refusal);
        return stop(run);
    }
    c.options = run.options.convert;
    if (run.options.input_stream != nullptr) {
        c.input.file = run.options.input_stream;
    } else {
        c.input.file = stdin;
        // A closed standard input fails to read, as it did before the null
        // device took its place.
        if ((run.closed_streams & kStdinClosed) != 0) c.input.at_end = c.input.failed = true;
    }
    // The reader takes the song in blocks of its own: a stream buffer would
    // be one more copy, one more allocation and one more look at the file.
    std::setvbuf(c.input.file, nullptr, _IONBF, 0);

    if (const char* stop_text = stop_message(translate_song(c))) {
        log_printf(c.log, "%s", stop_text);
        return stop(run);
    }
    // The MIDI data goes out before the bank file is made, so that nothing
    // is written to standard output while a temporary file waits.
    output_flush(c.out);
    ByteOutput bank;
    decode_and_write_bank(c, bank);

    // The bank goes to the named file, or to standard output after any MIDI
    // data; a file that does not open still gets the bank onto standard output.
    int status = 0;
    BankFile bank_file;
    bool to_file = false;
    if (run.options.output_name.empty()) {
        log_progress(c.log, "%s", msg::write_for_stdout);
    } else if (open_bank_file(run.options.output_name, bank_file, bank.pending)) {
        to_file = true;
    } else {
        log_printf(c.log, "%s", msg::outfile_cant_write);
        if (is_terminal(stdout)) {
            log_printf(c.log, "%s", msg::bank_to_terminal);
            return stop(run);
        }
        status = 1;
    }
    if (!to_file) output_put(c.out, bank.pending.data(), bank.pending.size());

    bool written = flush_stdout(run);
    if (c.out.touched) written = std::fclose(stdout) == 0 && written;
    if (to_file) written = finish_bank_file(run.options.output_name, bank_file, bank.pending, written) && written;
    if (run.options.input_stream != nullptr) std::fclose(run.options.input_stream);
    if (!written) {
        log_printf(c.log, "%s", msg::write_error);
        status = 1;
    }
    output_flush(c.log.text);
    return status;
}

}  // namespace

int run_tool(int argc, const char* const* argv) {
    // Before any file opens: none may take the place of a standard stream.
    unsigned closed_streams = start_program();
    try {
        // On the heap: the bank and the tables are a few tens of KB.
        auto run = std::make_unique<ToolRun>();
        run->closed_streams = closed_streams;
        return run_sequence(*run, argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs(msg::cant_alloc, stderr);
        return 1;
    }
}

}  // namespace kelpo

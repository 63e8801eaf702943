#include "driver/command_line.h"

#include <cstring>

#include "base/messages.h"
#include "base/utf8.h"

namespace kelpo {

void print_usage(Log& log) { log_printf(log, "%s", msg::usage); }

ParseResult parse_command_line(int argc, const char* const* argv, RunOptions& options, Log& log) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "-h") == 0) {
            print_usage(log);
            return PARSE_HELP;
        }
        // Like "-h", these end the examination.
        if (std::strcmp(arg, "--help") == 0) return PARSE_LONG_HELP;
        if (std::strcmp(arg, "--version") == 0) return PARSE_VERSION;
        if (std::strcmp(arg, "-q") == 0 || std::strcmp(arg, "--quiet") == 0) {
            log.quiet = true;
            continue;
        }
        if (std::strcmp(arg, "-midi") == 0) {
            // MIDI always goes to standard output: the argument after the
            // option is consumed and never opened.
            options.convert.midi_output = true;
            ++i;
            continue;
        }
        if (std::strcmp(arg, "-o") == 0) {
            // As the last argument it names no file: the bank goes to
            // standard output, whatever an earlier "-o" named.
            if (i + 1 < argc) {
                options.output_name = argv[++i];
            } else {
                options.output_name.clear();
            }
            continue;
        }
        std::FILE* file = open_file(arg, "rb");
        if (file == nullptr) {
            // Shown as the reports show names: no control byte reaches the terminal.
            log_printf(log, msg::bad_argument, local_text(shown_name(arg).c_str()).c_str());
            log_printf(log, "%s", msg::infile_not_found);
            return PARSE_FAILED;
        }
        if (options.input_stream != nullptr) std::fclose(options.input_stream);
        options.input_stream = file;
        options.input_file = arg;
        set_input_name(options.convert, arg);
    }
    return PARSE_OK;
}

}  // namespace kelpo

// The command line of kelpo-dump, kelpo-batch and kelpo-render: one scanner,
// one help printer, one way of saying what is wrong. (kelpo keeps the
// command line its users know: driver/command_line.h.)
//
// A program declares its options in a table, the shared ones among them,
// and reads what scan_command_line found, in order:
//
//   enum { kJson = kFirstOwnOption, kLines };
//   constexpr Option kOptions[] = {
//       {kJson, nullptr, "--json", nullptr, "the report as one JSON document"},
//       {kLines, nullptr, "--lines", "N", "commands listed per channel"},
//       kQuietOption,
//       {kOutput, "-o", "--output", "FILE", "write the report to FILE"},
//       kHelpOption,
//       kVersionOption,
//   };
//   constexpr Program kDump{"kelpo-dump", "kelpo-dump [options] FILE", "Shows...\n", kOptions, ""};
//
//   std::vector<Argument> arguments;
//   if (int status = scan_command_line(kDump, argc, argv, process, arguments); status >= 0) return status;
//   for (const Argument& a : arguments) switch (a.id) { case kLines: ... a.value ... }
//
// The scanner's rules, the same for every program:
//   - an option is "-x" or "--name"; an option with a value takes it as
//     "--name VALUE", "--name=VALUE", "-x VALUE" or "-xVALUE";
//   - "--" ends the options: everything after it is an operand, and so is
//     "-" (standard input) and anything not starting with "-";
//   - "-h" and "--help" print the help on standard output, "--version" the
//     version ("PROGRAM VERSION"), and the run ends there with status 0 (1
//     when standard output cannot be written);
//   - an unknown option, a missing value or a value given to an option that
//     takes none is a usage error: "PROGRAM: PROBLEM" and "Try 'PROGRAM
//     --help'." on standard error, status 1. The program's own checks of
//     the values end the same way (usage_error).
#pragma once

#include <span>
#include <string>
#include <vector>

#include "programs/start.h"

namespace kelpo {

struct Option {
    int id;                       // what the program sees in Argument::id
    const char* short_name;       // "-o", or null
    const char* long_name;        // "--output", or null
    const char* value;            // the value's name in the help ("FILE"); null: takes no value;
                                  // "[=KIND]": a value only as "--name=KIND" (value null without it)
    const char* help;             // its help text; each "\n" starts a line under the first
};

// Ids: the shared options, then each program's own from kFirstOwnOption.
inline constexpr int kOperand = 0;
inline constexpr int kHelp = 1;
inline constexpr int kVersion = 2;
inline constexpr int kQuiet = 3;
inline constexpr int kOutput = 4;
inline constexpr int kFirstOwnOption = 16;

// The options every program has, with the same words everywhere. -o and
// --output are every program's too, but what they name is its own:
// {kOutput, "-o", "--output", "FILE", "..."}.
inline constexpr Option kQuietOption{kQuiet, "-q", "--quiet", nullptr, "no progress lines: only errors and warnings"};
inline constexpr Option kHelpOption{kHelp, "-h", "--help", nullptr, "print this help on standard output"};
inline constexpr Option kVersionOption{kVersion, nullptr, "--version", nullptr, "print the version on standard output"};

struct Program {
    const char* name;                  // "kelpo-dump": the messages start with it
    const char* usage;                 // the synopsis, one line per form, without "Usage: "
    const char* about;                 // what the program does, after the synopsis
    std::span<const Option> options;   // in the order the help lists them
    const char* more;                  // after the options (files, exit status, examples); may be ""
    const char* version;               // "PROGRAM VERSION\n"
};

// One option or operand of the command line, in the order given.
struct Argument {
    int id;                 // the option's id, or kOperand
    const char* text;       // the option as written ("--output=x"), or the operand
    const char* value;      // the option's value; null for an option without one and for an operand
};

// Scans argv[1..argc-1] into `arguments`. Returns -1 when the program goes
// on; otherwise the run is over (help or version printed, or a usage error
// reported) and the return value is its exit status.
int scan_command_line(const Program& program, int argc, const char* const* argv, Process& process,
                      std::vector<Argument>& arguments);

// The help text: "Usage: " and the synopsis, what the program does, the
// options in two columns, and the rest.
std::string help_text(const Program& program);

// "PROGRAM: PROBLEM" and "Try 'PROGRAM --help'." on the log; returns 1, the
// status of a usage error. `problem` shows names through shown_name.
int usage_error(const Program& program, Process& process, const std::string& problem);

// For a program run without any argument: the synopsis and the Try line
// on the log; returns 1.
int short_usage(const Program& program, Process& process);

// The option as written without its attached value ("--output=x" is
// "--output"), for messages.
std::string option_name(const Argument& argument);

}  // namespace kelpo

// Every text the tool prints, in one place, so the wording users see can be
// reviewed at a glance. All of them go to standard error; standard output
// carries data only.
#pragma once

namespace kelpo::msg {

// Usage text, printed for "-h" and when there are no arguments.
inline constexpr const char* usage =
    "\n\nKELPO Ver2.00\n"
    "                  2026-12-20 by the KELPO developers\n"
    "usage:KELPO2.exe [-h] InFileName [-o OutFileName(.fxb)]\n"
    "-h:help,this text.\n"
    "InfileName:Set Input MdxFileName.\n"
    "-o OutFileName:Set Output VST Bank FileName(*.fxb).\n";

// "--help", on standard output.
inline constexpr const char* long_help =
    "Usage: kelpo [-q] [-midi ARG] [song.mdx] [-o bank.fxb]\n"
    "Converts one MDX song into a VST bank file (.fxb) and, with -midi, a\n"
    "Standard MIDI File. Arguments may come in any order.\n"
    "\n"
    "  song.mdx      the MDX song; without one, the song is read from standard\n"
    "                input (never from a terminal). Any argument that is not an\n"
    "                option is taken as a file name; the last one is the input.\n"
    "  -o FILE       write the bank to FILE; without -o, or with an empty FILE,\n"
    "                the bank goes to standard output\n"
    "  -midi ARG     write a Standard MIDI File of the song's first eight\n"
    "                channels to standard output; ARG is required and ignored,\n"
    "                so write -midi -\n"
    "  -q, --quiet   no progress lines on standard error, only errors and warnings\n"
    "  -h            print the short usage text on standard error\n"
    "  --help        print this help on standard output\n"
    "  --version     print the version on standard output\n"
    "\n"
    "Standard output carries only data: the MIDI data, then the bank when no\n"
    "bank file is named (or it cannot be created). Binary data is never written\n"
    "to a terminal. Standard error carries the progress lines (base, header OK,\n"
    "MIDI header write, End of pos, start track, Voice @, KELPO:Write for\n"
    "Stdout.) and the KELPO: errors and warnings.\n"
    "\n"
    "Exit status: 0 when the run completed and the bank went where it was asked\n"
    "to go, and after -h, --help and --version; 1 when the run stopped (usage\n"
    "shown for lack of arguments, an input that does not open, no MDX header, a\n"
    "terminal where data was to be read or written, a bank file that is the song\n"
    "or the standard output the MIDI data goes to, a read or write error, no\n"
    "memory) or when the bank file could not be created (the bank then goes to\n"
    "standard output). A run that does not complete leaves an earlier bank file\n"
    "as it was.\n"
    "\n"
    "Examples:\n"
    "  kelpo song.mdx -o song.fxb                      the bank to a file\n"
    "  kelpo -midi - song.mdx -o song.fxb > song.mid   the bank, and the MIDI data\n"
    "  for f in *.mdx; do kelpo -q \"$f\" -o \"${f%.mdx}.fxb\" || echo \"failed: $f\"; done\n";

// "--version", on standard output; the version is the build's.
inline constexpr const char* version = "kelpo " KELPO_VERSION "\n";

// Driver.
inline constexpr const char* cant_alloc = "error,cat't alloc\n";
inline constexpr const char* bad_argument = "%s\n";  // the file argument that did not open
inline constexpr const char* infile_not_found = "KELPO:InFile not fond!!\n";
inline constexpr const char* no_header = "KELPO:no header!!\n";
inline constexpr const char* header_ok = "header OK\n";
inline constexpr const char* write_for_stdout = "KELPO:Write for Stdout.\n";
inline constexpr const char* outfile_cant_write = "KELPO:OutFile can't write.\n";
inline constexpr const char* write_error = "KELPO:write error.\n";
inline constexpr const char* read_error = "KELPO:read error.\n";
// Song data is never read from a terminal, nor binary data written to one.
inline constexpr const char* stdin_is_terminal =
    "KELPO:song not read from a terminal. Name the MDX file (note that -midi takes an "
    "argument, as in -midi - song.mdx), or redirect standard input (< song.mdx).\n";
inline constexpr const char* bank_to_terminal =
    "KELPO:bank not written to a terminal. Name a bank file (-o song.fxb), "
    "or redirect standard output (> song.fxb).\n";
inline constexpr const char* midi_to_terminal =
    "KELPO:MIDI data not written to a terminal. Redirect standard output "
    "(-midi - song.mdx -o song.fxb > song.mid).\n";

// A bank file that would destroy what the run reads or writes: the song
// itself, or standard output while the MIDI data goes there.
inline constexpr const char* bank_is_input =
    "KELPO:bank not written over the song it is made from. Name another bank file (-o song.fxb).\n";
inline constexpr const char* midi_is_input =
    "KELPO:MIDI data not written over the song it is made from. Redirect standard output to another "
    "file (-midi - song.mdx -o song.fxb > song.mid).\n";
inline constexpr const char* bank_is_stdout =
    "KELPO:bank not written over the MIDI data (the bank file is standard output). Name another bank "
    "file (-o song.fxb), or none to have the bank follow the MIDI data.\n";

// Header scanner and data loader.
inline constexpr const char* base_entry = "base %x %x\n";   // entry index, offset
inline constexpr const char* end_of_pos = "End of pos %x \n";  // bytes loaded

// Track pass.
inline constexpr const char* midi_header_write = "MIDI header write\n";
inline constexpr const char* start_track = "start track %d\n";
inline constexpr const char* track_cut = "KELPO:track %d cut.\n";
inline constexpr const char* voice_change = "Voice @%x\n";

// kelpo-dump (its help: dump/dump.cpp). It stops with the tool's own
// messages above where the tool would stop: a file that does not open, no
// header, a read or write error.
inline constexpr const char* dump_stdin_is_terminal =
    "kelpo-dump: song not read from a terminal. Name the MDX file, or redirect standard input (< song.mdx).\n";

// kelpo-render (its help: render/render_tool.cpp). For a song it prints the tool's own messages (the lines
// of "kelpo SONG -o BANK"), and stops where the tool would stop with the
// tool's message and status.
inline constexpr const char* render_stdin_is_terminal =
    "kelpo-render: song not read from a terminal. Name the MDX file, or redirect standard input (< song.mdx).\n";
inline constexpr const char* render_stdout_is_terminal =
    "kelpo-render: WAV data not written to a terminal. Name a file (-o song.wav), "
    "or redirect standard output (> song.wav).\n";
inline constexpr const char* render_cant_open = "kelpo-render: %s does not open.\n";
inline constexpr const char* render_not_bank =
    "kelpo-render: %s is not a bank file of the plug-in (9,248 bytes: CcnK, FBCh, ZEPH, 128 programs).\n";
inline constexpr const char* render_not_midi = "kelpo-render: %s is not a Standard MIDI File: %s.\n";
inline constexpr const char* render_read_error = "kelpo-render: %s could not be read.\n";
inline constexpr const char* render_cut = "kelpo-render: the song is longer than %d s; the WAV ends there.\n";
inline constexpr const char* render_cut_short =
    "kelpo-render: a track has too many events to keep; the WAV ends where it was cut.\n";
inline constexpr const char* render_written = "kelpo-render: %s, %s s at %d Hz\n";
inline constexpr const char* render_output_is_input =
    "kelpo-render: the output is %s, an input of the run: not written over it. Name another output (-o song.wav).\n";
// A channel asked for that is silent throughout: its notes play at
// controller 7 = 0 (its letter, its number of notes).
inline constexpr const char* render_silent_channel =
    "kelpo-render: channel %s is silent throughout: its %s notes play at volume 0 (controller 7 = 0).\n";
inline constexpr const char* render_no_notes = "kelpo-render: channel %s has no notes.\n";
inline constexpr const char* render_write_error = "kelpo-render: %s could not be written.\n";

}  // namespace kelpo::msg

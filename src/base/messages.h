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

// Header scanner and data loader.
inline constexpr const char* base_entry = "base %x %x\n";   // entry index, offset
inline constexpr const char* end_of_pos = "End of pos %x \n";  // bytes loaded

// Track pass.
inline constexpr const char* midi_header_write = "MIDI header write\n";
inline constexpr const char* start_track = "start track %d\n";
inline constexpr const char* track_cut = "KELPO:track %d cut.\n";
inline constexpr const char* voice_change = "Voice @%x\n";

}  // namespace kelpo::msg

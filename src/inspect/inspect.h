// The inspector: what a song holds and what the track pass makes of it, as
// plain tables that the text, JSON and SVG writers turn into reports.
//
// The channels are read by the track pass's own interpreter, with the MIDI
// chunk writer beside the listing, so the events shown, the notes drawn and
// the cut are exactly those of the tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "bank/voice_bank.h"
#include "base/byte_buffer.h"
#include "interpret/channel_state.h"
#include "interpret/events.h"
#include "mdx/header.h"

namespace kelpo {

// Bytes of input that can matter to a report: the header within 65,535
// bytes, the data block of 65,536 behind it, and one more to tell that the
// block was cut. inspect_song looks at no more, so that the same song gives
// the same report however much of it a reader passes, its file size included.
inline constexpr std::size_t kInspectInputLimit =
    static_cast<std::size_t>(kScanBudget) + static_cast<std::size_t>(kDataBlockSize) + 1;

struct InspectOptions {
    std::uint32_t max_lines = 500;        // command lines kept per channel
    std::uint32_t max_notes = 200000;     // notes kept for the piano roll; tempo and program changes alike
    std::uint32_t max_warnings = 1000;    // warnings kept
    TrackLimits limits;                   // the cut, as in the tool
};

enum class InspectResult {
    ok,
    no_header,       // no offset table within the first 65,535 bytes
    out_of_memory,
};

struct HeaderReport {
    std::vector<std::uint8_t> title;      // bytes before CR LF 0x1A
    std::vector<std::uint8_t> pcm_name;   // bytes between 0x1A and the NUL
    MdxLayout layout;                     // table entries as found (up to 16)
    std::size_t file_size = 0;
    std::int32_t data_size = 0;           // bytes loaded into the data block
    bool data_cut = false;                // the file holds more than 65,536 bytes behind data_start
};

struct VoiceReport {
    std::int32_t offset = 0;    // of the record in the data block
    std::uint8_t number = 0;    // the record's voice number, 0..255
    int slot = 0;               // bank slot, number & 0x7F
    std::string program_name;   // the name the bank gives the slot for this record
    VoiceRecord fields{};       // what the record holds (zero where it is cut short)
    int bytes = 0;              // kVoiceRecordSize (27), or fewer when the data ends inside the record
    int overwrites = -1;        // index of the earlier record for the same slot; -1: none
};

// One command as the pass read it, and the MIDI events it produced.
struct CommandLine {
    std::int32_t offset = 0;
    std::uint64_t tick = 0;
    std::string words;            // "note E5 len 24", "repeat end, pass 2 of 3", ...
    std::vector<Event> events;    // in chunk order (LFO and noise settings included)
};

struct ChannelReport {
    int index = 0;                    // 0.. in table order; channels 0..7 are converted
    std::int32_t offset = 0;          // of the command stream in the data block
    std::int32_t length = 0;          // bytes up to the next stream, the voice data or the end of the data
    bool converted = false;
    // Converted channels only:
    std::vector<Event> prologue;
    std::vector<CommandLine> lines;   // the first max_lines commands
    std::uint64_t commands = 0;       // commands fetched in all
    std::uint64_t lines_left_out = 0;
    std::uint64_t events = 0;         // MIDI events of the chunk, end of track excluded
    std::uint64_t notes = 0;
    std::uint64_t silent_notes = 0;   // notes at controller 7 = 0 from note-on to end (inspect/silence.h)
    std::uint64_t end_tick = 0;       // tick of the end-of-track event
    std::size_t chunk_bytes = 0;      // size of the MTrk chunk, head included
    ChannelEnd end = ChannelEnd::end_command;
    std::uint32_t reads_past_end = 0;
    std::vector<int> voices;          // programs selected, in order of first use
};

// A note of the MIDI, from its note-on to its note-off.
struct NoteReport {
    std::uint8_t channel = 0;
    std::uint8_t key = 0;
    std::uint8_t program = 0;     // the program in force at the note-on
    bool ended = true;            // false: no note-off; it sounds to the track's end
    std::uint64_t start = 0;
    std::uint64_t end = 0;        // the note-off, or the track's end when not ended
    std::int32_t source = 0;      // the command that started it
    bool silent = false;          // at controller 7 = 0 throughout: not heard
};

struct TempoReport {
    std::uint8_t channel = 0;
    std::uint64_t tick = 0;
    std::uint32_t usec_per_quarter = 0;
    std::int32_t source = 0;
};

struct ProgramReport {
    std::uint8_t channel = 0;
    std::uint64_t tick = 0;
    std::uint8_t program = 0;
    std::int32_t source = 0;      // kPrologueSource for the prologue's program 1
};

enum class WarningKind : std::uint8_t {
    voice_overwritten,    // a record fills a slot an earlier record filled
    voice_cut_short,      // the data ends inside a voice record
    data_cut,             // the data block was cut at 65,536 bytes
    read_past_data,       // a channel read past the loaded data
    channel_cut,          // a channel was cut (too many commands, or too large a chunk)
    note_left_sounding,   // a note still sounds at the end of its channel
    zero_length_note,     // a note-off on the tick of its note-on
    notes_left_out,       // more notes than the roll keeps
    silent_notes,         // a channel has notes at controller 7 = 0 (one warning per channel)
};

// The kinds by name, as the reports give them, in the order above.
inline constexpr const char* kWarningKindNames[] = {
    "voice_overwritten", "voice_cut_short", "data_cut", "read_past_data",
    "channel_cut", "note_left_sounding", "zero_length_note", "notes_left_out", "silent_notes",
};
static_assert(std::size(kWarningKindNames) == static_cast<std::size_t>(WarningKind::silent_notes) + 1);
inline const char* warning_kind_name(WarningKind kind) { return kWarningKindNames[static_cast<std::size_t>(kind)]; }

struct WarningReport {
    WarningKind kind = WarningKind::voice_overwritten;
    int channel = -1;             // -1: not about a channel
    std::int32_t offset = -1;     // in the data block; -1: none
    std::uint64_t tick = 0;
    std::string text;
};

struct Inspection {
    std::string name;             // the input name; voice names are made from it
    HeaderReport header;
    int converted_channels = 0;   // 1..8
    std::vector<VoiceReport> voices;
    std::vector<ChannelReport> channels;
    std::vector<NoteReport> notes;      // the first max_notes, by channel then time
    std::uint64_t notes_total = 0;
    std::vector<TempoReport> tempos;        // the first max_notes
    std::uint64_t tempos_total = 0;
    std::vector<ProgramReport> programs;    // the first max_notes, the prologues' included
    std::uint64_t programs_total = 0;
    std::vector<WarningReport> warnings;
    std::uint64_t warnings_total = 0;
    InspectOptions options;
};

// The one way a warning gets into an inspection: all are counted, the first
// options.max_warnings kept.
inline void add_warning(Inspection& out, WarningKind kind, int channel, std::int32_t offset, std::uint64_t tick,
                        std::string text) {
    ++out.warnings_total;
    if (out.warnings.size() >= out.options.max_warnings) return;
    out.warnings.push_back(WarningReport{kind, channel, offset, tick, std::move(text)});
}

// Inspects `size` bytes of a song held in memory. `name` stands for the file
// name in voice names, as in the tool ("stdin" for standard input). The
// same limits as the tool: the header within the first 65,535 bytes, a data
// block of at most 65,536 bytes, the cut for runaway channels; bytes past
// kInspectInputLimit are not looked at.
InspectResult inspect_song(const std::uint8_t* bytes, std::size_t size, const char* name,
                           const InspectOptions& options, Inspection& out);

// The reports: text for people, one JSON document (schema in
// docs/kelpo-dump.schema.json), an SVG piano roll of the MIDI; appended to
// `out`, which a program writes out or the library hands over as it is.
void write_text_report(const Inspection& inspection, TextBuffer& out);
void write_json_report(const Inspection& inspection, TextBuffer& out);
void write_svg_report(const Inspection& inspection, TextBuffer& out);

// The same reports as strings, for the checks that compare them.
std::string format_text(const Inspection& inspection);
std::string format_json(const Inspection& inspection);
std::string format_svg(const Inspection& inspection);

// The letter a channel goes by in every report: "A" for channel 0, "B" for 1.
std::string channel_letter(int index);

}  // namespace kelpo

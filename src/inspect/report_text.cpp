// The text report, for a person at a terminal.
#include <algorithm>
#include <cstdio>
#include <iterator>

#include "base/number_text.h"
#include "base/utf8.h"
#include "inspect/inspect.h"
#include "inspect/listing.h"
#include "inspect/sjis.h"
#include "mdx/voices.h"

namespace kelpo {

namespace {

// Widens the text to at least `width` with spaces on its right. The max keeps resize from
// shrinking it, so longer text stays whole and pushes the rest of its line to the right. Width is
// counted in bytes.
std::string pad(const std::string& text, std::size_t width) {
    std::string out = text;
    out.resize(std::max(width, text.size()), ' ');
    return out;
}

// Puts the spaces on the left instead. The comparison has to come before the subtraction, which is
// unsigned and would wrap to a huge count for text wider than the column.
std::string right(const std::string& text, std::size_t width) {
    return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

// "1 note", "2 notes", "1 table entry", "9 table entries".
std::string count(std::uint64_t n, const std::string& thing) {
    if (n == 1) return "1 " + thing;
    // Zero takes the plural too, as in "0 notes". `thing` must not be empty, and any noun ending
    // in y gets "ies", which suits "table entry" but would not suit "key".
    if (thing.back() == 'y') return std::to_string(n) + " " + thing.substr(0, thing.size() - 1) + "ies";
    return std::to_string(n) + " " + thing + "s";
}

// What ended a channel, in the order of ChannelEnd.
constexpr const char* kEndWords[] = {"its end command", "reading past the loaded data", "the cut"};
// Ties this table to the length of kChannelEndNames, so the build fails when only one of them
// grows. The order is not checked and has to be kept by hand.
static_assert(std::size(kEndWords) == std::size(kChannelEndNames));

const char* end_words(ChannelEnd end) { return kEndWords[static_cast<std::size_t>(end)]; }

// The events of one command; a glide's run of bends is summed up in one item.
std::string events_text(const std::vector<Event>& events, std::uint64_t tick) {
    std::string text;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Event& e = events[i];
        // `run` becomes the index of the last bend in an unbroken series starting at i; for an
        // event of another kind it stays at i.
        std::size_t run = i;
        while (run + 1 < events.size() && events[run + 1].kind == EventKind::pitch_bend && e.kind == EventKind::pitch_bend) ++run;
        if (!text.empty()) text += ", ";
        // A difference of 3 means four bends: indices 2 to 5 become one item, "4 bends". Shorter
        // series are listed event by event.
        if (run - i >= 3) {
            const Event& last = events[run];
            // substr(5) drops the first five characters of a bend's words, since "bends" is
            // already written once for both ends. It throws if event_words ever returns fewer than
            // five for a bend.
            text += std::to_string(run - i + 1) + " bends " + event_words(e).substr(5) + " .. " +
                    event_words(last).substr(5) + " t" + std::to_string(e.tick) + ".." + std::to_string(last.tick);
            // The loop's own ++i then steps to the first event after the run.
            i = run;
            continue;
        }
        // A summed run carries its tick range instead, even when it starts on the command's tick.
        if (e.tick != tick) text.append("t").append(std::to_string(e.tick)).append(" ");
        text += event_words(e);
    }
    return text;
}

void header_section(const Inspection& in, TextBuffer& out) {
    const HeaderReport& h = in.header;
    std::string title;
    // The title and the PCM name are held as Shift-JIS bytes and must become UTF-8 before they
    // join the report; an empty result is shown as "(none)".
    sjis_to_utf8(h.title.data(), h.title.size(), title);
    std::string pcm;
    sjis_to_utf8(h.pcm_name.data(), h.pcm_name.size(), pcm);
    out += "HEADER\n";
    out += "  title         " + (title.empty() ? std::string("(none)") : title) + "\n";
    out += "  PCM file      " + (pcm.empty() ? std::string("(none)") : pcm) + "\n";
    out += "  data block    at file offset " + hex4(h.layout.data_start) + ", " + std::to_string(h.data_size) +
           " bytes" + (h.data_cut ? " (cut at 65536: the file holds more)" : "") + "\n";
    out += "  voice data    at " + hex4(h.layout.voice_offset) + "\n";
    out += "  channels      " + count(static_cast<std::uint64_t>(h.layout.track_count), "table entry") + ", " +
           std::to_string(in.converted_channels) + " converted\n";
    for (const ChannelReport& c : in.channels) {
        out += "    " + channel_letter(c.index) + "  at " + hex4(c.offset) + right(count(static_cast<std::uint64_t>(c.length), "byte"), 12) + "  " +
               (c.converted ? "MIDI channel " + std::to_string(c.index + 1) : std::string("not converted")) + "\n";
    }
}

void voice_section(const Inspection& in, TextBuffer& out) {
    out += "\nVOICES  " + count(in.voices.size(), "record") + " from " +
           hex4(in.header.layout.voice_offset) + "\n";
    for (std::size_t i = 0; i < in.voices.size(); ++i) {
        const VoiceReport& v = in.voices[i];
        const VoiceRecord& f = v.fields;
        out += "  @" + std::to_string(v.number) + " at " + hex4(v.offset) + " -> slot " + std::to_string(v.slot) +
               ", program name \"" + shown_name(v.program_name) + "\"";
        // A negative value means that no earlier record was replaced. Otherwise it is an index
        // into in.voices, not a voice number, so the number to print is looked up there.
        if (v.overwrites >= 0) {
            const VoiceReport& earlier = in.voices[static_cast<std::size_t>(v.overwrites)];
            out += "  OVERWRITES @" + std::to_string(earlier.number) + " at " + hex4(earlier.offset);
        }
        // A short record still gets its full table below, printed from v.fields like the others,
        // so this note is what tells the reader that bytes were lacking.
        if (v.bytes < kVoiceRecordSize) {
            out += "  CUT SHORT: " + std::to_string(v.bytes) + " of " + std::to_string(kVoiceRecordSize) + " bytes";
        }
        out += "\n";
        char line[160];
        std::snprintf(line, sizeof line, "     FL %u  CON %u  slot mask 0x%02X\n", f.FL, f.CON, f.slot_mask);
        out += line;
        out += "         DT1 MUL  TL KS AR AMS-EN D1R DT2 D2R D1L RR\n";
        for (int k = 0; k < 4; ++k) {
            const OperatorParams& op = f.operators[static_cast<std::size_t>(k)];
            std::snprintf(line, sizeof line, "     %s  %3u %3u %3u %2u %2u %6u %3u %3u %3u %3u %2u\n", kOperatorNames[k],
                          op.DT1, op.MUL, op.TL, op.KS, op.AR, op.AMS_EN, op.D1R, op.DT2, op.D2R, op.D1L, op.RR);
            out += line;
        }
    }
}

void channel_section(const Inspection& in, const ChannelReport& c, TextBuffer& out) {
    out += "\nCHANNEL " + channel_letter(c.index);
    if (!c.converted) {
        out += "  not converted (only the first eight are): at " + hex4(c.offset) + ", " + count(static_cast<std::uint64_t>(c.length), "byte") + "\n";
        return;
    }
    // Zero silent notes is tested first; otherwise a channel without notes would match 0 == 0 and
    // read "(all at volume 0)".
    out += "  MIDI channel " + std::to_string(c.index + 1) + ", from " + hex4(c.offset) + ": " +
           count(c.commands, "command") + ", " + count(c.notes, "note") +
           (c.silent_notes == 0 ? std::string()
            : c.silent_notes == c.notes ? std::string(" (all at volume 0)")
                                        : " (" + std::to_string(c.silent_notes) + " at volume 0)") +
           ", " + count(c.events, "event") +
           "; ended by " + end_words(c.end) + ", at tick " + std::to_string(c.end_tick) + "\n";
    out += "  voices used:";
    if (c.voices.empty()) out += " none";
    for (int v : c.voices) out += " @" + std::to_string(v);
    // The prologue belongs to no command, so the largest tick value is passed as one that no real
    // event should match, which makes its events show their own ticks.
    out += "\n  prologue: " + events_text(c.prologue, ~0ull) + "\n";
    // The command column as wide as this channel's longest command, within reason.
    std::size_t width = 20;
    // The width stays between 20 and 40: a longest command of 28 gives 28, one of 55 gives 40, and
    // its events then start further right than the others.
    for (const CommandLine& line : c.lines) width = std::max(width, std::min<std::size_t>(line.words.size(), 40));
    out += "   offset    tick  " + pad("command", width) + " MIDI events\n";
    for (const CommandLine& line : c.lines) {
        out += "   " + hex4(line.offset) + right(std::to_string(line.tick), 8) + "  " + pad(line.words, width);
        // A command without events would end in the column's padding, so trailing spaces are
        // trimmed before the newline.
        std::string events = events_text(line.events, line.tick);
        if (!events.empty()) out += " " + events;
        while (!out.empty() && out.back() == ' ') out.pop_back();
        out += "\n";
    }
    if (c.lines_left_out > 0) {
        out += "   ... " + std::to_string(c.lines_left_out) + " more commands not listed (--lines sets how many are; " +
               std::to_string(in.options.max_lines) + " now)\n";
    }
}

}  // namespace

void write_text_report(const Inspection& in, TextBuffer& out) {
    out += "kelpo-dump report of " + shown_name(in.name) + "\n";
    out += "Offsets are in the data block, ticks are MIDI ticks (48 a quarter note); an event\n"
           "later than its command shows its own tick as tN.\n\n";
    header_section(in, out);
    voice_section(in, out);
    for (const ChannelReport& c : in.channels) channel_section(in, c, out);
    out += "\nWARNINGS  " + std::to_string(in.warnings_total) + "\n";
    if (in.warnings_total == 0) out += "  none\n";
    for (const WarningReport& w : in.warnings) out += "  " + w.text + "\n";
    // warnings_total counts those dropped as well as those kept, so 25 found with 20 kept ends in
    // "5 more not listed". The test also guards the unsigned subtraction.
    if (in.warnings_total > in.warnings.size()) {
        out += "  ... " + std::to_string(in.warnings_total - in.warnings.size()) + " more not listed\n";
    }
}

}  // namespace kelpo

// What kelpo-batch says: names made safe to print, the failure lines, the
// summary and the JSON report (schema: docs/kelpo-batch-report.schema.json).
#include <cstring>
#include <string>

#include "base/path_text.h"
#include "base/utf8.h"
#include "batch/batch.h"
#include "inspect/json.h"

namespace kelpo::batch {

namespace {

// Lists in the summary stop after this many songs; the report has them all.
constexpr std::size_t kListed = 20;

// Only exactly 1 takes the singular, so 0 reads as "0 songs". The caller passes both forms whole,
// as the plural "s" is often not on the last word ("voice slots overwritten").
std::string plural(unsigned long long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The channels, by letter, whose notes are all silent (`throughout`) or
// only some: "B D".
std::string silent_letters(const kelpo_warning_details& d, bool throughout) {
    std::string letters;
    for (int j = 0; j < KELPO_CHANNELS; ++j) {
        const unsigned long long notes = d.channel_notes[j], silent = d.channel_silent_notes[j];
        // A channel without silent notes is left out first, otherwise one with no notes at all (0
        // of 0) would pass as silent throughout. With 12 silent of 12 notes the letter comes back
        // for `throughout` true, with 3 of 12 for false, so no channel is in both lists.
        if (silent == 0 || (silent == notes) != throughout) continue;
        if (!letters.empty()) letters += ' ';
        letters += static_cast<char>('A' + j);
    }
    return letters;
}

// Joins the parts that apply with ", ", as in "1 channel cut, 3 notes left sounding". The counts
// used here are those convert_song adds up for `warned`; a count added to one belongs in the other
// too, or a song could be listed with nothing after its colon.
std::string warning_words(const Song& song) {
    const kelpo_warning_counts& w = song.warnings;
    std::string words;
    const auto add = [&](unsigned long long n, const char* one, const char* many) {
        if (n == 0) return;
        if (!words.empty()) words += ", ";
        words += plural(n, one, many);
    };
    add(w.voices_overwritten, "voice slot overwritten", "voice slots overwritten");
    add(w.channels_cut, "channel cut", "channels cut");
    add(w.notes_left_sounding, "note left sounding", "notes left sounding");
    // Silent notes by channel: "silent channel B, notes at volume 0 on D F G".
    const auto add_letters = [&](const std::string& letters, const char* one, const char* many) {
        if (letters.empty()) return;
        if (!words.empty()) words += ", ";
        // One letter has size 1 and two have size 3 ("B D"), so the length of the string is enough
        // to pick singular or plural.
        words += (letters.size() == 1 ? one : many) + letters;
    };
    add_letters(silent_letters(song.details, true), "silent channel ", "silent channels ");
    add_letters(silent_letters(song.details, false), "notes at volume 0 on channel ", "notes at volume 0 on channels ");
    return words;
}

// The words go into the JSON report as values, so changing one changes what its readers have to
// match. The return after the switch is reached only by a value outside the enumerators.
const char* status_word(Song::Status status) {
    switch (status) {
        case Song::Status::converted: return "converted";
        case Song::Status::failed: return "failed";
        case Song::Status::skipped: return "skipped";
    }
    return "failed";
}

const char* type_word(OutputType type) {
    switch (type) {
        case OutputType::bank: return "bank";
        case OutputType::midi: return "midi";
        case OutputType::svg: return "svg";
        case OutputType::json: return "json";
        case OutputType::wav: return "wav";
        case OutputType::stem: return "stem";
    }
    return "bank";
}

// A number of 0 means no system error is behind the failure, and the message stands alone: "out of
// memory". Otherwise the system's text follows it after a colon.
std::string error_of(const Song& song) {
    return song.error_number != 0 ? song.error + ": " + error_text(song.error_number) : song.error;
}

}  // namespace

// Names as the reports and every program's messages show them.
std::string printable(const std::string& text) { return shown_name(text); }

std::string printable(const fs::path& path) { return printable(path_to_utf8(path)); }

// strerror may reuse its buffer at the next call; returning a string copies the text out at once.
std::string error_text(int error) { return std::strerror(error); }

std::string failure_line(const Song& song) {
    return "kelpo-batch: " + printable(song.source) + ": " + error_of(song) + "\n";
}

// Sorts every song into one group by its status, then writes the line of totals and up to four
// lists. The lists hold pointers into `songs`, which must stay unchanged until the text is built.
// `quiet` drops only the totals, so with nothing to list the result is empty.
std::string summary_text(const std::vector<Song>& songs, bool quiet) {
    std::size_t converted = 0, failed = 0;
    std::vector<const Song*> skips, others, warned;
    std::vector<const Output*> kept;
    for (const Song& song : songs) {
        switch (song.status) {
            case Song::Status::converted: ++converted; break;
            case Song::Status::failed: ++failed; break;
            // Skipped covers two cases that are counted and listed apart: a song whose outputs all
            // exist has an empty `not_a_song`, while an entry that is no song file carries the
            // reason there.
            case Song::Status::skipped: (song.not_a_song.empty() ? skips : others).push_back(&song); break;
        }
        // Only a converted song can have kept some outputs and written others, say an existing
        // .fxb beside a new .mid. For a song that is up to date the first list already says that
        // everything exists.
        if (song.status == Song::Status::converted) {
            for (const Output& out : song.outputs) {
                if (out.existed) kept.push_back(&out);
            }
        }
        if (song.status == Song::Status::converted && song.warned) warned.push_back(&song);
    }
    std::string text;
    if (!quiet) {
        text += "kelpo-batch: " + plural(songs.size(), "song", "songs") + ": " + std::to_string(converted) +
                " converted, " + std::to_string(failed) + " failed, " + std::to_string(skips.size()) + " up to date" +
                (others.empty() ? std::string() : ", " + std::to_string(others.size()) + " not song files") + "\n";
    }
    // An empty list prints nothing, not even its heading. With 25 items, 20 lines are followed by
    // "and 5 more"; with exactly 20 there is no such line.
    const auto list = [&](const auto& items, const std::string& heading, auto line) {
        if (items.empty()) return;
        text += heading + "\n";
        for (std::size_t i = 0; i < items.size() && i < kListed; ++i) text += "  " + line(*items[i]) + "\n";
        if (items.size() > kListed) text += "  and " + std::to_string(items.size() - kListed) + " more\n";
    };
    list(skips, "up to date, every output exists (--force replaces them):",
         [](const Song& s) { return printable(s.source); });
    list(others, "skipped, not a song file (never opened):",
         [](const Song& s) { return printable(s.source) + ": " + s.not_a_song; });
    list(kept, "kept, as it exists (--force replaces it):", [](const Output& o) { return printable(o.path); });
    list(warned, "with warnings:",
         [](const Song& s) { return printable(s.source) + ": " + warning_words(s); });
    return text;
}

std::string report_json(const std::vector<Song>& songs) {
    std::uint64_t counts[3] = {0, 0, 0};
    // The status is used as an index, so the enumerators must be numbered converted 0, failed 1,
    // skipped 2, the order in which the counts are written below.
    for (const Song& song : songs) ++counts[static_cast<int>(song.status)];
    TextBuffer text;
    JsonWriter j{text};
    j.begin_object();
    j.field("program", "kelpo-batch");
    j.field("version", KELPO_VERSION);
    j.field("songs_total", static_cast<std::uint64_t>(songs.size()));
    j.field("converted", counts[0]);
    j.field("failed", counts[1]);
    j.field("skipped", counts[2]);
    j.key("songs");
    j.begin_array();
    for (const Song& s : songs) {
        j.begin_object();
        j.field("path", printable(s.source));
        j.field("status", status_word(s.status));
        // Keys that do not apply to a song are still written, with null as the value, so each song
        // has the same set of keys. After `key` exactly one value has to follow, in both branches.
        j.key("error");
        if (s.status == Song::Status::failed) {
            j.string(printable(error_of(s)));
        } else {
            j.null();
        }
        j.key("reason");
        if (s.status == Song::Status::skipped) {
            j.string(s.not_a_song.empty() ? "every output exists" : "not a song file: " + s.not_a_song);
        } else {
            j.null();
        }
        j.key("outputs");
        j.begin_array();
        for (const Output& o : s.outputs) {
            j.begin_object();
            j.field("type", type_word(o.type));
            j.field("path", printable(o.path));
            j.field("written", o.written);
            j.field("existed", o.existed);
            j.key("bytes");
            // convert_song sets `bytes` before the files get their final names, so a song that
            // fails late can hold sizes for files that never appeared. `written` decides whether
            // the number means anything.
            if (o.written) {
                j.number(o.bytes);
            } else {
                j.null();
            }
            if (o.type == OutputType::stem) j.field("channel", std::string(1, static_cast<char>('A' + o.channel)));
            j.end_object();
        }
        j.end_array();
        j.key("warnings");
        // The status decides here, not the counts: with stems asked for, `details` is filled
        // before the song is found to be up to date or fails.
        if (s.status == Song::Status::converted) {
            const kelpo_warning_counts& w = s.warnings;
            j.begin_object();
            j.field("voices_overwritten", static_cast<std::uint64_t>(w.voices_overwritten));
            j.field("voices_cut_short", static_cast<std::uint64_t>(w.voices_cut_short));
            j.field("data_cut", static_cast<std::uint64_t>(w.data_cut));
            j.field("channels_read_past_data", static_cast<std::uint64_t>(w.channels_read_past_data));
            j.field("channels_cut", static_cast<std::uint64_t>(w.channels_cut));
            j.field("notes_left_sounding", static_cast<std::uint64_t>(w.notes_left_sounding));
            j.field("zero_length_notes", static_cast<std::uint64_t>(w.zero_length_notes));
            j.field("silent_notes", static_cast<std::uint64_t>(s.details.silent_notes));
            j.field("silent_channels", static_cast<std::uint64_t>(s.details.silent_channels));
            j.key("channel_silent_notes");
            j.begin_object();
            for (int c = 0; c < KELPO_CHANNELS; ++c) {
                // Only channels with silent notes get an entry, so the object is empty when there
                // are none. A channel with 12 notes, 3 of them silent, gives "notes" 12 and
                // "silent" 3.
                if (s.details.channel_silent_notes[c] == 0) continue;
                const char letter[2] = {static_cast<char>('A' + c), '\0'};
                j.key(letter);
                j.begin_object();
                j.field("notes", static_cast<std::uint64_t>(s.details.channel_notes[c]));
                j.field("silent", static_cast<std::uint64_t>(s.details.channel_silent_notes[c]));
                j.end_object();
            }
            j.end_object();
            j.end_object();
        } else {
            j.null();
        }
        j.end_object();
    }
    j.end_array();
    j.end_object();
    text += '\n';
    // The text is copied into a string of its own, since the buffer ends with this function.
    return std::string(text.view());
}

}  // namespace kelpo::batch

// What kelpo-batch says: names made safe to print, the failure lines, the
// summary and the JSON report (schema: docs/kelpo-batch-report.schema.json).
#include <cstring>
#include <string>

#include "base/safe_file.h"
#include "base/utf8.h"
#include "batch/batch.h"

namespace kelpo::batch {

namespace {

// Lists in the summary stop after this many songs; the report has them all.
constexpr std::size_t kListed = 20;

std::string plural(unsigned long long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The channels, by letter, whose notes are all silent (`throughout`) or
// only some: "B D".
std::string silent_letters(const kelpo_warning_details& d, bool throughout) {
    std::string letters;
    for (int j = 0; j < KELPO_CHANNELS; ++j) {
        const unsigned long long notes = d.channel_notes[j], silent = d.channel_silent_notes[j];
        if (silent == 0 || (silent == notes) != throughout) continue;
        if (!letters.empty()) letters += ' ';
        letters += static_cast<char>('A' + j);
    }
    return letters;
}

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
        words += (letters.size() == 1 ? one : many) + letters;
    };
    add_letters(silent_letters(song.details, true), "silent channel ", "silent channels ");
    add_letters(silent_letters(song.details, false), "notes at volume 0 on channel ", "notes at volume 0 on channels ");
    return words;
}

// A JSON string of printable text (which holds no control characters).
std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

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
    }
    return "bank";
}

std::string error_of(const Song& song) {
    return song.error_number != 0 ? song.error + ": " + error_text(song.error_number) : song.error;
}

}  // namespace

// Names as the reports and every program's messages show them.
std::string printable(const std::string& text) { return shown_name(text); }

std::string printable(const fs::path& path) { return printable(path_to_utf8(path)); }

std::string error_text(int error) { return std::strerror(error); }

std::string failure_line(const Song& song) {
    return "kelpo-batch: " + printable(song.source) + ": " + error_of(song) + "\n";
}

std::string summary_text(const std::vector<Song>& songs, bool quiet) {
    std::size_t converted = 0, failed = 0, skipped = 0;
    std::vector<const Song*> skips, warned;
    std::vector<const Output*> kept;
    for (const Song& song : songs) {
        switch (song.status) {
            case Song::Status::converted: ++converted; break;
            case Song::Status::failed: ++failed; break;
            case Song::Status::skipped: ++skipped, skips.push_back(&song); break;
        }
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
                " converted, " + std::to_string(failed) + " failed, " + std::to_string(skipped) + " up to date\n";
    }
    const auto list = [&](const auto& items, const std::string& heading, auto line) {
        if (items.empty()) return;
        text += heading + "\n";
        for (std::size_t i = 0; i < items.size() && i < kListed; ++i) text += "  " + line(*items[i]) + "\n";
        if (items.size() > kListed) text += "  and " + std::to_string(items.size() - kListed) + " more\n";
    };
    list(skips, "up to date, every output exists (--force replaces them):",
         [](const Song& s) { return printable(s.source); });
    list(kept, "kept, as it exists (--force replaces it):", [](const Output& o) { return printable(o.path); });
    list(warned, "with warnings:",
         [](const Song& s) { return printable(s.source) + ": " + warning_words(s); });
    return text;
}

std::string report_json(const std::vector<Song>& songs) {
    std::size_t counts[3] = {0, 0, 0};
    for (const Song& song : songs) ++counts[static_cast<int>(song.status)];
    std::string j = "{\n  \"program\": \"kelpo-batch\",\n  \"version\": \"" KELPO_VERSION "\",\n";
    j += "  \"songs_total\": " + std::to_string(songs.size()) + ",\n";
    j += "  \"converted\": " + std::to_string(counts[0]) + ",\n";
    j += "  \"failed\": " + std::to_string(counts[1]) + ",\n";
    j += "  \"skipped\": " + std::to_string(counts[2]) + ",\n";
    j += "  \"songs\": [";
    for (std::size_t i = 0; i < songs.size(); ++i) {
        const Song& s = songs[i];
        j += i == 0 ? "\n" : ",\n";
        j += "    {\"path\": " + json_string(printable(s.source)) + ", \"status\": \"" + status_word(s.status) + "\"";
        j += ", \"error\": " + (s.status == Song::Status::failed ? json_string(printable(error_of(s))) : "null");
        j += ", \"outputs\": [";
        for (std::size_t k = 0; k < s.outputs.size(); ++k) {
            const Output& o = s.outputs[k];
            j += k == 0 ? "" : ", ";
            j += "{\"type\": \"" + std::string(type_word(o.type)) + "\", \"path\": " + json_string(printable(o.path)) +
                 ", \"written\": " + (o.written ? "true" : "false") + ", \"existed\": " + (o.existed ? "true" : "false") +
                 ", \"bytes\": " + (o.written ? std::to_string(o.bytes) : "null") + "}";
        }
        j += "], \"warnings\": ";
        if (s.status == Song::Status::converted) {
            const kelpo_warning_counts& w = s.warnings;
            j += "{\"voices_overwritten\": " + std::to_string(w.voices_overwritten) +
                 ", \"voices_cut_short\": " + std::to_string(w.voices_cut_short) +
                 ", \"data_cut\": " + std::to_string(w.data_cut) +
                 ", \"channels_read_past_data\": " + std::to_string(w.channels_read_past_data) +
                 ", \"channels_cut\": " + std::to_string(w.channels_cut) +
                 ", \"notes_left_sounding\": " + std::to_string(w.notes_left_sounding) +
                 ", \"zero_length_notes\": " + std::to_string(w.zero_length_notes) +
                 ", \"silent_notes\": " + std::to_string(s.details.silent_notes) +
                 ", \"silent_channels\": " + std::to_string(s.details.silent_channels) +
                 ", \"channel_silent_notes\": {";
            bool first = true;
            for (int c = 0; c < KELPO_CHANNELS; ++c) {
                if (s.details.channel_silent_notes[c] == 0) continue;
                j += std::string(first ? "" : ", ") + "\"" + static_cast<char>('A' + c) + "\": {\"notes\": " +
                     std::to_string(s.details.channel_notes[c]) +
                     ", \"silent\": " + std::to_string(s.details.channel_silent_notes[c]) + "}";
                first = false;
            }
            j += "}}";
        } else {
            j += "null";
        }
        j += "}";
    }
    j += songs.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return j;
}

}  // namespace kelpo::batch

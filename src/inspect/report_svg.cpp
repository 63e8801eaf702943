// The piano roll: the notes of the MIDI the tool writes, time across and
// pitch up, one colour per channel.
//
// Time runs in bars of 4/4 at 48 ticks per quarter from tick 0 of the file,
// as a sequencer shows it; seconds come from the tempo events of all
// channels (120 bpm before the first). A long song wraps into rows of whole
// bars; the rows are at most kMaxRows, so any song gives a picture of
// bounded size. Every note of the MIDI is one <rect class="note">; a note
// that a row break splits goes on as <rect class="note-cont">; a note at
// controller 7 = 0, which is not heard, carries data-silent="1".
#include <algorithm>
#include <array>
#include <set>
#include <tuple>
#include <cmath>
#include <cstdio>

#include "base/utf8.h"
#include "inspect/inspect.h"
#include "inspect/sjis.h"
#include "interpret/command_words.h"
#include "smf/tempo.h"

namespace kelpo {

namespace {

constexpr double kRollWidth = 1200;        // pixels of time in one row
constexpr double kLeft = 56;               // room for the note names
constexpr double kRight = 40;            // room for the last bar's label
constexpr double kRowHead = 30;            // bar numbers, seconds, markers
constexpr double kRowGap = 18;
constexpr double kDefaultPxPerTick = 0.25; // 12 pixels a quarter note
constexpr double kMaxPxPerTick = 2.0;
constexpr int kMaxRows = 12;
constexpr std::uint64_t kTicksPerBar = 4 * 48;

const char* const kColours[8] = {"#4e79a7", "#f28e2b", "#e15759", "#59a14f",
                                 "#b07aa1", "#76b7b2", "#edc948", "#ff9da7"};

// Text for an XML attribute or element: the markup characters escaped, what
// XML cannot hold dropped, bytes that are not UTF-8 shown as U+FFFD, and the
// hidden controls shown as their escapes (as a character reference they
// would still turn the text around where the picture is drawn).
std::string xml(const std::string& text) {
    std::string out;
    const std::string valid = valid_utf8(text);
    for (std::size_t i = 0; i < valid.size(); ++i) {
        char c = valid[i];
        unsigned char b = static_cast<unsigned char>(c);
        if (b >= 0x80) {
            i += append_shown_character(out, valid, i) - 1;
            continue;
        }
        switch (b) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default:
                if (b >= 0x20 || b == '\t') out += c;
        }
    }
    return out;
}

std::string num(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string s = text;
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    return s;
}

// Seconds at a tick, from the tempo events in tick order, on the tempo map
// the preview plays by.
struct TempoMap {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> changes;   // tick, microseconds a quarter

    explicit TempoMap(const std::vector<TempoReport>& tempos) {
        for (const TempoReport& t : tempos) changes.emplace_back(t.tick, t.usec_per_quarter);
        std::stable_sort(changes.begin(), changes.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }

    double seconds(std::uint64_t tick) const {
        TempoClock clock = quarter_clock(48, 1);   // the tool's 48 ticks a quarter
        for (const auto& [change_tick, value] : changes) {
            if (change_tick >= tick) break;
            clock_set_tempo(clock, change_tick, value);
        }
        return clock_seconds(clock, tick);
    }
};

std::string clock(double seconds) {
    char text[32];
    long whole = static_cast<long>(seconds);
    std::snprintf(text, sizeof text, "%ld:%04.1f", whole / 60, seconds - static_cast<double>(whole / 60 * 60));
    return text;
}

// The name the bank gives a slot: its last voice record's, or the default.
std::string slot_name(const Inspection& in, int slot) {
    std::string name = "init-" + std::to_string(slot);
    for (const VoiceReport& v : in.voices) {
        if (v.slot == slot) name = v.program_name;
    }
    return name;
}

struct Layout {
    std::uint64_t ticks_per_row = kTicksPerBar;
    double px_per_tick = kDefaultPxPerTick;
    int rows = 1;
    int low_key = 48;     // lowest key shown
    int high_key = 84;    // highest key shown
    double key_height = 8;
    double top = 0;       // where the first row starts

    double row_height() const { return kRowHead + (high_key - low_key + 1) * key_height; }
    double row_top(int row) const { return top + row * (row_height() + kRowGap); }
    double key_y(int row, int key) const { return row_top(row) + kRowHead + (high_key - key) * key_height; }
    double x(std::uint64_t tick_in_row) const { return kLeft + static_cast<double>(tick_in_row) * px_per_tick; }
};

Layout plan(const Inspection& in, std::uint64_t length) {
    Layout l;
    if (!in.notes.empty()) {
        int low = 127, high = 0;
        for (const NoteReport& n : in.notes) {
            low = std::min<int>(low, n.key);
            high = std::max<int>(high, n.key);
        }
        // Whole octaves from C, at least two.
        l.low_key = std::max(0, low / 12 * 12);
        l.high_key = std::min(127, high / 12 * 12 + 11);
        if (l.high_key - l.low_key < 23) l.high_key = std::min(127, l.low_key + 23);
    }
    // Keys shrink as the range grows, so that a row stays within ~400 pixels.
    l.key_height = std::clamp(400.0 / (l.high_key - l.low_key + 1), 3.0, 8.0);
    std::uint64_t bars = std::max<std::uint64_t>(1, (length + kTicksPerBar - 1) / kTicksPerBar);
    double whole = static_cast<double>(bars * kTicksPerBar);
    if (whole * kDefaultPxPerTick <= kRollWidth) {
        // One row; a short song is drawn larger to fill it.
        l.px_per_tick = std::min(kMaxPxPerTick, kRollWidth / whole);
        l.ticks_per_row = bars * kTicksPerBar;
        l.rows = 1;
    } else {
        std::uint64_t bars_per_row = static_cast<std::uint64_t>(kRollWidth / (kTicksPerBar * kDefaultPxPerTick));
        std::uint64_t rows = (bars + bars_per_row - 1) / bars_per_row;
        if (rows > kMaxRows) {
            bars_per_row = (bars + kMaxRows - 1) / kMaxRows;
            rows = (bars + bars_per_row - 1) / bars_per_row;
        }
        l.ticks_per_row = bars_per_row * kTicksPerBar;
        l.px_per_tick = kRollWidth / static_cast<double>(l.ticks_per_row);
        l.rows = static_cast<int>(rows);
    }
    return l;
}

void grid(const Layout& l, const TempoMap& tempo, std::uint64_t length, TextBuffer& out) {
    const double bar_px = static_cast<double>(kTicksPerBar) * l.px_per_tick;
    // A label every few bars, so that they stay apart.
    std::uint64_t label_every = 1;
    while (bar_px * static_cast<double>(label_every) < 64) label_every *= 2;   // a multiple of the lines' step
    const std::uint64_t beat = kTicksPerBar / 4;
    for (int row = 0; row < l.rows; ++row) {
        const std::uint64_t first = static_cast<std::uint64_t>(row) * l.ticks_per_row;
        const std::uint64_t span = std::min(l.ticks_per_row, std::max<std::uint64_t>(length, 1) - std::min(length, first));
        const std::uint64_t row_ticks = row + 1 < l.rows ? l.ticks_per_row : ((span + kTicksPerBar - 1) / kTicksPerBar) * kTicksPerBar;
        const double y0 = l.row_top(row) + kRowHead;
        const double y1 = l.key_y(row, l.low_key) + l.key_height;
        const double x1 = l.x(row_ticks);
        out += "<g class=\"row\">\n";
        out += "<rect class=\"keys\" x=\"" + num(kLeft) + "\" y=\"" + num(y0) + "\" width=\"" + num(x1 - kLeft) +
               "\" height=\"" + num(y1 - y0) + "\" fill=\"#ffffff\"/>\n";
        // Black keys shaded, C lines drawn, Cs named.
        for (int key = l.low_key; key <= l.high_key; ++key) {
            int pc = key % 12;
            double y = l.key_y(row, key);
            if (pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10) {
                out += "<rect x=\"" + num(kLeft) + "\" y=\"" + num(y) + "\" width=\"" + num(x1 - kLeft) + "\" height=\"" +
                       num(l.key_height) + "\" fill=\"#f1f3f6\"/>\n";
            }
            if (pc == 0) {
                out += "<line x1=\"" + num(kLeft) + "\" y1=\"" + num(y + l.key_height) + "\" x2=\"" + num(x1) + "\" y2=\"" +
                       num(y + l.key_height) + "\" stroke=\"#b8c0cc\" stroke-width=\"0.8\"/>\n";
                out += "<text x=\"" + num(kLeft - 6) + "\" y=\"" + num(y + l.key_height) +
                       "\" class=\"label\" text-anchor=\"end\">" + key_name(key) + "</text>\n";
            }
        }
        // Lines at least 4 pixels apart, so that no song draws more than a few
        // hundred a row: every beat, or every bar, 2 bars, 4 bars ...
        std::uint64_t step = beat;
        while (static_cast<double>(step) * l.px_per_tick < 4) step = step < kTicksPerBar ? kTicksPerBar : step * 2;
        for (std::uint64_t t = (step - first % step) % step; t <= row_ticks; t += step) {
            bool bar = (first + t) % kTicksPerBar == 0;
            double x = l.x(t);
            out += "<line x1=\"" + num(x) + "\" y1=\"" + num(y0) + "\" x2=\"" + num(x) + "\" y2=\"" + num(y1) +
                   "\" stroke=\"" + (bar ? "#9aa4b2" : "#e3e7ec") + "\" stroke-width=\"" + (bar ? "0.8" : "0.5") + "\"/>\n";
            if (!bar || beat * 4 > row_ticks + 1) continue;
            std::uint64_t bar_number = (first + t) / kTicksPerBar;
            if (bar_number % label_every != 0 || (t == row_ticks && row + 1 < l.rows)) continue;
            out += "<text x=\"" + num(x + 2) + "\" y=\"" + num(y0 - 15) + "\" class=\"label\">" +
                   std::to_string(bar_number + 1) + "</text>\n";
            out += "<text x=\"" + num(x + 2) + "\" y=\"" + num(y0 - 5) + "\" class=\"time\">" +
                   clock(tempo.seconds(first + t)) + "</text>\n";
        }
        out += "<rect x=\"" + num(kLeft) + "\" y=\"" + num(y0) + "\" width=\"" + num(x1 - kLeft) + "\" height=\"" +
               num(y1 - y0) + "\" fill=\"none\" stroke=\"#9aa4b2\" stroke-width=\"1\"/>\n";
        out += "</g>\n";
    }
}

void note_rects(const Inspection& in, const Layout& l, TextBuffer& out) {
    out += "<g class=\"notes\">\n";
    for (const NoteReport& n : in.notes) {
        std::uint64_t start = n.start;
        std::uint64_t end = std::max(n.end, n.start);
        bool first_piece = true;
        do {
            int row = static_cast<int>(std::min<std::uint64_t>(start / l.ticks_per_row, static_cast<std::uint64_t>(l.rows - 1)));
            std::uint64_t row_start = static_cast<std::uint64_t>(row) * l.ticks_per_row;
            std::uint64_t row_end = row + 1 < l.rows ? row_start + l.ticks_per_row : ~0ull;
            std::uint64_t piece_end = std::min(end, row_end);
            double x = l.x(start - row_start);
            double width = std::max(1.5, static_cast<double>(piece_end - start) * l.px_per_tick - 0.5);
            out += "<rect class=\"" + std::string(first_piece ? "note" : "note-cont") + "\" data-channel=\"" +
                   std::to_string(n.channel) + "\" data-key=\"" + std::to_string(n.key) + "\" data-start=\"" +
                   std::to_string(n.start) + "\" x=\"" + num(x) + "\" y=\"" + num(l.key_y(row, n.key) + 0.5) +
                   "\" width=\"" + num(width) + "\" height=\"" + num(l.key_height - 1) + "\" rx=\"1.5\"";
            // A note that is not heard (controller 7 at 0) is an outline only,
            // in its channel's colour, set apart from every sounding note.
            if (n.silent) {
                out += std::string(" data-silent=\"1\" fill=\"#ffffff\" fill-opacity=\"0.6\" stroke=\"") +
                       kColours[n.channel % 8] + "\" stroke-dasharray=\"1.5 1\" stroke-width=\"0.8\"";
            } else {
                out += std::string(" fill=\"") + kColours[n.channel % 8] + "\"" +
                       (n.ended ? " stroke=\"#ffffff\" stroke-width=\"0.6\""
                                : " stroke=\"#20242a\" stroke-dasharray=\"2 1\" stroke-width=\"0.8\"");
            }
            out += ">";
            if (first_piece) {
                out += "<title>" + channel_letter(n.channel) + " " + key_name(n.key) +
                       " tick " + std::to_string(n.start) + ", " + std::to_string(n.end - n.start) + " ticks, @" +
                       std::to_string(n.program) + (n.ended ? "" : ", no note-off") +
                       (n.silent ? ", at volume 0: not heard" : "") + "</title>";
            }
            out += "</rect>\n";
            first_piece = false;
            start = piece_end;
        } while (start < end);
    }
    out += "</g>\n";
}

// The key at which a channel's voice change is marked: that of its first
// note from the change on (else its last note before; else middle C). The
// notes are in channel order, each channel's by start.
int marker_key(const std::vector<NoteReport>& notes, const ProgramReport& p) {
    auto first = std::lower_bound(notes.begin(), notes.end(), p.channel,
                                  [](const NoteReport& n, int channel) { return n.channel < channel; });
    auto end = std::upper_bound(first, notes.end(), p.channel,
                                [](int channel, const NoteReport& n) { return channel < n.channel; });
    if (first == end) return 60;
    auto at = std::lower_bound(first, end, p.tick, [](const NoteReport& n, std::uint64_t tick) { return n.start < tick; });
    return at != end ? at->key : (end - 1)->key;
}

// Voice changes as a flag in the channel's colour at its next note, named
// "@n"; tempo changes as a dashed line with the new tempo on top.
void markers(const Inspection& in, const Layout& l, TextBuffer& out) {
    out += "<g class=\"markers\">\n";
    std::array<double, 8> last_label;
    last_label.fill(-1e9);
    // Labels already drawn, so that two channels changing to one voice at
    // one place show one label.
    std::set<std::tuple<int, long, long>> drawn;   // row, and cells of 24 x 9 pixels
    // A mark within 2 pixels of the channel's last one would not show: a
    // song with thousands of changes draws what can be seen.
    std::array<double, 8> last_mark;
    last_mark.fill(-1e9);
    for (const ProgramReport& p : in.programs) {
        if (p.source < 0) continue;   // the prologue's program 1
        int row = static_cast<int>(std::min<std::uint64_t>(p.tick / l.ticks_per_row, static_cast<std::uint64_t>(l.rows - 1)));
        double x = l.x(p.tick - static_cast<std::uint64_t>(row) * l.ticks_per_row);
        double& last = last_mark[p.channel % 8];
        if (static_cast<double>(row) * 1e6 + x - last < 2) continue;
        last = static_cast<double>(row) * 1e6 + x;
        int key = std::clamp(marker_key(in.notes, p), l.low_key, l.high_key);
        double y = l.key_y(row, key) + l.key_height / 2;
        const char* colour = kColours[p.channel % 8];
        out += "<g class=\"voice-change\"><line x1=\"" + num(x) + "\" y1=\"" + num(y - 10) + "\" x2=\"" + num(x) +
               "\" y2=\"" + num(y + 4) + "\" stroke=\"" + colour + "\" stroke-width=\"1.5\"/>";
        double along = static_cast<double>(row) * 1e6 + x;
        const long cx = static_cast<long>(x / 24), cy = static_cast<long>(y / 9);
        bool crowded = false;
        for (long i = -1; i <= 1; ++i) {
            for (long k = -1; k <= 1; ++k) crowded = crowded || drawn.count({row, cx + i, cy + k}) != 0;
        }
        if (along - last_label[p.channel % 8] > 28 && !crowded) {
            drawn.insert({row, cx, cy});
            out += "<text x=\"" + num(x + 2) + "\" y=\"" + num(y - 4) + "\" class=\"voice\" style=\"fill:" + colour + "\">@" +
                   std::to_string(p.program) + "</text>";
            last_label[p.channel % 8] = along;
        }
        out += "<title>" + channel_letter(p.channel) + ": voice @" +
               std::to_string(p.program) + " at tick " + std::to_string(p.tick) + "</title></g>\n";
    }
    double last_x = -1e9;
    int last_row = -1;
    double last_line = -1e9;
    for (const TempoReport& t : in.tempos) {
        int row = static_cast<int>(std::min<std::uint64_t>(t.tick / l.ticks_per_row, static_cast<std::uint64_t>(l.rows - 1)));
        double x = l.x(t.tick - static_cast<std::uint64_t>(row) * l.ticks_per_row);
        if (static_cast<double>(row) * 1e6 + x - last_line < 2) continue;
        last_line = static_cast<double>(row) * 1e6 + x;
        double y = l.row_top(row) + kRowHead;
        char bpm[32];
        std::snprintf(bpm, sizeof bpm, "%.1f", 60e6 / std::max<std::uint32_t>(t.usec_per_quarter, 1));
        out += "<g class=\"tempo-change\"><line x1=\"" + num(x) + "\" y1=\"" + num(y) + "\" x2=\"" + num(x) +
               "\" y2=\"" + num(l.key_y(row, l.low_key) + l.key_height) +
               "\" stroke=\"#20242a\" stroke-width=\"0.8\" stroke-dasharray=\"3 3\"/>";
        if (row != last_row || x - last_x > 60) {
            out += "<text x=\"" + num(x + 3) + "\" y=\"" + num(y + 9) + "\" class=\"tempo\">&#9833;=" + std::string(bpm) +
                   "</text>";
            last_x = x;
            last_row = row;
        }
        out += "<title>tempo " + std::string(bpm) + " bpm at tick " + std::to_string(t.tick) + "</title></g>\n";
    }
    out += "</g>\n";
}

}  // namespace

void write_svg_report(const Inspection& in, TextBuffer& out) {
    std::uint64_t length = 0;
    for (const ChannelReport& c : in.channels) length = std::max(length, c.end_tick);
    for (const NoteReport& n : in.notes) length = std::max(length, n.end);
    Layout l = plan(in, length);
    TempoMap tempo(in.tempos);

    // Legend: one line per channel that has notes or voice changes.
    std::string legend;
    double legend_y = 64;
    int legend_lines = 0;
    for (const ChannelReport& c : in.channels) {
        if (!c.converted || (c.notes == 0 && c.voices.empty())) continue;
        double y = legend_y + legend_lines * 17;
        std::string voices;
        for (int v : c.voices) {
            if (!voices.empty()) voices += ", ";
            voices.append("@").append(std::to_string(v)).append(" ").append(slot_name(in, v));
        }
        if (voices.empty()) voices = "program 1 (no voice change)";
        legend += "<rect x=\"" + num(kLeft) + "\" y=\"" + num(y - 9) + "\" width=\"14\" height=\"10\" rx=\"2\" fill=\"" +
                  kColours[c.index % 8] + "\"/>";
        legend += "<text x=\"" + num(kLeft + 20) + "\" y=\"" + num(y) + "\" class=\"legend\"><tspan font-weight=\"bold\">" +
                  channel_letter(c.index) + "</tspan>  " + std::to_string(c.notes) + " notes" +
                  (c.silent_notes == 0 ? std::string()
                   : c.silent_notes == c.notes ? std::string(", all at volume 0 (silent)")
                                               : ", " + std::to_string(c.silent_notes) + " at volume 0") +
                  "  " + xml(voices) + "</text>\n";
        ++legend_lines;
    }
    l.top = legend_y + legend_lines * 17 + 2;
    const double width = kLeft + kRollWidth + kRight;
    const double height = l.row_top(l.rows) - kRowGap + 24;

    std::string title;
    sjis_to_utf8(in.header.title.data(), in.header.title.size(), title);
    std::uint64_t bars = (length + kTicksPerBar - 1) / kTicksPerBar;

    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width) + "\" height=\"" + num(height) +
           "\" viewBox=\"0 0 " + num(width) + " " + num(height) + "\">\n";
    out += "<style>text{font-family:'DejaVu Sans',Verdana,'Noto Sans CJK JP','IPAGothic',sans-serif;fill:#20242a}"
           ".title{font-size:17px;font-weight:bold}.sub{font-size:11px;fill:#5a6472}"
           ".label{font-size:9px;fill:#5a6472}.time{font-size:8px;fill:#8a94a2}"
           ".legend{font-size:11px}.tempo{font-size:9px;font-weight:bold}"
           ".voice{font-size:8px;font-weight:bold;paint-order:stroke;stroke:#ffffff;stroke-width:2px}</style>\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"#fbfbfd\"/>\n";
    out += "<text x=\"" + num(kLeft) + "\" y=\"26\" class=\"title\">" + xml(title.empty() ? in.name : title) + "</text>\n";
    const std::string dot = "  \xC2\xB7  ";
    std::string sub = xml(in.name) + dot + std::to_string(in.notes_total) + " notes in " +
                      std::to_string(in.converted_channels) + " channels" + dot + std::to_string(bars) +
                      " bars of 4/4 at 48 ticks a quarter" + dot + clock(tempo.seconds(length));
    if (in.notes_total > in.notes.size()) sub += dot + "only the first " + std::to_string(in.notes.size()) + " drawn";
    out += "<text x=\"" + num(kLeft) + "\" y=\"44\" class=\"sub\">" + sub + "</text>\n";
    out += legend;
    grid(l, tempo, length, out);
    note_rects(in, l, out);
    markers(in, l, out);
    out += "</svg>\n";
}

}  // namespace kelpo

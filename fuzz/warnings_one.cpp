#include "warnings_one.h"

#include <iterator>
#include <memory>
#include <string>

#include "api/api.h"
#include "check.h"
#include "harness_limits.h"
#include "inspect/inspect.h"

namespace kelpo::fuzz {

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail = "") { fail_check("warnings_one", what, detail); }

}  // namespace

void warnings_one(const std::uint8_t* song, std::size_t size) {
    // The harnesses' limits: a runaway is cut in milliseconds.
    const TrackLimits limits = track_limits();
    kelpo_warning_details details;
    kelpo_status status = count_warnings_call(song, size, 0, limits, &details);
    const kelpo_warning_counts& counts = details.counts;
    if (counts.status != status) fail("status field differs from the status returned");

    InspectOptions options;
    options.limits = limits;
    options.max_lines = 0;
    options.max_notes = 0;
    options.max_warnings = 100000;
    auto inspection = std::make_unique<Inspection>();
    InspectResult inspected = inspect_song(song, size, "song.mdx", options, *inspection);
    if ((status == KELPO_OK) != (inspected == InspectResult::ok)) fail("header found by one only");
    if (status != KELPO_OK) {
        if (counts.voices_overwritten + counts.channels_cut + counts.notes_left_sounding + details.silent_notes != 0) {
            fail("counts without a header");
        }
        return;
    }
    // Every channel's notes and silent notes, kept or not.
    unsigned long long silent_channels = 0;
    for (const ChannelReport& c : inspection->channels) {
        if (!c.converted) continue;
        const std::size_t j = static_cast<std::size_t>(c.index);
        if (details.channel_notes[j] != c.notes || details.channel_silent_notes[j] != c.silent_notes) {
            fail("notes of a channel", "channel " + channel_letter(c.index) + ": " +
                                           std::to_string(details.channel_silent_notes[j]) + " of " +
                                           std::to_string(details.channel_notes[j]) + " silent counted, the inspector has " +
                                           std::to_string(c.silent_notes) + " of " + std::to_string(c.notes));
        }
        if (c.notes > 0 && c.silent_notes == c.notes) ++silent_channels;
    }
    if (details.silent_channels != silent_channels) fail("silent_channels");
    if (inspection->warnings_total != inspection->warnings.size()) return;   // not all kept: nothing to compare
    unsigned long long by_kind[std::size(kWarningKindNames)] = {};
    for (const WarningReport& w : inspection->warnings) ++by_kind[static_cast<int>(w.kind)];
    const struct {
        WarningKind kind;
        unsigned long long count;
        const char* name;
    } rows[] = {
        {WarningKind::voice_overwritten, counts.voices_overwritten, "voices_overwritten"},
        {WarningKind::voice_cut_short, counts.voices_cut_short, "voices_cut_short"},
        {WarningKind::data_cut, counts.data_cut, "data_cut"},
        {WarningKind::read_past_data, counts.channels_read_past_data, "channels_read_past_data"},
        {WarningKind::channel_cut, counts.channels_cut, "channels_cut"},
        {WarningKind::note_left_sounding, counts.notes_left_sounding, "notes_left_sounding"},
        {WarningKind::zero_length_note, counts.zero_length_notes, "zero_length_notes"},
        {WarningKind::silent_notes, details.silent_notes, "silent_notes"},
    };
    for (const auto& row : rows) {
        unsigned long long expected = by_kind[static_cast<int>(row.kind)];
        if (row.count != expected) {
            fail(row.name, std::to_string(row.count) + " counted, the inspector has " + std::to_string(expected));
        }
    }
}

}  // namespace kelpo::fuzz

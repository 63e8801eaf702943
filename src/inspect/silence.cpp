/*
 * Runs the whole inspection of a song for two totals per channel, its notes and its silent notes,
 * and logs a line where they agree. The limits passed in go to the inspector unchanged, while its
 * lists are capped at zero entries. If the inspection does not succeed, nothing is logged.
 */
#include "inspect/silence.h"

#include <memory>
#include <string>

#include "base/messages.h"
#include "base/number_text.h"
#include "convert/track.h"
#include "inspect/inspect.h"

namespace kelpo {

void log_silent_channels(const std::uint8_t* song, std::size_t size, const char* name, std::uint8_t heard, bool named,
                         const TrackLimits& limits, Log& log) {
    // The inspector's counts with nothing kept: no lines, notes or warnings.
    InspectOptions options;
    options.max_lines = 0;
    options.max_notes = 0;
    options.max_warnings = 0;
    options.limits = limits;
    auto in = std::make_unique<Inspection>();
    if (inspect_song(song, size, name, options, *in) != InspectResult::ok) return;
    for (int j = 0; j < kConvertedChannels; ++j) {
        if (((heard >> j) & 1) == 0) continue;
        // A channel past the song's last has no notes either.
        const bool in_song = j < in->converted_channels;
        const std::uint64_t notes = in_song ? in->channels[static_cast<std::size_t>(j)].notes : 0;
        const std::uint64_t silent = in_song ? in->channels[static_cast<std::size_t>(j)].silent_notes : 0;
        const std::string letter = channel_letter(j);
        // Without the notes > 0 test an empty channel would count as silent, since 0 equals 0. It
        // is reported below only if the channels were named.
        if (notes > 0 && silent == notes) {
            log_printf(log, msg::render_silent_channel, letter.c_str(), grouped(notes).c_str());
        } else if (notes == 0 && named) {
            log_printf(log, msg::render_no_notes, letter.c_str());
        }
    }
}

}  // namespace kelpo

// Which notes are heard. Controller 7 at 0 takes a channel off both outputs
// (of the plug-in, and of the preview that plays it), and the tool sends 0
// for more than a zero volume: the bank's curve gives 0 to every MDX volume
// up to 8, a pan to one side halves a level of 1 to 0, and the relative
// volume commands are stepped over, so a fade-in from a low volume stays at 0.
//
// A note is silent when controller 7 is 0 from its note-on to its end; a
// channel starts at full level (127) until its first controller 7. The
// inspector's listing and the library's warning counter both follow the
// notes through this one struct, so their counts agree.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/io.h"
#include "interpret/channel_state.h"
#include "interpret/events.h"

namespace kelpo {

struct HeardNotes {
    std::uint8_t level = 127;              // controller 7 in force
    std::array<bool, 128> silent_open{};   // a key sounding, silent so far
    int open = 0;                          // keys set in silent_open
    std::uint64_t notes = 0;
    std::uint64_t silent = 0;              // notes silent so far, the open ones included

    // A note-on: silent until controller 7 rises. A key struck again while
    // it sounds leaves its earlier note as it was.
    void note_on(std::uint8_t key) {
        ++notes;
        const bool quiet = level == 0;
        if (quiet) ++silent;
        if (silent_open[key] != quiet) open += quiet ? 1 : -1;
        silent_open[key] = quiet;
    }

    void note_off(std::uint8_t key) {
        if (silent_open[key]) --open;
        silent_open[key] = false;
    }

    // Controller 7: a level above 0 makes every note still sounding heard;
    // `heard(key)` is told of each.
    template <class Heard>
    void volume(std::uint8_t value, Heard&& heard) {
        level = value;
        if (value == 0 || open == 0) return;
        for (int key = 0; key < 128; ++key) {
            if (!silent_open[static_cast<std::size_t>(key)]) continue;
            silent_open[static_cast<std::size_t>(key)] = false;
            --silent;
            heard(key);
        }
        open = 0;
    }

    // A channel warns when it has silent notes; it is silent throughout
    // when it has notes and none is heard.
    bool warns() const { return silent > 0; }
    bool silent_throughout() const { return notes > 0 && silent == notes; }
};

// Controller 7 events, as the track pass sends them.
inline bool is_volume(const Event& e) { return e.kind == EventKind::control_change && e.a == 0x07; }

// The preview's lines about what will not be heard, on `log`: one for each
// channel in `heard` (bit n: channel A + n) whose every note is silent, and,
// when the channels were `named` by the user, one for each of them with no
// notes at all. kelpo-render and kelpo_render print them after the
// conversion's messages.
void log_silent_channels(const std::uint8_t* song, std::size_t size, const char* name, std::uint8_t heard, bool named,
                         const TrackLimits& limits, Log& log);

}  // namespace kelpo

// Each command in words, for listings: "note E5 len 24", "repeat end, pass
// 2 of 3 from 0x0023". One describer per row of the command table, beside
// its handler; both read the operands through interpret/operands.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interpret/events.h"

namespace kelpo {

// What a describer looks at: the command as the pass read it (its record
// carries the repeat state around it) and the events it produced.
struct CommandView {
    const char* name;                    // the command table's name for it
    const CommandRecord& command;
    const std::vector<Event>& events;    // in chunk order, LFO and noise settings included
    std::uint32_t repeat_count;          // the count the innermost repeat open after it started with
};

using CommandDescriber = std::string (*)(const CommandView& view);

std::string describe_stepped_over(const CommandView& view);
std::string describe_rest(const CommandView& view);
std::string describe_note(const CommandView& view);
std::string describe_lfo(const CommandView& view);
std::string describe_noise(const CommandView& view);
std::string describe_end(const CommandView& view);
std::string describe_portamento(const CommandView& view);
std::string describe_detune(const CommandView& view);
std::string describe_repeat_escape(const CommandView& view);
std::string describe_repeat_end(const CommandView& view);
std::string describe_repeat_start(const CommandView& view);
std::string describe_tie(const CommandView& view);
std::string describe_volume(const CommandView& view);
std::string describe_pan(const CommandView& view);
std::string describe_voice(const CommandView& view);
std::string describe_tempo(const CommandView& view);

// "C4" for key 60, "C#4" for 61.
std::string key_name(int key);

}  // namespace kelpo

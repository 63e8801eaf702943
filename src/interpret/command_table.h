// The command set of an MDX channel stream, one row per command: its name,
// how many operand bytes follow it, its handler, and its words for listings.
// Rests and notes are one row each; the bytes 0xE0..0xFF have a row of their
// own. A new command is one row, one handler and one describer.
#pragma once

#include <cstddef>
#include <cstdint>

#include <string>
#include <vector>

#include "interpret/command_words.h"
#include "interpret/commands.h"
#include "interpret/notes.h"

namespace kelpo {

// How many operand bytes follow a command byte.
enum class Operands : std::uint8_t {
    none,
    one,
    two,
    e7_form,   // 1; 2 when the first is 0x01
    lfo_form,  // 1 when the first is 0x80 or 0x81; otherwise 5
};

// The count for a command whose first operand byte is `first` (which only
// the two forms look at).
constexpr int operand_count(Operands rule, std::uint8_t first) {
    switch (rule) {
        case Operands::none: return 0;
        case Operands::one: return 1;
        case Operands::two: return 2;
        case Operands::e7_form: return first == 0x01 ? 2 : 1;
        case Operands::lfo_form: return (first == 0x80 || first == 0x81) ? 1 : 5;
    }
    return 0;
}

template <class S>
using CommandHandler = void (*)(ChannelRun<S>&, const CommandRecord&);

template <class S>
struct CommandRow {
    const char* name;
    Operands operands;
    CommandHandler<S> handle;
    CommandDescriber describe;
};

// Commands with no effect on the translation: their operands are read and
// nothing else happens.
template <class S>
inline void step_over(ChannelRun<S>&, const CommandRecord&) {}

// 0xF1: the interpreter ends the channel after it.
template <class S>
inline void handle_end(ChannelRun<S>&, const CommandRecord&) {}

inline constexpr std::size_t kCommandRows = 2 + 32;

// Row of a command byte: rests, notes, then 0xE0..0xFF in order.
constexpr std::size_t command_row(std::uint8_t opcode) {
    return opcode < 0x80 ? 0 : opcode < 0xE0 ? 1 : 2 + (opcode - 0xE0);
}

template <class S>
inline constexpr CommandRow<S> kCommandTable[kCommandRows] = {
    {"rest", Operands::none, &handle_rest<S>, &describe_rest},                            // 00..7F: 1..128 ticks
    {"note", Operands::one, &handle_note<S>, &describe_note},                             // 80..DF d: d + 1 clocks
    {"unused E0", Operands::none, &step_over<S>, &describe_stepped_over},
    {"unused E1", Operands::none, &step_over<S>, &describe_stepped_over},
    {"unused E2", Operands::none, &step_over<S>, &describe_stepped_over},
    {"unused E3", Operands::none, &step_over<S>, &describe_stepped_over},
    {"unused E4", Operands::none, &step_over<S>, &describe_stepped_over},
    {"unused E5", Operands::none, &step_over<S>, &describe_stepped_over},
    {"unused E6", Operands::none, &step_over<S>, &describe_stepped_over},
    {"fade out", Operands::e7_form, &step_over<S>, &describe_stepped_over},               // E7
    {"PCM8 mode", Operands::none, &step_over<S>, &describe_stepped_over},                 // E8
    {"LFO delay", Operands::one, &step_over<S>, &describe_stepped_over},                  // E9
    {"LFO", Operands::lfo_form, &handle_lfo<S>, &describe_lfo},                           // EA
    {"amplitude LFO", Operands::lfo_form, &step_over<S>, &describe_stepped_over},         // EB
    {"pitch LFO", Operands::lfo_form, &step_over<S>, &describe_stepped_over},             // EC
    {"noise", Operands::one, &handle_noise<S>, &describe_noise},                          // ED
    {"sync wait", Operands::none, &step_over<S>, &describe_stepped_over},                 // EE
    {"sync send", Operands::one, &step_over<S>, &describe_stepped_over},                  // EF
    {"key-on delay", Operands::one, &step_over<S>, &describe_stepped_over},               // F0
    {"end", Operands::none, &handle_end<S>, &describe_end},                               // F1
    {"portamento", Operands::two, &handle_portamento<S>, &describe_portamento},           // F2
    {"detune", Operands::two, &handle_detune<S>, &describe_detune},                       // F3
    {"repeat escape", Operands::two, &handle_repeat_escape<S>, &describe_repeat_escape},  // F4
    {"repeat end", Operands::two, &handle_repeat_end<S>, &describe_repeat_end},           // F5
    {"repeat start", Operands::two, &handle_repeat_start<S>, &describe_repeat_start},     // F6
    {"tie", Operands::none, &handle_tie<S>, &describe_tie},                               // F7
    {"gate time", Operands::one, &step_over<S>, &describe_stepped_over},                  // F8
    {"volume up", Operands::none, &step_over<S>, &describe_stepped_over},                 // F9
    {"volume down", Operands::none, &step_over<S>, &describe_stepped_over},               // FA
    {"volume", Operands::one, &handle_volume<S>, &describe_volume},                       // FB
    {"pan", Operands::one, &handle_pan<S>, &describe_pan},                                // FC
    {"voice", Operands::one, &handle_voice<S>, &describe_voice},                          // FD
    {"register write", Operands::two, &step_over<S>, &describe_stepped_over},             // FE
    {"tempo", Operands::one, &handle_tempo<S>, &describe_tempo},                          // FF
};

// The table's words for a command byte, for listings: its name, its operand
// rule, and whether the translation steps over it.
const char* command_name(std::uint8_t opcode);
Operands command_operands(std::uint8_t opcode);
bool command_stepped_over(std::uint8_t opcode);

// The command in words, by its row's describer: `events` are those it
// produced, `repeat_count` the count the innermost repeat open after it
// started with.
std::string describe_command(const CommandRecord& command, const std::vector<Event>& events,
                             std::uint32_t repeat_count);

}  // namespace kelpo

#include "interpret/command_words.h"

#include "base/number_text.h"
#include "interpret/notes.h"
#include "interpret/operands.h"

namespace kelpo {

namespace {

const Event* first_event(const std::vector<Event>& events, EventKind kind, int controller = -1) {
    for (const Event& e : events) {
        if (e.kind == kind && (controller < 0 || e.a == controller)) return &e;
    }
    return nullptr;
}

}  // namespace

std::string describe_stepped_over(const CommandView& view) {
    // The bytes as read, unless the name holds them already ("unused E3").
    const CommandRecord& c = view.command;
    const std::string code = hex_digits(c.opcode, 2);
    const std::string name = view.name;
    if (name.find(code) != std::string::npos) return name + " (stepped over)";
    std::string words = name + " (" + code;
    for (int i = 0; i < c.operand_count; ++i) words.append(" ").append(hex2(c.operands[i]));
    return words + ", stepped over)";
}

std::string describe_rest(const CommandView& view) { return "rest " + std::to_string(rest_ticks(view.command)); }

std::string describe_note(const CommandView& view) {
    const CommandRecord& c = view.command;
    std::string words = "note " + key_name(note_key(c.opcode)) + " len " + std::to_string(note_clocks(c));
    if (first_event(view.events, EventKind::note_on) == nullptr) words += " (joins the held note)";
    return words;
}

std::string describe_lfo(const CommandView& view) {
    const CommandRecord& c = view.command;
    if (lfo_switch_only(c)) return c.operands[0] == 0x80 ? "LFO off" : "LFO on";
    return "LFO wave " + std::to_string(lfo_waveform(c)) + ", speed " + std::to_string(lfo_speed(c)) + ", PMD " +
           std::to_string(lfo_pmd(c)) + ", AMD " + std::to_string(lfo_amd(c)) + ", PMS " +
           std::to_string(lfo_pms(lfo_sensitivity(c))) + ", AMS " + std::to_string(lfo_ams(lfo_sensitivity(c)));
}

std::string describe_noise(const CommandView& view) {
    const std::uint8_t n = view.command.operands[0];
    std::string words = "noise " + hex2(n);
    if (first_event(view.events, EventKind::noise) == nullptr) return words + " (only channel H has noise: stepped over)";
    return words + (noise_enable(n) != 0 ? ": on" : ": off") + ", frequency " + std::to_string(noise_frequency(n));
}

std::string describe_end(const CommandView&) { return "end"; }

std::string describe_portamento(const CommandView& view) {
    return "portamento " + signed_text(portamento_step(view.command));
}

std::string describe_detune(const CommandView& view) { return "detune " + signed_text(detune_amount(view.command)); }

std::string describe_repeat_escape(const CommandView& view) {
    const CommandRecord& c = view.command;
    if (c.repeats_open_before == 0) return "repeat escape (no repeat open: stepped over)";
    if (c.repeats_open < c.repeats_open_before) return "repeat escape, last pass: out to " + hex4(c.next & 0xFFFF);
    return "repeat escape (not the last pass)";
}

std::string describe_repeat_end(const CommandView& view) {
    const CommandRecord& c = view.command;
    if (c.repeats_open_before == 0) return "repeat end (no repeat open: stepped over)";
    if (c.repeats_open == c.repeats_open_before) {   // passes are left: back to the body
        long pass = static_cast<long>(view.repeat_count) - c.passes_left + 1;
        return "repeat end, pass " + std::to_string(pass) + " of " + std::to_string(view.repeat_count) + " from " +
               hex4(c.next & 0xFFFF);
    }
    return "repeat end";
}

std::string describe_repeat_start(const CommandView& view) {
    const CommandRecord& c = view.command;
    const std::string count = std::to_string(repeat_count(c));
    if (c.repeats_open == c.repeats_open_before) return "repeat " + count + " (seven repeats open: stepped over)";
    return "repeat " + count;
}

std::string describe_tie(const CommandView&) { return "tie"; }

std::string describe_volume(const CommandView& view) {
    const std::uint8_t v = view.command.operands[0];
    std::string words = "volume " + (v >= 0x80 ? hex2(v) : std::to_string(v));
    if (const Event* e = first_event(view.events, EventKind::control_change, 7)) words += " -> CC7 " + std::to_string(e->b);
    return words;
}

std::string describe_pan(const CommandView& view) {
    const std::uint8_t p = view.command.operands[0];
    switch (pan_position(view.command)) {
        case PanPosition::left: return "pan left";
        case PanPosition::right: return "pan right";
        case PanPosition::centre: break;
    }
    // 3 is the centre by name; anything else only falls there.
    return p == 3 ? "pan centre" : "pan " + std::to_string(p) + " (centre)";
}

std::string describe_voice(const CommandView& view) {
    const std::uint8_t v = view.command.operands[0];
    if (v >= 0x80) return "voice @" + std::to_string(v) + " (slot " + std::to_string(voice_slot(view.command)) + ")";
    return "voice @" + std::to_string(v);
}

std::string describe_tempo(const CommandView& view) { return "tempo " + std::to_string(view.command.operands[0]); }

std::string key_name(int key) {
    static const char* const names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    return std::string(names[key % 12]) + std::to_string(key / 12 - 1);
}

}  // namespace kelpo

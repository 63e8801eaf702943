#include "inspect/listing.h"

#include <cstdio>

#include "midi/command_table.h"
#include "midi/cursor.h"

namespace kelpo {

namespace {

std::string hex4(std::int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value) & 0xFFFFu);
    return text;
}

std::string hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

std::string signed_text(long value) {
    std::string text = value > 0 ? "+" : "";
    return text.append(std::to_string(value));
}

std::string operands_text(const CommandRecord& c, int from) {
    std::string text;
    for (int i = from; i < c.operand_count; ++i) text.append(" ").append(hex2(c.operands[i]));
    return text;
}

const Event* first_event(const std::vector<Event>& events, EventKind kind, int controller = -1) {
    for (const Event& e : events) {
        if (e.kind == kind && (controller < 0 || e.a == controller)) return &e;
    }
    return nullptr;
}

}  // namespace

std::string command_words(const CommandRecord& c, const std::vector<Event>& events, const PassState& state,
                          int depth_before, std::uint32_t repeat_count) {
    const std::uint8_t op = c.opcode;
    const std::uint8_t* o = c.operands;
    const int depth = state.carried.repeat_depth;
    if (command_stepped_over(op)) {
        // The bytes as read, unless the name holds them already ("unused E3").
        char code[8];
        std::snprintf(code, sizeof code, "%02X", op);
        std::string name = command_name(op);
        if (name.find(code) != std::string::npos) return name + " (stepped over)";
        return name + " (" + code + operands_text(c, 0) + ", stepped over)";
    }
    if (op <= 0x7F) return "rest " + std::to_string(op + 1);
    if (op <= 0xDF) {
        std::string words = "note " + key_name(note_key(op)) + " len " + std::to_string(o[0] + 1);
        if (first_event(events, EventKind::note_on) == nullptr) words += " (joins the held note)";
        return words;
    }
    switch (op) {
        case 0xEA:
            if (o[0] == 0x80) return "LFO off";
            if (o[0] == 0x81) return "LFO on";
            return "LFO wave " + std::to_string(o[0] & 3) + ", speed " + std::to_string(o[1]) + ", PMD " +
                   std::to_string(o[2]) + ", AMD " + std::to_string(o[3]) + ", PMS " + std::to_string((o[4] >> 4) & 7) +
                   ", AMS " + std::to_string(o[4] & 3);
        case 0xED: {
            std::string words = "noise " + hex2(o[0]);
            if (first_event(events, EventKind::noise) == nullptr) return words + " (only channel H has noise: stepped over)";
            return words + ((o[0] & 0x80) != 0 ? ": on" : ": off") + ", frequency " + std::to_string(o[0] & 0x7F);
        }
        case kEndOfTrack: return "end";
        case 0xF2: {
            long v = o[0] * 256L + o[1];
            if (v > 0x8000) v -= 65536;
            return "portamento " + signed_text(v);
        }
        case 0xF3: return "detune " + signed_text(static_cast<std::int16_t>(static_cast<std::uint16_t>(o[0] << 8 | o[1])));
        case 0xF4:
            if (depth_before == 0) return "repeat escape (no repeat open: stepped over)";
            if (depth < depth_before) return "repeat escape, last pass: out to " + hex4(c.next);
            return "repeat escape (not the last pass)";
        case 0xF5:
            if (depth_before == 0) return "repeat end (no repeat open: stepped over)";
            if (depth == depth_before) {   // passes are left: back to the body
                std::int32_t left = state.carried.repeats.counters[static_cast<std::size_t>(depth)];
                long pass = static_cast<long>(repeat_count) - left + 1;
                return "repeat end, pass " + std::to_string(pass) + " of " + std::to_string(repeat_count) +
                       " from " + hex4(c.next);
            }
            return "repeat end";
        case 0xF6:
            if (depth == depth_before) return "repeat " + std::to_string(o[0]) + " (seven repeats open: stepped over)";
            return "repeat " + std::to_string(o[0]);
        case 0xF7: return "tie";
        case 0xFB: {
            std::string words = "volume " + (o[0] >= 0x80 ? hex2(o[0]) : std::to_string(o[0]));
            if (const Event* e = first_event(events, EventKind::control_change, 7)) words += " -> CC7 " + std::to_string(e->b);
            return words;
        }
        case 0xFC:
            if (o[0] == 1) return "pan left";
            if (o[0] == 2) return "pan right";
            if (o[0] == 3) return "pan centre";
            return "pan " + std::to_string(o[0]) + " (centre)";
        case 0xFD:
            if (o[0] >= 0x80) return "voice @" + std::to_string(o[0]) + " (slot " + std::to_string(o[0] & 0x7F) + ")";
            return "voice @" + std::to_string(o[0]);
        case 0xFF: return "tempo " + std::to_string(o[0]);
        default: return command_name(op);
    }
}

std::string event_words(const Event& e) {
    switch (e.kind) {
        case EventKind::note_on: return "on " + key_name(e.a);
        case EventKind::note_off: return "off " + key_name(e.a) + (e.b != 0 ? " v" + std::to_string(e.b) : "");
        case EventKind::control_change: return "CC" + std::to_string(e.a) + " " + std::to_string(e.b);
        case EventKind::pitch_bend: return "bend " + signed_text(static_cast<long>(e.value) - 0x2000);
        case EventKind::program_change: return "program " + std::to_string(e.a);
        case EventKind::tempo: {
            char text[64];
            std::snprintf(text, sizeof text, "tempo %u us (%.2f bpm)", e.value, e.value != 0 ? 60e6 / e.value : 0.0);
            return text;
        }
        case EventKind::lfo: return "LFO -> slot " + std::to_string(e.a);
        case EventKind::noise: return "noise -> slot " + std::to_string(e.a);
    }
    return "";
}

void ChannelListing::start_track(int) { depth_before = state.carried.repeat_depth; }

void ChannelListing::on_event(const Event& e) {
    const bool midi = e.kind != EventKind::lfo && e.kind != EventKind::noise;
    if (midi) {
        ++channel.events;
        last_tick = e.tick;
    }
    if (!commands_seen && e.source == kPrologueSource) {
        channel.prologue.push_back(e);
    } else {
        pending.push_back(e);
    }
    switch (e.kind) {
        case EventKind::note_on: {
            ++channel.notes;
            ++out.notes_total;
            open_since[e.a] = e.tick;
            if (out.notes.size() < out.options.max_notes) {
                open_notes[e.a] = static_cast<std::int64_t>(out.notes.size());
                out.notes.push_back(NoteReport{e.channel, e.a, program, false, e.tick, e.tick, e.source});
            } else {
                open_notes[e.a] = -2;
                if (out.notes_total == out.options.max_notes + 1ull) {
                    inspection_warn(out, WarningKind::notes_left_out, e.channel, e.source, e.tick,
                                    "more than " + std::to_string(out.options.max_notes) +
                                        " notes: the roll and the note list leave out the rest");
                }
            }
            break;
        }
        case EventKind::note_off: {
            std::int64_t at = open_notes[e.a];
            if (at == -1) break;
            if (at >= 0) {
                NoteReport& n = out.notes[static_cast<std::size_t>(at)];
                n.ended = true;
                n.end = e.tick;
            }
            if (e.tick == open_since[e.a]) {
                inspection_warn(out, WarningKind::zero_length_note, e.channel, e.source, e.tick,
                                "note " + key_name(e.a) + " at tick " + std::to_string(e.tick) +
                                    " ends on the tick it starts");
            }
            open_notes[e.a] = -1;
            break;
        }
        case EventKind::program_change: {
            program = e.a;
            if (e.source != kPrologueSource) {
                bool known = false;
                for (int v : channel.voices) known = known || v == e.a;
                if (!known) channel.voices.push_back(e.a);
            }
            ++out.programs_total;
            if (out.programs.size() < out.options.max_notes) {
                out.programs.push_back(ProgramReport{e.channel, e.tick, e.a, e.source});
            }
            break;
        }
        case EventKind::tempo:
            ++out.tempos_total;
            if (out.tempos.size() < out.options.max_notes) {
                out.tempos.push_back(TempoReport{e.channel, e.tick, e.value, e.source});
            }
            break;
        default:
            break;
    }
}

void ChannelListing::on_command(const CommandRecord& c) {
    commands_seen = true;
    ++channel.commands;
    const int depth = state.carried.repeat_depth;
    // A repeat start that opened a repeat: its count, for the passes.
    if (c.opcode == 0xF6 && depth == depth_before + 1 && depth < kRepeatCounters) {
        repeat_counts[static_cast<std::size_t>(depth)] = c.operands[0];
    }
    if (first_read_past < 0 && c.offset + c.operand_count > data.last_index) first_read_past = c.offset;
    if (channel.lines.size() < out.options.max_lines) {
        std::uint32_t count = depth >= 0 && depth < kRepeatCounters ? repeat_counts[static_cast<std::size_t>(depth)] : 0;
        channel.lines.push_back(CommandLine{c.offset, c.tick, command_words(c, pending, state, depth_before, count), pending});
    } else {
        ++channel.lines_left_out;
    }
    pending.clear();
    depth_before = depth;
}

void ChannelListing::end_track(ChannelEnd how) {
    channel.end = how;
    channel.end_tick = last_tick;
    const int ch = channel.index;
    if (how == ChannelEnd::cut) {
        const bool too_many = channel.commands >= out.options.limits.max_fetches;
        inspection_warn(out, WarningKind::channel_cut, ch, -1, last_tick,
                        "channel " + channel_letter(ch) + " is cut after " + std::to_string(channel.commands) +
                            " commands: " +
                            (too_many ? "the most a channel may read"
                                      : "its MIDI chunk grew past " +
                                            std::to_string(out.options.limits.max_chunk_bytes) + " bytes"));
    }
    if (first_read_past >= 0) {
        inspection_warn(out, WarningKind::read_past_data, ch, first_read_past, 0,
                        "channel " + channel_letter(ch) + " reads past the loaded data (from the command at " +
                            hex4(first_read_past) + "), where every byte reads as the end command");
    }
    for (int key = 0; key < 128; ++key) {
        std::int64_t at = open_notes[static_cast<std::size_t>(key)];
        if (at == -1) continue;
        if (at >= 0) out.notes[static_cast<std::size_t>(at)].end = last_tick;
        inspection_warn(out, WarningKind::note_left_sounding, ch, -1, open_since[static_cast<std::size_t>(key)],
                        "channel " + channel_letter(ch) + ": note " + key_name(key) + " from tick " +
                            std::to_string(open_since[static_cast<std::size_t>(key)]) +
                            " still sounds at the end of the channel (no note-off)");
        open_notes[static_cast<std::size_t>(key)] = -1;
    }
}

std::string key_name(int key) {
    static const char* const names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    return std::string(names[key % 12]) + std::to_string(key / 12 - 1);
}

std::string channel_letter(int index) { return std::string(1, static_cast<char>('A' + index)); }

}  // namespace kelpo

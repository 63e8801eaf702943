#include "inspect/listing.h"

#include <algorithm>
#include <cstdio>

#include "base/number_text.h"
#include "interpret/command_table.h"
#include "interpret/command_words.h"
#include "interpret/operands.h"

namespace kelpo {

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
            heard.note_on(e.a);
            const bool silent = heard.silent_open[e.a];
            if (silent) {
                if (!silent_seen) first_silent_tick = e.tick;
                silent_seen = true;
                if (cause >= 0) ++causes[static_cast<std::size_t>(cause)].notes;
            }
            open_cause[e.a] = silent ? cause : -1;
            if (out.notes.size() < out.options.max_notes) {
                open_notes[e.a] = static_cast<std::int64_t>(out.notes.size());
                out.notes.push_back(NoteReport{e.channel, e.a, program, false, e.tick, e.tick, e.source, silent});
            } else {
                open_notes[e.a] = -2;
                if (out.notes_total == out.options.max_notes + 1ull) {
                    add_warning(out, WarningKind::notes_left_out, e.channel, e.source, e.tick,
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
                add_warning(out, WarningKind::zero_length_note, e.channel, e.source, e.tick,
                            "note " + key_name(e.a) + " at tick " + std::to_string(e.tick) +
                                " ends on the tick it starts");
            }
            open_notes[e.a] = -1;
            heard.note_off(e.a);
            break;
        }
        case EventKind::control_change:
            if (!is_volume(e)) break;
            if (e.b == 0) {
                zero_sent = true;
                zero_level = e.value;
            }
            // Notes that rise above 0 while they sound are heard after all.
            heard.volume(e.b, [&](int key) {
                const std::size_t k = static_cast<std::size_t>(key);
                if (open_notes[k] >= 0) out.notes[static_cast<std::size_t>(open_notes[k])].silent = false;
                if (open_cause[k] >= 0) --causes[static_cast<std::size_t>(open_cause[k])].notes;
                open_cause[k] = -1;
            });
            break;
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

// The words for why controller 7 went to 0, from the command that sent it:
// a volume command, or a pan that halved the level a volume command set
// (on this channel or an earlier one, which the level is carried from).
void ChannelListing::silence_cause(const CommandRecord& c) {
    std::string words;
    const VolumeOrigin& from = origin;
    if (from.set) {
        words = "MDX volume " + (from.operand >= 0x80 ? hex2(from.operand) : std::to_string(from.operand)) + " → " +
                std::to_string(zero_level);
        if (from.channel != channel.index) words += " on channel " + channel_letter(from.channel);
    } else {
        words = "level " + std::to_string(zero_level);
    }
    if (zero_level != 0) words += ", halved to 0 by the pan";
    cause = -1;
    for (std::size_t i = 0; i < causes.size(); ++i) {
        if (causes[i].words == words) cause = static_cast<int>(i);
    }
    if (cause < 0) {
        cause = static_cast<int>(causes.size());
        causes.push_back(SilenceCause{words, c.offset, 0});
    }
}

void ChannelListing::on_command(const CommandRecord& c) {
    commands_seen = true;
    ++channel.commands;
    if (c.opcode == 0xFB) origin = VolumeOrigin{true, c.operands[0], channel.index};
    if (zero_sent) silence_cause(c);
    zero_sent = false;
    if (c.opcode == 0xF9 && heard.level == 0) ++ups_while_silent;
    const int depth = c.repeats_open;
    // A repeat start that opened a repeat: its count, for the passes.
    if (c.opcode == 0xF6 && depth == c.repeats_open_before + 1 && depth < kRepeatCounters) {
        repeat_counts[static_cast<std::size_t>(depth)] = repeat_count(c);
    }
    if (first_read_past < 0 && c.offset + c.operand_count > data.last_index) first_read_past = c.offset;
    if (channel.lines.size() < out.options.max_lines) {
        std::uint32_t count = depth < kRepeatCounters ? repeat_counts[static_cast<std::size_t>(depth)] : 0;
        channel.lines.push_back(CommandLine{c.offset, c.tick, describe_command(c, pending, count), pending});
    } else {
        ++channel.lines_left_out;
    }
    pending.clear();
}

void ChannelListing::end_track(ChannelEnd how) {
    channel.end = how;
    channel.end_tick = last_tick;
    const int ch = channel.index;
    if (how == ChannelEnd::cut) {
        const bool too_many = channel.commands >= out.options.limits.max_fetches;
        add_warning(out, WarningKind::channel_cut, ch, -1, last_tick,
                    "channel " + channel_letter(ch) + " is cut after " + std::to_string(channel.commands) +
                        " commands: " +
                        (too_many ? "the most a channel may read"
                                  : "its MIDI chunk grew past " +
                                        std::to_string(out.options.limits.max_chunk_bytes) + " bytes"));
    }
    if (first_read_past >= 0) {
        add_warning(out, WarningKind::read_past_data, ch, first_read_past, 0,
                    "channel " + channel_letter(ch) + " reads past the loaded data (from the command at " +
                        hex4(first_read_past & 0xFFFF) + "), where every byte reads as the end command");
    }
    silence_warning();
    for (int key = 0; key < 128; ++key) {
        std::int64_t at = open_notes[static_cast<std::size_t>(key)];
        if (at == -1) continue;
        if (at >= 0) out.notes[static_cast<std::size_t>(at)].end = last_tick;
        add_warning(out, WarningKind::note_left_sounding, ch, -1, open_since[static_cast<std::size_t>(key)],
                    "channel " + channel_letter(ch) + ": note " + key_name(key) + " from tick " +
                        std::to_string(open_since[static_cast<std::size_t>(key)]) +
                        " still sounds at the end of the channel (no note-off)");
        open_notes[static_cast<std::size_t>(key)] = -1;
    }
}

// One warning for a channel with silent notes: how many, why (the causes
// with the most notes first), and whether any of its notes is heard at all.
void ChannelListing::silence_warning() {
    channel.silent_notes = heard.silent;
    if (!heard.warns()) return;
    std::vector<const SilenceCause*> order;
    for (const SilenceCause& c : causes) {
        if (c.notes > 0) order.push_back(&c);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const SilenceCause* a, const SilenceCause* b) { return a->notes > b->notes; });
    constexpr std::size_t kNamed = 3;
    std::string why;
    for (std::size_t i = 0; i < order.size() && i < kNamed; ++i) {
        if (!why.empty()) why += "; ";
        why += order[i]->words;
        if (order.size() > 1) why += ": " + grouped(order[i]->notes);
    }
    if (order.size() > kNamed) why += "; " + std::to_string(order.size() - kNamed) + " more causes";
    if (ups_while_silent > 0) {
        why += "; " + grouped(ups_while_silent) + (ups_while_silent == 1 ? " volume-up command" : " volume-up commands") +
               " stepped over";
    }
    const int ch = channel.index;
    std::string text = "channel " + channel_letter(ch) + ": ";
    text += heard.silent_throughout() ? grouped(heard.silent) : grouped(heard.silent) + " of " + grouped(heard.notes);
    text += heard.notes == 1 ? " note at volume 0" : " notes at volume 0";
    if (!why.empty()) text += " (" + why + ")";
    if (heard.silent_throughout()) text += ": the channel is silent throughout";
    add_warning(out, WarningKind::silent_notes, ch, order.empty() ? -1 : order.front()->offset, first_silent_tick,
                std::move(text));
}

std::string channel_letter(int index) { return std::string(1, static_cast<char>('A' + index)); }

}  // namespace kelpo

// The JSON report: the same content as the text, for scripts. Its schema is
// docs/kelpo-dump.schema.json.
#include <array>

#include "bank/voice_bank.h"
#include "base/number_text.h"
#include "inspect/inspect.h"
#include "inspect/json.h"
#include "inspect/sjis.h"
#include "interpret/command_words.h"
#include "mdx/voices.h"

namespace kelpo {

namespace {

void offset_or_null(JsonWriter& j, const char* key, std::int32_t offset) {
    j.key(key);
    if (offset < 0) {
        j.null();
    } else {
        j.number(static_cast<std::int64_t>(offset));
    }
}

void event(JsonWriter& j, const Event& e) {
    j.begin_object();
    j.field("tick", e.tick);
    j.field("kind", event_kind_name(e.kind));
    offset_or_null(j, "source", e.source);
    switch (e.kind) {
        case EventKind::note_on:
        case EventKind::note_off:
            j.field("key", e.a);
            j.field("velocity", e.b);
            break;
        case EventKind::control_change:
            j.field("controller", e.a);
            j.field("value", e.b);
            break;
        case EventKind::pitch_bend: j.field("value", e.value); break;
        case EventKind::program_change: j.field("program", e.a); break;
        case EventKind::tempo: j.field("usec_per_quarter", e.value); break;
        case EventKind::lfo:
            j.field("slot", e.a);
            j.field("waveform", e.b);
            j.field("sensitivity", e.value);
            break;
        case EventKind::noise:
            j.field("slot", e.a);
            j.field("value", e.b);
            break;
    }
    j.end_object();
}

void events(JsonWriter& j, const char* key, const std::vector<Event>& list) {
    j.key(key);
    j.begin_array();
    for (const Event& e : list) event(j, e);
    j.end_array();
}

void header(JsonWriter& j, const Inspection& in) {
    const HeaderReport& h = in.header;
    std::string title, pcm;
    std::size_t title_undecoded = sjis_to_utf8(h.title.data(), h.title.size(), title);
    sjis_to_utf8(h.pcm_name.data(), h.pcm_name.size(), pcm);
    j.key("header");
    j.begin_object();
    j.field("title", title);
    j.field("title_hex", hex_bytes(h.title.data(), h.title.size()));
    j.field("title_undecoded_bytes", static_cast<std::uint64_t>(title_undecoded));
    j.field("pcm_name", pcm);
    j.field("pcm_name_hex", hex_bytes(h.pcm_name.data(), h.pcm_name.size()));
    j.field("file_size", static_cast<std::uint64_t>(h.file_size));
    j.field("data_start", static_cast<std::int64_t>(h.layout.data_start));
    j.field("data_size", static_cast<std::int64_t>(h.data_size));
    j.field("data_cut", h.data_cut);
    j.field("voice_offset", static_cast<std::uint64_t>(h.layout.voice_offset));
    j.key("channel_offsets");
    j.begin_array();
    for (int k = 0; k < h.layout.track_count; ++k) j.number(static_cast<std::uint64_t>(h.layout.track_offsets[static_cast<std::size_t>(k)]));
    j.end_array();
    j.field("converted_channels", static_cast<std::int64_t>(in.converted_channels));
    j.end_object();
}

void voices(JsonWriter& j, const Inspection& in) {
    j.key("voices");
    j.begin_array();
    for (const VoiceReport& v : in.voices) {
        const VoiceRecord& f = v.fields;
        j.begin_object();
        j.field("offset", static_cast<std::int64_t>(v.offset));
        j.field("number", v.number);
        j.field("slot", static_cast<std::int64_t>(v.slot));
        j.field("program_name", v.program_name);
        j.field("bytes", static_cast<std::int64_t>(v.bytes));
        j.field("cut_short", v.bytes < kVoiceRecordSize);
        j.key("overwrites");
        if (v.overwrites < 0) {
            j.null();
        } else {
            j.number(static_cast<std::int64_t>(v.overwrites));
        }
        j.field("FL", f.FL);
        j.field("CON", f.CON);
        j.field("slot_mask", f.slot_mask);
        j.key("operators");
        j.begin_array();
        for (int k = 0; k < 4; ++k) {
            const OperatorParams& op = f.operators[static_cast<std::size_t>(k)];
            j.begin_object();
            j.field("operator", kOperatorNames[k]);
            j.field("DT1", op.DT1);
            j.field("MUL", op.MUL);
            j.field("TL", op.TL);
            j.field("KS", op.KS);
            j.field("AR", op.AR);
            j.field("AMS-EN", op.AMS_EN);
            j.field("D1R", op.D1R);
            j.field("DT2", op.DT2);
            j.field("D2R", op.D2R);
            j.field("D1L", op.D1L);
            j.field("RR", op.RR);
            j.end_object();
        }
        j.end_array();
        j.end_object();
    }
    j.end_array();
}

// What the bank carries in each of its slots: the name, and the number of the
// voice record that put it there (the last one for the slot) or null for the
// default voice. The names come from the bank's own defaults and name writer.
void slots(JsonWriter& j, const Inspection& in) {
    VoiceBank bank;
    init_bank(bank);
    std::array<int, kBankSlots> filled_by;
    filled_by.fill(-1);
    for (const VoiceReport& v : in.voices) {
        set_voice_name(bank.slots[static_cast<std::size_t>(v.slot)], v.program_name.c_str());
        filled_by[static_cast<std::size_t>(v.slot)] = v.number;
    }
    j.key("slots");
    j.begin_array();
    for (int slot = 0; slot < kBankSlots; ++slot) {
        j.begin_object();
        j.field("name", std::string(bank.slots[static_cast<std::size_t>(slot)].name.data()));
        j.key("voice");
        if (filled_by[static_cast<std::size_t>(slot)] < 0) {
            j.null();
        } else {
            j.number(static_cast<std::int64_t>(filled_by[static_cast<std::size_t>(slot)]));
        }
        j.end_object();
    }
    j.end_array();
}

void channels(JsonWriter& j, const Inspection& in) {
    j.key("channels");
    j.begin_array();
    for (const ChannelReport& c : in.channels) {
        j.begin_object();
        j.field("index", static_cast<std::int64_t>(c.index));
        j.field("letter", channel_letter(c.index));
        j.field("offset", static_cast<std::int64_t>(c.offset));
        j.field("length", static_cast<std::int64_t>(c.length));
        j.field("converted", c.converted);
        if (c.converted) {
            j.field("midi_channel", static_cast<std::int64_t>(c.index + 1));
            j.field("end", channel_end_name(c.end));
            j.field("end_tick", c.end_tick);
            j.field("commands", c.commands);
            j.field("notes", c.notes);
            j.field("silent_notes", c.silent_notes);
            j.field("events", c.events);
            j.field("chunk_bytes", static_cast<std::uint64_t>(c.chunk_bytes));
            j.field("reads_past_end", static_cast<std::uint64_t>(c.reads_past_end));
            j.key("voices");
            j.begin_array();
            for (int v : c.voices) j.number(static_cast<std::int64_t>(v));
            j.end_array();
            events(j, "prologue", c.prologue);
            j.key("lines");
            j.begin_array();
            for (const CommandLine& line : c.lines) {
                j.begin_object();
                j.field("offset", static_cast<std::int64_t>(line.offset));
                j.field("tick", line.tick);
                j.field("command", line.words);
                events(j, "events", line.events);
                j.end_object();
            }
            j.end_array();
            j.field("lines_left_out", c.lines_left_out);
        }
        j.end_object();
    }
    j.end_array();
}

void notes(JsonWriter& j, const Inspection& in) {
    j.key("notes");
    j.begin_array();
    for (const NoteReport& n : in.notes) {
        j.begin_object();
        j.field("channel", n.channel);
        j.field("key", n.key);
        j.field("name", key_name(n.key));
        j.field("program", n.program);
        j.field("start", n.start);
        j.field("end", n.end);
        j.field("ended", n.ended);
        j.field("silent", n.silent);
        offset_or_null(j, "source", n.source);
        j.end_object();
    }
    j.end_array();
    j.field("notes_total", in.notes_total);
    j.field("notes_left_out", in.notes_total - in.notes.size());
}

void tempos_and_programs(JsonWriter& j, const Inspection& in) {
    j.key("tempos");
    j.begin_array();
    for (const TempoReport& t : in.tempos) {
        j.begin_object();
        j.field("channel", t.channel);
        j.field("tick", t.tick);
        j.field("usec_per_quarter", t.usec_per_quarter);
        offset_or_null(j, "source", t.source);
        j.end_object();
    }
    j.end_array();
    j.field("tempos_total", in.tempos_total);
    j.key("programs");
    j.begin_array();
    for (const ProgramReport& p : in.programs) {
        j.begin_object();
        j.field("channel", p.channel);
        j.field("tick", p.tick);
        j.field("program", p.program);
        offset_or_null(j, "source", p.source);
        j.end_object();
    }
    j.end_array();
    j.field("programs_total", in.programs_total);
}

void warnings(JsonWriter& j, const Inspection& in) {
    j.key("warnings");
    j.begin_array();
    for (const WarningReport& w : in.warnings) {
        j.begin_object();
        j.field("kind", warning_kind_name(w.kind));
        j.key("channel");
        if (w.channel < 0) {
            j.null();
        } else {
            j.number(static_cast<std::int64_t>(w.channel));
        }
        offset_or_null(j, "offset", w.offset);
        j.field("tick", w.tick);
        j.field("text", w.text);
        j.end_object();
    }
    j.end_array();
    j.field("warnings_total", in.warnings_total);
}

}  // namespace

void write_json_report(const Inspection& in, TextBuffer& out) {
    JsonWriter j{out};
    j.begin_object();
    j.field("format", "kelpo-dump");
    j.field("version", static_cast<std::int64_t>(1));
    j.field("name", in.name);
    j.field("max_lines", static_cast<std::uint64_t>(in.options.max_lines));
    header(j, in);
    voices(j, in);
    slots(j, in);
    channels(j, in);
    notes(j, in);
    tempos_and_programs(j, in);
    warnings(j, in);
    j.end_object();
    out += '\n';
}

}  // namespace kelpo

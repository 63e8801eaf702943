#include "midi/notes.h"

namespace kelpo {

namespace {

void note_on(TrackPass& pass, std::uint8_t note) { write_event(pass, 0x90, note_key(note), 0x40); }

// Velocity 64 for a note that another note replaces, 0 for a note that ends.
void note_off(TrackPass& pass, std::uint8_t note, std::uint8_t velocity) {
    write_event(pass, 0x80, note_key(note), velocity);
}

// Back to the centre, without the detune.
void bend_reset(TrackPass& pass) { write_event(pass, 0xE0, 0x00, 0x40); }

// One bend per clock of the note: the first on the pending tick, the others
// one tick apart, and one tick left pending after the last.
void write_portamento_bends(TrackPass& pass) {
    TranslatorState& s = pass.state;
    for (; s.duration_left > 0; --s.duration_left) {
        // The sum wraps at 32 bits; only a glide of over 65,536 clocks gets there.
        s.portamento_acc = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.portamento_acc) +
                                                     static_cast<std::uint32_t>(s.portamento_step));
        std::int32_t t = s.portamento_acc / 128;  // toward zero
        std::int32_t bend = (t + s.detune + 0x2000) & 0x3FFF;
        write_event(pass, 0xE0, static_cast<std::uint8_t>(bend & 0x7F), static_cast<std::uint8_t>(bend >> 7));
        pass.track.pending_delta = 1;
    }
}

}  // namespace

void translate_rest(TrackPass& pass, std::uint8_t command) { pass.track.pending_delta += command + 1u; }

void translate_note(TrackPass& pass, std::uint8_t command) {
    TranslatorState& s = pass.state;
    const std::int32_t entry = s.tie_state;
    const bool joins = entry == TIE_HELD || entry == TIE_HELD_ARMED;
    const bool left_sounding = entry == TIE_ARMED || entry == TIE_HELD_ARMED;

    // 1. Start: afresh, or joined to the note that a tie left sounding.
    if (!joins) {
        if (s.held_note != 0xFF) note_off(pass, s.held_note, 0x40);
        note_on(pass, command);
        s.portamento_acc = 0;
        s.held_note = command;
    } else if (s.held_note != command) {
        // A different note: the new one starts before the old one ends.
        note_on(pass, command);
        note_off(pass, s.held_note, 0x40);
        s.portamento_acc = 0;
        if (s.portamento_on) {
            bend_reset(pass);
            s.portamento_on = false;
        }
        s.held_note = command;
    }

    // 2. Duration: 1..256 clocks, bent on every clock under portamento.
    s.duration_left = next_byte(pass) + 1;
    if (s.portamento_on) {
        write_portamento_bends(pass);
    } else {
        pass.track.pending_delta += static_cast<std::uint32_t>(s.duration_left);
    }

    // 3. End, unless a tie leaves the note sounding. The first note to end
    //    after a voice change gives back the tick the change inserted.
    if (!left_sounding) {
        if (s.after_voice_change && pass.track.pending_delta != 0) --pass.track.pending_delta;
        note_off(pass, s.held_note, 0x00);
        s.after_voice_change = false;
        if (s.portamento_on) {
            bend_reset(pass);
            s.portamento_on = false;
        }
        s.held_note = 0xFF;
    }
    s.tie_state = left_sounding ? TIE_HELD : TIE_NONE;
}

void translate_tie(TrackPass& pass) {
    TranslatorState& s = pass.state;
    switch (s.tie_state) {
        case TIE_NONE: s.tie_state = TIE_ARMED; break;
        case TIE_HELD: s.tie_state = TIE_HELD_ARMED; break;
        default: s.tie_state = TIE_NONE; break;  // a second tie cancels the first
    }
}

void translate_portamento(TrackPass& pass) {
    TranslatorState& s = pass.state;
    std::int32_t high = next_byte(pass);
    std::int32_t v = high * 256 + next_byte(pass);
    // 0x8001..0xFFFF are negative; 0x8000 itself stays +32,768.
    if (v > 0x8000) v -= 65536;
    s.portamento_step = v;
    s.portamento_acc = 0;
    s.portamento_on = true;
}

}  // namespace kelpo

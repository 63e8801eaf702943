// Rests, notes, ties and portamento: the commands that carry time and pitch.
// Each handler gets its command with the operands already read (the command
// table says how many).
#pragma once

#include <cstdint>

#include "interpret/channel_run.h"
#include "interpret/operands.h"

namespace kelpo {

// MIDI key of an MDX note byte 0x80..0xDF: 0x80 is key 3, 0xDF key 98.
inline std::uint8_t note_key(std::uint8_t note) { return static_cast<std::uint8_t>((note + 0x83) & 0x7F); }

inline constexpr std::uint32_t kBendCentre = 0x2000;

namespace notes {

template <class S>
KELPO_ALWAYS_INLINE void note_on(ChannelRun<S>& run, std::uint8_t note) {
    emit(run, EventKind::note_on, note_key(note), 0x40);
}

// Velocity 64 for a note that another note replaces, 0 for a note that ends.
template <class S>
KELPO_ALWAYS_INLINE void note_off(ChannelRun<S>& run, std::uint8_t note, std::uint8_t velocity) {
    emit(run, EventKind::note_off, note_key(note), velocity);
}

// Back to the centre, without the detune.
template <class S>
KELPO_ALWAYS_INLINE void bend_reset(ChannelRun<S>& run) {
    emit_bend(run, kBendCentre);
}

// One bend per clock of the note: the first on the pending tick, the others
// one tick apart, and one tick left pending after the last.
template <class S>
KELPO_ALWAYS_INLINE void portamento_bends(ChannelRun<S>& run) {
    ChannelState& ch = run.ch;
    for (; ch.duration_left > 0; --ch.duration_left) {
        // The sum wraps at 32 bits; only a glide of over 65,536 clocks gets there.
        ch.portamento_acc = static_cast<std::int32_t>(static_cast<std::uint32_t>(ch.portamento_acc) +
                                                      static_cast<std::uint32_t>(run.carried.portamento_step));
        std::int32_t t = ch.portamento_acc / 128;  // toward zero
        std::int32_t bend = (t + run.carried.detune + 0x2000) & 0x3FFF;
        emit_bend(run, static_cast<std::uint32_t>(bend));
        ch.pending = 1;
    }
}

}  // namespace notes

// 0x00..0x7F: 1..128 ticks of silence.
template <class S>
KELPO_ALWAYS_INLINE void handle_rest(ChannelRun<S>& run, const CommandRecord& c) {
    run.ch.pending += rest_ticks(c);
}

// 0x80..0xDF d: a note of d + 1 clocks.
template <class S>
KELPO_ALWAYS_INLINE void handle_note(ChannelRun<S>& run, const CommandRecord& c) {
    using namespace notes;
    ChannelState& ch = run.ch;
    const std::uint8_t note = c.opcode;
    const std::int32_t entry = ch.tie_state;
    const bool joins = entry == TIE_HELD || entry == TIE_HELD_ARMED;
    const bool left_sounding = entry == TIE_ARMED || entry == TIE_HELD_ARMED;

    // 1. Start: afresh, or joined to the note that a tie left sounding.
    if (!joins) {
        if (ch.held_note != kNoNote) note_off(run, ch.held_note, 0x40);
        note_on(run, note);
        ch.portamento_acc = 0;
        ch.held_note = note;
    } else if (ch.held_note != note) {
        // A different note: the new one starts before the old one ends.
        note_on(run, note);
        note_off(run, ch.held_note, 0x40);
        ch.portamento_acc = 0;
        if (ch.portamento_on) {
            bend_reset(run);
            ch.portamento_on = false;
        }
        ch.held_note = note;
    }

    // 2. Duration: 1..256 clocks, bent on every clock under portamento.
    ch.duration_left = note_clocks(c);
    if (ch.portamento_on) {
        portamento_bends(run);
    } else {
        ch.pending += static_cast<std::uint32_t>(ch.duration_left);
    }

    // 3. End, unless a tie leaves the note sounding. The first note to end
    //    after a voice change gives back the tick the change inserted.
    if (!left_sounding) {
        if (ch.after_voice_change && ch.pending != 0) --ch.pending;
        note_off(run, ch.held_note, 0x00);
        ch.after_voice_change = false;
        if (ch.portamento_on) {
            bend_reset(run);
            ch.portamento_on = false;
        }
        ch.held_note = kNoNote;
    }
    ch.tie_state = left_sounding ? TIE_HELD : TIE_NONE;
}

// F7: the next note is left sounding, and the note after it joins it.
template <class S>
KELPO_ALWAYS_INLINE void handle_tie(ChannelRun<S>& run, const CommandRecord&) {
    ChannelState& ch = run.ch;
    switch (ch.tie_state) {
        case TIE_NONE: ch.tie_state = TIE_ARMED; break;
        case TIE_HELD: ch.tie_state = TIE_HELD_ARMED; break;
        default: ch.tie_state = TIE_NONE; break;  // a second tie cancels the first
    }
}

// F2 hi lo: a glide over the next note, the step added on every clock.
template <class S>
KELPO_ALWAYS_INLINE void handle_portamento(ChannelRun<S>& run, const CommandRecord& c) {
    run.carried.portamento_step = portamento_step(c);
    run.ch.portamento_acc = 0;
    run.ch.portamento_on = true;
}

}  // namespace kelpo

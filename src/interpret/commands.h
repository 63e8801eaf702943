// Tempo, voice, volume, pan, detune, repeats, LFO and noise. Each handler
// gets its command with the operands already read (the command table says
// how many).
#pragma once

#include <cstdint>

#include "base/messages.h"
#include "interpret/channel_run.h"
#include "interpret/operands.h"

namespace kelpo {

// Controller 7 level for a level L of 0..127: 0.75 dB per step below 127.
std::int32_t volume_curve(std::int32_t level);

// FF T: set tempo, (256 - T) x 12,288 microseconds per quarter note.
template <class S>
KELPO_ALWAYS_INLINE void handle_tempo(ChannelRun<S>& run, const CommandRecord& c) {
    emit(run, EventKind::tempo, 0, 0, tempo_usec(c));
}

// FD v: program change to the voice's slot; what follows falls a tick later.
template <class S>
KELPO_ALWAYS_INLINE void handle_voice(ChannelRun<S>& run, const CommandRecord& c) {
    run.carried.current_voice = voice_slot(c);
    if (run.log != nullptr) log_progress(*run.log, msg::voice_change, static_cast<unsigned>(run.carried.current_voice));
    emit(run, EventKind::program_change, static_cast<std::uint8_t>(run.carried.current_voice));
    run.ch.pending = 1;
    run.ch.after_voice_change = true;
}

// Controller 7 at the level, halved by a pan to one side; the event's value
// keeps the level before the halving, which no MIDI byte carries, for the
// reports that say why a channel falls silent.
template <class S>
KELPO_ALWAYS_INLINE void send_volume(ChannelRun<S>& run) {
    emit(run, EventKind::control_change, 0x07, static_cast<std::uint8_t>(run.carried.volume_level >> run.ch.pan_shift),
         static_cast<std::uint32_t>(run.carried.volume_level));
}

// FB v: 0..15 is a level of v x 8, 0x80..0xFF the level 255 - v; 16..127
// keep the level last sent, which goes through the curve again.
template <class S>
KELPO_ALWAYS_INLINE void handle_volume(ChannelRun<S>& run, const CommandRecord& c) {
    std::uint8_t v = c.operands[0];
    std::int32_t level = run.carried.volume_level;
    if (v <= 15) {
        level = v * 8;
    } else if (v >= 0x80) {
        level = ~v & 0x7F;
    }
    run.carried.volume_level = volume_curve(level);
    send_volume(run);
}

// FC p: 1 left, 2 right (each at half the volume), anything else centre.
template <class S>
KELPO_ALWAYS_INLINE void handle_pan(ChannelRun<S>& run, const CommandRecord& c) {
    const PanPosition p = pan_position(c);
    std::uint8_t value = p == PanPosition::left ? 0 : p == PanPosition::right ? 127 : 64;
    emit(run, EventKind::control_change, 0x0A, value);
    run.ch.pan_shift = p != PanPosition::centre ? 1 : 0;
    send_volume(run);
}

// F3 hi lo: twice the operand, kept for the portamento bends; no clamping.
template <class S>
KELPO_ALWAYS_INLINE void handle_detune(ChannelRun<S>& run, const CommandRecord& c) {
    run.carried.detune = static_cast<std::uint16_t>(2 * detune_amount(c));
    emit_bend(run, static_cast<std::uint32_t>((run.carried.detune + 0x2000) & 0x3FFF));
}

// Repeats. c.offset is the position p of the command byte; displacements
// are 16-bit and wrap. A repeat command with no repeat open, or a start with
// seven open, is stepped over.

// F6 c x: opens a repeat whose body plays c times; x means nothing here.
template <class S>
KELPO_ALWAYS_INLINE void handle_repeat_start(ChannelRun<S>& run, const CommandRecord& c) {
    CarriedState& s = run.carried;
    if (s.repeat_depth >= kRepeatCounters - 1) return;
    ++s.repeat_depth;
    s.repeats.counters[static_cast<std::size_t>(s.repeat_depth)] = repeat_count(c);
}

// F5 hi lo: back to p + 3 + off while passes are left; a count of 0 or 1
// plays the body once.
template <class S>
KELPO_ALWAYS_INLINE void handle_repeat_end(ChannelRun<S>& run, const CommandRecord& c) {
    CarriedState& s = run.carried;
    if (s.repeat_depth == 0) return;
    std::int32_t& counter = s.repeats.counters[static_cast<std::size_t>(s.repeat_depth)];
    --counter;
    if (counter > 0) {
        cursor_jump(run.in, (c.offset + 3 + repeat_offset(c)) & 0xFFFF);
    } else {
        --s.repeat_depth;
    }
}

// F4 hi lo: on the last pass, out to p + 5 + off (behind the repeat end).
template <class S>
KELPO_ALWAYS_INLINE void handle_repeat_escape(ChannelRun<S>& run, const CommandRecord& c) {
    CarriedState& s = run.carried;
    if (s.repeat_depth == 0) return;
    if (s.repeats.counters[static_cast<std::size_t>(s.repeat_depth)] == 1) {
        cursor_jump(run.in, (c.offset + 5 + repeat_offset(c)) & 0xFFFF);
        --s.repeat_depth;
    }
}

// EA w b2 b3 b4 pa (or EA 80 / EA 81, which do nothing): speed and depths
// as controllers 76, 13, 12; waveform, AMS and PMS into the current voice.
template <class S>
KELPO_ALWAYS_INLINE void handle_lfo(ChannelRun<S>& run, const CommandRecord& c) {
    if (lfo_switch_only(c)) return;  // EA 80, EA 81
    emit(run, EventKind::control_change, 0x4C, static_cast<std::uint8_t>(lfo_speed(c) >> 1));
    emit(run, EventKind::control_change, 0x0D, lfo_pmd(c) & 0x7F);
    emit(run, EventKind::control_change, 0x0C, lfo_amd(c) & 0x7F);
    emit_setting(run, EventKind::lfo, static_cast<std::uint8_t>(run.carried.current_voice), lfo_waveform(c),
                 lfo_sensitivity(c));
}

// ED n: noise, which only the chip's eighth channel has.
template <class S>
KELPO_ALWAYS_INLINE void handle_noise(ChannelRun<S>& run, const CommandRecord& c) {
    if (run.ch.channel != 7) return;
    emit_setting(run, EventKind::noise, static_cast<std::uint8_t>(run.carried.current_voice), c.operands[0]);
}

}  // namespace kelpo

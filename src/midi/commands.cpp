#include "midi/commands.h"

#include <cmath>

#include "base/messages.h"

namespace kelpo {

std::int32_t volume_curve(std::int32_t level) {
    return static_cast<std::int32_t>(127 * std::pow(10.0, -0.0375 * (127 - level)));
}

namespace {

// FF T: set tempo, (256 - T) x 12,288 microseconds per quarter note.
void tempo(TrackPass& pass) {
    flush_delta(pass.track);
    std::uint32_t value = (256u - next_byte(pass)) * 12288u;
    const std::uint8_t event[6] = {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(value >> 16),
                                   static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    track_append(pass.track, event, sizeof event);
}

// FD v: program change to the voice's slot; what follows falls a tick later.
void voice_change(TrackPass& pass) {
    TranslatorState& s = pass.state;
    s.current_voice = next_byte(pass) & 0x7F;
    sink_progress(pass.log, msg::voice_change, static_cast<unsigned>(s.current_voice));
    write_event(pass, 0xC0, static_cast<std::uint8_t>(s.current_voice));
    pass.track.pending_delta = 1;
    s.after_voice_change = true;
}

void send_volume(TrackPass& pass) {
    write_event(pass, 0xB0, 0x07, static_cast<std::uint8_t>(pass.state.volume_level >> pass.state.pan_shift));
}

// FB v: 0..15 is a level of v x 8, 0x80..0xFF the level 255 - v; 16..127
// keep the level last sent, which goes through the curve again.
void volume(TrackPass& pass) {
    TranslatorState& s = pass.state;
    std::uint8_t v = next_byte(pass);
    std::int32_t level = s.volume_level;
    if (v <= 15) {
        level = v * 8;
    } else if (v >= 0x80) {
        level = ~v & 0x7F;
    }
    s.volume_level = volume_curve(level);
    send_volume(pass);
}

// FC p: 1 left, 2 right (each at half the volume), anything else centre.
void pan(TrackPass& pass) {
    TranslatorState& s = pass.state;
    std::uint8_t p = next_byte(pass);
    std::uint8_t value = p == 1 ? 0 : p == 2 ? 127 : 64;
    write_event(pass, 0xB0, 0x0A, value);
    s.pan_shift = (p == 1 || p == 2) ? 1 : 0;
    send_volume(pass);
}

// F3 hi lo: twice the operand, kept for the portamento bends; no clamping.
void detune(TrackPass& pass) {
    TranslatorState& s = pass.state;
    std::uint32_t high = next_byte(pass);
    std::uint32_t v = high * 256 + next_byte(pass);
    s.detune = static_cast<std::uint16_t>((2 * v) & 0xFFFF);
    std::int32_t bend = (s.detune + 0x2000) & 0x3FFF;
    write_event(pass, 0xE0, static_cast<std::uint8_t>(bend & 0x7F), static_cast<std::uint8_t>(bend >> 7));
}

// Repeats. p is the position of the command byte; displacements are 16-bit
// and wrap. A repeat command with no repeat open, or a start with seven open,
// is stepped over.
std::uint16_t read_offset(TrackPass& pass) {
    std::uint16_t high = next_byte(pass);
    return static_cast<std::uint16_t>((high << 8) | next_byte(pass));
}

// F6 c x: opens a repeat whose body plays c times.
void repeat_start(TrackPass& pass) {
    TranslatorState& s = pass.state;
    std::uint8_t count = next_byte(pass);
    ++pass.state.read_pos;  // x is not read
    if (s.repeat_depth >= kRepeatCounters - 1) return;
    ++s.repeat_depth;
    s.repeats.counters[static_cast<std::size_t>(s.repeat_depth)] = count;
}

// F5 hi lo: back to p + 3 + off while passes are left; a count of 0 or 1
// plays the body once.
void repeat_end(TrackPass& pass) {
    TranslatorState& s = pass.state;
    std::int32_t p = s.read_pos - 1;
    std::uint16_t off = read_offset(pass);
    if (s.repeat_depth == 0) return;
    std::int32_t& counter = s.repeats.counters[static_cast<std::size_t>(s.repeat_depth)];
    --counter;
    if (counter > 0) {
        s.read_pos = (p + 3 + off) & 0xFFFF;
    } else {
        --s.repeat_depth;
    }
}

// F4 hi lo: on the last pass, out to p + 5 + off (behind the repeat end).
void repeat_escape(TrackPass& pass) {
    TranslatorState& s = pass.state;
    std::int32_t p = s.read_pos - 1;
    std::uint16_t off = read_offset(pass);
    if (s.repeat_depth == 0) return;
    if (s.repeats.counters[static_cast<std::size_t>(s.repeat_depth)] == 1) {
        s.read_pos = (p + 5 + off) & 0xFFFF;
        --s.repeat_depth;
    }
}

// EA w b2 b3 b4 pa (or EA 80 / EA 81, which do nothing): waveform, AMS and
// PMS into the current voice, speed and depths as controllers 76, 13, 12.
void lfo(TrackPass& pass) {
    TranslatorState& s = pass.state;
    std::uint8_t w = next_byte(pass);
    if (w == 0x80 || w == 0x81) return;
    VoiceRecord& voice = pass.bank.slots[static_cast<std::size_t>(s.current_voice)];
    voice.lfo_waveform = w & 3;
    std::uint8_t b2 = next_byte(pass);
    write_event(pass, 0xB0, 0x4C, static_cast<std::uint8_t>(b2 >> 1));
    std::uint8_t b3 = next_byte(pass);
    write_event(pass, 0xB0, 0x0D, b3 & 0x7F);
    std::uint8_t b4 = next_byte(pass);
    write_event(pass, 0xB0, 0x0C, b4 & 0x7F);
    // A sensitivity of 0 leaves the bank's value as it is.
    std::uint8_t pa = next_byte(pass);
    if ((pa & 3) != 0) voice.AMS = pa & 3;
    if ((pa & 0x70) != 0) voice.PMS = (pa >> 4) & 7;
}

// ED n: noise, which only the chip's eighth channel has.
void noise(TrackPass& pass) {
    TranslatorState& s = pass.state;
    std::uint8_t n = next_byte(pass);
    if (s.track_index != 7) return;
    VoiceRecord& voice = pass.bank.slots[static_cast<std::size_t>(s.current_voice)];
    voice.noise_enable = n & 0x80;
    voice.noise_freq = n & 0x7F;
}

}  // namespace

void translate_command(TrackPass& pass) {
    switch (pass.state.command) {
        case 0xEA: lfo(pass); break;
        case 0xED: noise(pass); break;
        case 0xF3: detune(pass); break;
        case 0xF4: repeat_escape(pass); break;
        case 0xF5: repeat_end(pass); break;
        case 0xF6: repeat_start(pass); break;
        case 0xFB: volume(pass); break;
        case 0xFC: pan(pass); break;
        case 0xFD: voice_change(pass); break;
        case 0xFF: tempo(pass); break;
        default: break;
    }
}

}  // namespace kelpo

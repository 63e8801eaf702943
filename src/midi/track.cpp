#include "midi/track.h"

#include "base/messages.h"
#include "midi/commands.h"
#include "midi/notes.h"

namespace kelpo {

void write_midi_header(int track_count, bool midi_output, Sink& out, Sink& log) {
    if (midi_output) {
        const std::uint8_t header[14] = {
            'M', 'T', 'h', 'd', 0, 0, 0, 6,            // +0 type, +4 length 6
            0, 1,                                      // +8 format 1
            0, static_cast<std::uint8_t>(track_count), // +10 tracks (1..8)
            0, kTicksPerQuarter,                       // +12 division
        };
        sink_put(out, header, sizeof header);
    }
    sink_progress(log, "%s", msg::midi_header_write);
}


void flush_delta(TrackBuffer& track) {
    track.write_index += put_delta(track_room(track, 5), track.pending_delta);
    track.pending_delta = 0;
}

namespace {

// Delta, status + channel, then one or two data bytes (room is made for
// both; only `data_bytes` of them count).
void put_event(TrackPass& pass, std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::size_t data_bytes) {
    TrackBuffer& track = pass.track;
    std::uint8_t* at = track_room(track, 8);
    std::size_t n = put_delta(at, track.pending_delta);
    at[n] = static_cast<std::uint8_t>(status + pass.state.track_index);
    at[n + 1] = data1;
    at[n + 2] = data2;
    track.write_index += n + 1 + data_bytes;
    track.pending_delta = 0;
}

}  // namespace

void write_event(TrackPass& pass, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    put_event(pass, status, data1, data2, 2);
}

void write_event(TrackPass& pass, std::uint8_t status, std::uint8_t data1) { put_event(pass, status, data1, 0, 1); }

namespace {

// Moves read_pos past the operands of a command that has no effect here.
// Only the first operand of E7, EB and EC is looked at: it sets the length.
void step_over(TrackPass& pass, std::uint8_t command) {
    int operands = 0;
    switch (command) {
        case 0xE7:
            operands = next_byte(pass) == 0x01 ? 1 : 0;
            break;
        case 0xEB:
        case 0xEC: {
            std::uint8_t first = next_byte(pass);
            operands = (first == 0x80 || first == 0x81) ? 0 : 4;
            break;
        }
        case 0xE9:
        case 0xEF:
        case 0xF0:
        case 0xF8:
            operands = 1;
            break;
        case 0xFE:
            operands = 2;
            break;
        default:  // E0..E6, E8, EE, F9, FA: no operand
            break;
    }
    pass.state.read_pos += operands;
}

void set_up_track(TrackPass& pass, int track_index, std::int32_t start) {
    TranslatorState& s = pass.state;
    sink_progress(pass.log, msg::start_track, track_index);
    s.track_index = track_index;
    s.read_pos = start;
    pass.track.pending_delta = static_cast<std::uint32_t>(track_index * 8 + 1);
    s.pan_shift = 0;
    static constexpr std::uint8_t kHead[8] = {'M', 'T', 'r', 'k', 0, 0, 0, 0};
    pass.track.write_index = 0;
    track_append(pass.track, kHead, sizeof kHead);
    s.tie_state = TIE_NONE;
    s.portamento_on = false;
    s.portamento_acc = 0;
    s.after_voice_change = false;
    s.held_note = 0xFF;
    s.fetches = 0;
}

// Five events, the tracks 8 ticks apart so that no two share a tick: program
// 1, pitch-bend sensitivity of 32 semitones (RPN 0 = 32), bend at centre.
void write_prologue(TrackPass& pass, int track_count) {
    write_event(pass, 0xC0, 0x01);
    pass.track.pending_delta = 1;
    write_event(pass, 0xB0, 0x65, 0x00);
    pass.track.pending_delta = 1;
    write_event(pass, 0xB0, 0x64, 0x00);
    pass.track.pending_delta = 1;
    write_event(pass, 0xB0, 0x06, 0x20);
    pass.track.pending_delta = 1;
    write_event(pass, 0xE0, 0x00, 0x40);
    // Every stream then begins at tick track_count * 8 + 7.
    pass.track.pending_delta = static_cast<std::uint32_t>((track_count - pass.state.track_index) * 8 + 2);
}

bool over_limits(const TrackPass& pass) {
    return pass.state.fetches >= pass.state.limits.max_fetches ||
           pass.track.write_index > pass.state.limits.max_chunk_bytes;
}

}  // namespace

void translate_commands(TrackPass& pass) {
    TranslatorState& s = pass.state;
    while (true) {
        if (over_limits(pass)) {
            sink_printf(pass.log, msg::track_cut, s.track_index);
            return;
        }
        ++s.fetches;
        s.command = next_byte(pass);
        std::uint8_t c = s.command;
        if (c <= 0x7F) {
            translate_rest(pass, c);
        } else if (c <= 0xDF) {
            translate_note(pass, c);
        } else {
            switch (c) {
                case kEndOfTrack:
                    return;
                case 0xF2:
                    translate_portamento(pass);
                    break;
                case 0xF7:
                    translate_tie(pass);
                    break;
                case 0xEA:
                case 0xED:
                case 0xF3:
                case 0xF4:
                case 0xF5:
                case 0xF6:
                case 0xFB:
                case 0xFC:
                case 0xFD:
                case 0xFF:
                    translate_command(pass);
                    break;
                default:
                    step_over(pass, c);
                    break;
            }
        }
    }
}

namespace {

// 00 FF 2F 00 on the tick of the last event (what is pending is dropped),
// then the chunk length behind "MTrk".
void end_track(TrackBuffer& track) {
    static constexpr std::uint8_t kEnd[4] = {0x00, 0xFF, 0x2F, 0x00};
    track_append(track, kEnd, sizeof kEnd);
    std::uint32_t length = static_cast<std::uint32_t>(track.write_index - 8);
    track.bytes[4] = static_cast<std::uint8_t>(length >> 24);
    track.bytes[5] = static_cast<std::uint8_t>(length >> 16);
    track.bytes[6] = static_cast<std::uint8_t>(length >> 8);
    track.bytes[7] = static_cast<std::uint8_t>(length);
}

}  // namespace

void translate_track(TrackPass& pass, int track_index, std::int32_t start, int track_count) {
    set_up_track(pass, track_index, start);
    write_prologue(pass, track_count);
    translate_commands(pass);
    end_track(pass.track);
}

void translate_tracks(TrackPass& pass, const MdxLayout& layout, int track_count, bool midi_output, Sink& out) {
    for (int j = 0; j < track_count; ++j) {
        translate_track(pass, j, layout.track_offsets[static_cast<std::size_t>(j)], track_count);
        if (midi_output) sink_put(out, pass.track.bytes.data(), pass.track.write_index);
    }
}

}  // namespace kelpo

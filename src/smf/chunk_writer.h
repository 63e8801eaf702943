// The event sink that writes a Standard MIDI File track chunk, and the one
// that only counts its bytes, through one encoder.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/byte_buffer.h"
#include "base/compiler.h"
#include "interpret/events.h"

namespace kelpo {

// The chunk under construction: "MTrk", its length (patched when the track
// ends), then the events. The storage grows as needed, so a chunk has no
// size limit of its own; the chunk is bytes[chunk_start .. write_index - 1].
// A chunk starts where the last one ended, so the buffer can collect a
// whole MIDI file; the tool starts each at 0, once the last is written out.
struct TrackBuffer {
    ByteBuffer bytes;                 // its capacity is the room; write_index the end
    std::size_t write_index = 0;
    std::size_t chunk_start = 0;
};

// Grows the storage so that `count` more bytes fit at write_index: seldom,
// so kept out of the event writer's way.
KELPO_NOINLINE inline void grow_track(TrackBuffer& track, std::size_t count) {
    buffer_grow(track.bytes, track.write_index, count + 256);
}

// Room for `count` more bytes at write_index (the caller moves write_index).
KELPO_ALWAYS_INLINE std::uint8_t* track_room(TrackBuffer& track, std::size_t count) {
    if (track.bytes.capacity - track.write_index < count) [[unlikely]] grow_track(track, count);
    return track.bytes.data() + track.write_index;
}

inline void track_append(TrackBuffer& track, const std::uint8_t* bytes, std::size_t count) {
    std::copy(bytes, bytes + count, track_room(track, count));
    track.write_index += count;
}

// Writes `value` as a variable-length quantity at `at` (room for 5 bytes):
// 7-bit groups, most significant first, bit 7 set on all but the last.
// Returns the number of bytes written.
KELPO_ALWAYS_INLINE std::size_t put_delta(std::uint8_t* at, std::uint32_t value) {
    if (value < 0x80) {
        at[0] = static_cast<std::uint8_t>(value);
        return 1;
    }
    std::uint8_t groups[5];
    std::size_t count = 0;
    do {
        groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    for (std::size_t i = 0; i < count; ++i) at[i] = groups[count - 1 - i] | (i + 1 < count ? 0x80 : 0x00);
    return count;
}

// LFO and noise settings go into the bank, not into the chunk.
constexpr bool in_chunk(EventKind kind) { return kind != EventKind::lfo && kind != EventKind::noise; }

KELPO_ALWAYS_INLINE std::size_t put3(std::uint8_t* at, std::uint8_t status, const Event& e) {
    at[0] = static_cast<std::uint8_t>(status + e.channel);
    at[1] = e.a;
    at[2] = e.b;
    return 3;
}

// One event of a chunk at `at` (room for 12 bytes): its delta, a full status
// byte (running status is never used) and its data bytes. Returns how many
// bytes that is.
KELPO_ALWAYS_INLINE std::size_t put_event(std::uint8_t* at, const Event& e, std::uint32_t delta) {
    std::size_t n = put_delta(at, delta);
    switch (e.kind) {
        case EventKind::note_on: n += put3(at + n, 0x90, e); break;
        case EventKind::note_off: n += put3(at + n, 0x80, e); break;
        case EventKind::control_change: n += put3(at + n, 0xB0, e); break;
        case EventKind::program_change:
            at[n] = static_cast<std::uint8_t>(0xC0 + e.channel);
            at[n + 1] = e.a;
            n += 2;
            break;
        case EventKind::pitch_bend:
            at[n] = static_cast<std::uint8_t>(0xE0 + e.channel);
            at[n + 1] = static_cast<std::uint8_t>(e.value & 0x7F);
            at[n + 2] = static_cast<std::uint8_t>((e.value >> 7) & 0x7F);
            n += 3;
            break;
        case EventKind::tempo:
            at[n] = 0xFF;
            at[n + 1] = 0x51;
            at[n + 2] = 0x03;
            at[n + 3] = static_cast<std::uint8_t>(e.value >> 16);
            at[n + 4] = static_cast<std::uint8_t>(e.value >> 8);
            at[n + 5] = static_cast<std::uint8_t>(e.value);
            n += 6;
            break;
        default: break;
    }
    return n;
}

inline constexpr std::size_t kChunkHead = 8;   // "MTrk" and the length
inline constexpr std::size_t kChunkEnd = 4;    // 00 FF 2F 00

// The Standard MIDI File track chunk, every event as put_event writes it;
// LFO and noise settings write nothing here.
struct MidiChunkWriter {
    TrackBuffer& track;
    std::uint64_t last_tick = 0;

    void start_track(int) {
        static constexpr std::uint8_t kHead[kChunkHead] = {'M', 'T', 'r', 'k', 0, 0, 0, 0};
        track.chunk_start = track.write_index;
        track_append(track, kHead, sizeof kHead);
        last_tick = 0;
    }

    KELPO_ALWAYS_INLINE void on_event(const Event& e) {
        if (!in_chunk(e.kind)) return;
        std::uint8_t* at = track_room(track, 12);
        track.write_index += put_event(at, e, static_cast<std::uint32_t>(e.tick - last_tick));
        last_tick = e.tick;
    }

    static constexpr bool takes_commands = false;
    void on_command(const CommandRecord&) {}

    std::size_t chunk_bytes() const { return track.write_index - track.chunk_start; }

    // 00 FF 2F 00 on the tick of the last event (what is pending is dropped),
    // then the chunk length behind "MTrk".
    void end_track(ChannelEnd) {
        static constexpr std::uint8_t kEnd[kChunkEnd] = {0x00, 0xFF, 0x2F, 0x00};
        track_append(track, kEnd, sizeof kEnd);
        std::uint32_t length = static_cast<std::uint32_t>(chunk_bytes() - kChunkHead);
        std::uint8_t* head = track.bytes.data() + track.chunk_start;
        head[4] = static_cast<std::uint8_t>(length >> 24);
        head[5] = static_cast<std::uint8_t>(length >> 16);
        head[6] = static_cast<std::uint8_t>(length >> 8);
        head[7] = static_cast<std::uint8_t>(length);
    }
};

// The size the chunk of MidiChunkWriter would have, counted without building
// it: for a run that writes no MIDI data, whose tracks are still cut where
// their chunks would outgrow the limit.
struct ChunkSizeCounter {
    std::size_t bytes = 0;
    std::uint64_t last_tick = 0;

    void start_track(int) {
        bytes = kChunkHead;
        last_tick = 0;
    }

    KELPO_ALWAYS_INLINE void on_event(const Event& e) {
        if (!in_chunk(e.kind)) return;
        std::uint8_t scratch[12];
        bytes += put_event(scratch, e, static_cast<std::uint32_t>(e.tick - last_tick));
        last_tick = e.tick;
    }

    static constexpr bool takes_commands = false;
    void on_command(const CommandRecord&) {}
    std::size_t chunk_bytes() const { return bytes; }
    void end_track(ChannelEnd) { bytes += kChunkEnd; }
};

}  // namespace kelpo

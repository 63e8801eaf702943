#include "preview/smf.h"

#include <algorithm>
#include <cstring>

namespace kelpo::preview {

namespace {

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

struct TrackReader {
    const std::uint8_t* p;
    std::size_t size;
    std::size_t at = 0;

    bool byte(std::uint8_t& b) {
        if (at >= size) return false;
        b = p[at++];
        return true;
    }
    // A variable-length quantity of at most four bytes.
    bool quantity(std::uint32_t& value) {
        value = 0;
        for (int i = 0; i < 4; ++i) {
            std::uint8_t b;
            if (!byte(b)) return false;
            value = value << 7 | (b & 0x7F);
            if ((b & 0x80) == 0) return true;
        }
        return false;
    }
    bool skip(std::uint32_t count) {
        if (count > size - at) return false;
        at += count;
        return true;
    }
};

// One track's events onto the end of score.events; returns the tick of its
// end (its end-of-track event, or where it stops).
std::uint64_t read_track(const std::uint8_t* bytes, std::size_t size, Score& score) {
    TrackReader in{bytes, size};
    std::uint64_t tick = 0;
    std::uint8_t status = 0;   // running status; 0: none
    while (true) {
        std::uint32_t delta;
        std::uint8_t first;
        if (!in.quantity(delta) || !in.byte(first)) break;
        tick += delta;
        if (first == 0xFF) {
            std::uint8_t type;
            std::uint32_t length;
            if (!in.byte(type) || !in.quantity(length) || length > in.size - in.at) break;
            const std::uint8_t* data = in.p + in.at;
            in.at += length;
            status = 0;
            if (type == 0x2F) break;
            if (type == 0x51 && length == 3) {
                ScoreEvent e;
                e.tick = tick;
                e.kind = EventKind::tempo;
                e.value = std::uint32_t{data[0]} << 16 | std::uint32_t{data[1]} << 8 | data[2];
                if (e.value != 0) score.events.push_back(e);
            }
            continue;
        }
        if (first == 0xF0 || first == 0xF7) {
            std::uint32_t length;
            if (!in.quantity(length) || !in.skip(length)) break;
            status = 0;
            continue;
        }
        std::uint8_t data1;
        if (first & 0x80) {
            if (first > 0xEF) break;   // a system message has no place in a file
            status = first;
            if (!in.byte(data1)) break;
        } else {
            if (status == 0) break;    // data with no status to run on
            data1 = first;
        }
        const std::uint8_t type = status & 0xF0;
        std::uint8_t data2 = 0;
        if (type != 0xC0 && type != 0xD0 && !in.byte(data2)) break;
        ScoreEvent e;
        if (!channel_event(status, data1, data2, e)) continue;   // aftertouch
        e.tick = tick;
        score.events.push_back(e);
    }
    return tick;
}

}  // namespace

bool channel_event(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, ScoreEvent& e) {
    e = ScoreEvent{};
    e.channel = status & 0x0F;
    e.a = data1 & 0x7F;
    e.b = data2 & 0x7F;
    switch (status & 0xF0) {
        case 0x80: e.kind = EventKind::note_off; break;
        case 0x90: e.kind = EventKind::note_on; break;
        case 0xB0: e.kind = EventKind::control_change; break;
        case 0xC0:
            e.kind = EventKind::program_change;
            e.b = 0;
            break;
        case 0xE0:
            e.kind = EventKind::pitch_bend;
            e.value = std::uint32_t{e.a} | std::uint32_t{e.b} << 7;
            e.a = 0;
            e.b = 0;
            break;
        default: return false;
    }
    return true;
}

const char* read_smf(const std::uint8_t* bytes, std::size_t size, Score& score) {
    score = Score{};
    if (size > kMaxMidiFileSize) return "larger than 16 MiB";
    if (size < 14 || std::memcmp(bytes, "MThd", 4) != 0) return "no MThd header at its start";
    const std::uint32_t header_length = be32(bytes + 4);
    if (header_length < 6 || header_length > size - 8) return "its MThd header is cut short";
    const unsigned format = unsigned{bytes[8]} << 8 | bytes[9];
    if (format > 1) return "not of format 0 or 1";
    const std::uint16_t division = static_cast<std::uint16_t>(bytes[12] << 8 | bytes[13]);
    if (division & 0x8000) {
        const int fps = -static_cast<std::int8_t>(bytes[12]);
        const unsigned per_frame = bytes[13];
        if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || per_frame == 0) return "its SMPTE division is not one";
        score.division.ticks_per_quarter = 0;
        score.division.ticks_per_second = static_cast<std::uint32_t>(fps == 29 ? 30 : fps) * per_frame;
        score.division.smpte_tempo = fps == 29 ? 1001000 : 1000000;
    } else {
        if (division == 0) return "its division is 0 ticks per quarter note";
        score.division.ticks_per_quarter = division;
    }
    // Every track chunk, other chunks stepped over; a chunk that runs past
    // the end of the file is read as far as it goes.
    std::size_t at = 8 + header_length;
    bool any_track = false;
    while (size - at >= 8) {
        const std::uint32_t length = be32(bytes + at + 4);
        const std::size_t body = at + 8;
        const std::size_t have = std::min<std::size_t>(length, size - body);
        if (std::memcmp(bytes + at, "MTrk", 4) == 0) {
            any_track = true;
            score.end_tick = std::max(score.end_tick, read_track(bytes + body, have, score));
            if (format == 0) break;
        }
        at = body + have;
    }
    if (!any_track) return "no MTrk track chunk";
    sort_score(score);
    return nullptr;
}

}  // namespace kelpo::preview

// Helpers shared by the unit tests: hex text in and out, and a fresh set of
// tables for running one phase.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "convert/bank_writer.h"
#include "bank/voice_bank.h"
#include "base/io.h"
#include "convert/track.h"
#include "interpret/interpreter.h"
#include "interpret/sink_pair.h"
#include "mdx/header.h"
#include "smf/chunk_writer.h"

namespace kelpo::test {

// "0A 90 23 40" -> bytes: every two hex digits make a byte; anything else
// (spaces, commas) only separates.
inline std::vector<std::uint8_t> hex(const std::string& text) {
    std::vector<std::uint8_t> out;
    std::string digits;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    }
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline std::string to_hex(const std::uint8_t* bytes, std::size_t count) {
    std::string out;
    char cell[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(cell, sizeof cell, i == 0 ? "%02X" : " %02X", bytes[i]);
        out += cell;
    }
    return out;
}

inline std::string to_hex(const std::vector<std::uint8_t>& bytes) { return to_hex(bytes.data(), bytes.size()); }
inline std::string to_hex(const ByteBuffer& bytes) { return to_hex(bytes.data(), bytes.size()); }

// Normalises a hex text for comparison: "0a 90,23" -> "0A 90 23".
inline std::string canon(const std::string& text) { return to_hex(hex(text)); }

inline std::string text(const ByteOutput& output) { return std::string(output.pending.begin(), output.pending.end()); }
inline std::string text(const Log& log) { return text(log.text); }

// One command stream, run through the interpreter into a MIDI chunk and the
// bank, on fresh tables.
struct Stream {
    DataBlock data;
    TrackBuffer track;
    PassState state;
    VoiceBank bank;
    Log log;

    explicit Stream(const std::string& commands, int track_index = 0) {
        init_bank(bank);
        load(commands);
        state.channel.channel = track_index;
    }
    void load(const std::string& commands) {
        data.bytes = hex(commands);
        data.last_index = static_cast<std::int32_t>(data.bytes.size()) - 1;
    }
    // Runs the stream from byte `start` with `pending` ticks pending and
    // returns the events written, in hex.
    std::string run(std::uint32_t pending = 0, std::int32_t start = 0) {
        track.write_index = 0;
        state.channel.pending = pending;
        state.channel.tick = 0;
        MidiChunkWriter chunk{track};
        BankWriter bank_writer{bank};
        SinkPair<MidiChunkWriter, BankWriter> sink{chunk, bank_writer};
        Cursor in = cursor_at(data, start);
        interpret_channel(in, state, sink, &log);
        return to_hex(track.bytes.data(), track.write_index);
    }
    // The events written so far.
    std::vector<std::uint8_t> events() const {
        return std::vector<std::uint8_t>(track.bytes.begin(), track.bytes.begin() + static_cast<std::ptrdiff_t>(track.write_index));
    }
};

}  // namespace kelpo::test

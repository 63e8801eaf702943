// The preview: the player model write by write, the tempo map, the MIDI and
// bank readers, the resampler, and short renders measured from their samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "assembler.h"
#include "bank/fxb.h"
#include "convert/conversion.h"
#include "interpret/commands.h"
#include "preview/player.h"
#include "preview/preview.h"
#include "preview/render.h"
#include "preview/resample.h"
#include "preview/smf.h"
#include "preview/song.h"
#include "preview/timeline.h"
#include "preview/wav.h"
#include "songs.h"
#include "sound.h"

namespace kelpo::test {
namespace {

using namespace kelpo::preview;

constexpr std::uint32_t kNative = 62500;

ScoreEvent note_on(std::uint64_t tick, int channel, int key) {
    return ScoreEvent{tick, 0, EventKind::note_on, static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(key), 64};
}
ScoreEvent note_off(std::uint64_t tick, int channel, int key) {
    return ScoreEvent{tick, 0, EventKind::note_off, static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(key), 0};
}
ScoreEvent cc(std::uint64_t tick, int channel, int controller, int value) {
    return ScoreEvent{tick, 0, EventKind::control_change, static_cast<std::uint8_t>(channel),
                      static_cast<std::uint8_t>(controller), static_cast<std::uint8_t>(value)};
}
ScoreEvent bend(std::uint64_t tick, int channel, std::uint32_t value) {
    return ScoreEvent{tick, value, EventKind::pitch_bend, static_cast<std::uint8_t>(channel), 0, 0};
}
ScoreEvent program(std::uint64_t tick, int channel, int slot) {
    return ScoreEvent{tick, 0, EventKind::program_change, static_cast<std::uint8_t>(channel),
                      static_cast<std::uint8_t>(slot), 0};
}

Score score_of(std::vector<ScoreEvent> events) {
    Score s;
    s.events = std::move(events);
    sort_score(s);
    s.end_tick = s.events.empty() ? 0 : s.events.back().tick;
    return s;
}

VoiceBank default_bank() {
    VoiceBank bank;
    init_bank(bank);
    return bank;
}

// The writes of one event after the set-up, from a fresh player.
struct Model {
    VoiceBank bank = default_bank();
    Player player;
    std::vector<RegisterWrite> writes;

    explicit Model(std::uint8_t mask = 0xFF) { player_start(player, bank, mask, 0, writes); }
    std::vector<RegisterWrite> play(const ScoreEvent& e) {
        writes.clear();
        player_event(player, e, 0, writes);
        return writes;
    }
    // The last value written to `address` in `w`, or -1.
    static int last(const std::vector<RegisterWrite>& w, int address) {
        int value = -1;
        for (const RegisterWrite& x : w) {
            if (x.address == address) value = x.value;
        }
        return value;
    }
};

// ---- the model, write by write ------------------------------------------

TEST(PreviewModel, VolumeOffsetInvertsTheToolsCurve) {
    // The table is the formula it states, and monotonic: 127 none, 0 silent.
    for (int c = 0; c < 128; ++c) {
        const int expected =
            c == 0 ? 127 : std::clamp(static_cast<int>(std::floor(20 * std::log10(127.0 / (c + 0.5)) / 0.75 + 0.5)), 0, 127);
        EXPECT_EQ(volume_offset(static_cast<std::uint8_t>(c)), expected) << "CC7 " << c;
        if (c > 0) {
            EXPECT_LE(volume_offset(static_cast<std::uint8_t>(c)), volume_offset(static_cast<std::uint8_t>(c - 1)));
        }
    }
    EXPECT_EQ(volume_offset(127), 0);
    // Every level the tool sends as 3 or more comes back within a step, and
    // the MDX volumes 11..15 (levels 88..120) exactly: 0.75 dB a step.
    for (int level = 0; level < 128; ++level) {
        const std::int32_t sent = volume_curve(level);
        if (sent < 3) continue;
        EXPECT_NEAR(volume_offset(static_cast<std::uint8_t>(sent)), 127 - level, 1) << "level " << level;
    }
    for (int v = 11; v <= 15; ++v) EXPECT_EQ(volume_offset(static_cast<std::uint8_t>(volume_curve(8 * v))), 127 - 8 * v);
    // The other form, FB 0x80 + x, is an attenuation of x steps: exact to 23 dB.
    for (int x = 0; x <= 31; ++x) EXPECT_EQ(volume_offset(static_cast<std::uint8_t>(volume_curve(127 - x))), x);
}

TEST(PreviewModel, KeyCodesAreEqualTemperamentAt4MHz) {
    // The documented note table: code n of octave o is o*12 + index semitones
    // above octave 0's C sharp, 440 Hz for 0x4A at 3.579545 MHz.
    const int index_of_code[16] = {0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1};
    for (int key = 15; key <= 110; ++key) {
        const KeyCode code = key_code(key, 0);
        const int index = index_of_code[code.kc & 15];
        ASSERT_GE(index, 0) << key;
        const double semitones = (code.kc >> 4) * 12 + index + (code.kf >> 2) / 64.0;
        const double hz = 440.0 * std::pow(2.0, (semitones - 56) / 12.0) * 4000000.0 / 3579545.0;
        const double cents = 1200 * std::log2(hz / (440.0 * std::pow(2.0, (key - 69) / 12.0)));
        EXPECT_NEAR(cents, 0.0, 1.0) << "key " << key;
        EXPECT_EQ(code.kf & 3, 0);
    }
    // Out of the eight octaves (at 4 MHz keys 15..110): held at the ends.
    EXPECT_EQ(key_code(0, 0).kc, 0x00);
    EXPECT_EQ(key_code(0, 0).kf, 0x00);
    EXPECT_EQ(key_code(127, 0).kc, 0x7E);
    EXPECT_EQ(key_code(127, 0).kf, 63 << 2);
}

TEST(PreviewModel, NoteOnWritesThePitchThenKeysTheVoicesSlots) {
    Model m;
    m.bank.slots[5].slot_mask = 0x28;  // M1 and M2 of the key-on register's order
    m.play(program(0, 2, 5));
    const auto on = m.play(note_on(0, 2, 69));
    ASSERT_GE(on.size(), 1u);
    const KeyCode code = key_code(69, 0);
    EXPECT_EQ(Model::last(on, 0x2A), code.kc);
    EXPECT_EQ(Model::last(on, 0x32), code.kf);
    EXPECT_EQ(on.back().address, 0x08);
    EXPECT_EQ(on.back().value, 0x28 | 2);
    // Another key's note off is not this note's end; its own is.
    EXPECT_TRUE(m.play(note_off(0, 2, 70)).empty());
    const auto off = m.play(note_off(0, 2, 69));
    ASSERT_EQ(off.size(), 1u);
    EXPECT_EQ(off[0].address, 0x08);
    EXPECT_EQ(off[0].value, 2);
    // Velocity 0 ends a note as well.
    m.play(note_on(0, 2, 60));
    auto zero = note_on(0, 2, 60);
    zero.b = 0;
    EXPECT_EQ(Model::last(m.play(zero), 0x08), 2);
}

TEST(PreviewModel, ANoteOnOverASoundingNoteGlidesWithoutAnAttack) {
    Model m;
    m.play(note_on(0, 0, 60));
    const auto legato = m.play(note_on(0, 0, 64));
    EXPECT_EQ(Model::last(legato, 0x08), -1);
    EXPECT_EQ(Model::last(legato, 0x28), key_code(64, 0).kc);
    // The old key's note off (the tool's order for a tie to another note) is ignored.
    EXPECT_TRUE(m.play(note_off(0, 0, 60)).empty());
    EXPECT_EQ(Model::last(m.play(note_off(0, 0, 64)), 0x08), 0);
}

TEST(PreviewModel, Cc7StepsAttenuateTheCarriersOnly) {
    // CON 4: C1 and C2 carry; M1 and M2 keep their TL.
    Model m;
    VoiceRecord& v = m.bank.slots[1];
    v.CON = 4;
    const std::uint8_t tl[4] = {20, 30, 10, 0};   // M1 M2 C1 C2
    for (int s = 0; s < 4; ++s) v.operators[static_cast<std::size_t>(s)].TL = tl[s];
    m.play(program(0, 3, 1));
    int last_c1 = -1;
    for (int value : {127, 100, 69, 34, 17, 8, 1, 0}) {
        m.play(cc(0, 3, 7, value));
        const int offset = volume_offset(static_cast<std::uint8_t>(value));
        EXPECT_EQ(m.player.shadow[0x60 + 0 * 8 + 3], 20) << value;
        EXPECT_EQ(m.player.shadow[0x60 + 1 * 8 + 3], 30) << value;
        EXPECT_EQ(m.player.shadow[0x60 + 2 * 8 + 3], std::min(127, 10 + offset)) << value;
        EXPECT_EQ(m.player.shadow[0x60 + 3 * 8 + 3], std::min(127, 0 + offset)) << value;
        EXPECT_GT(m.player.shadow[0x60 + 2 * 8 + 3], last_c1) << value;
        last_c1 = m.player.shadow[0x60 + 2 * 8 + 3];
        // 0 also takes the channel off both outputs.
        EXPECT_EQ(m.player.shadow[0x23] & 0xC0, value == 0 ? 0x00 : 0xC0) << value;
    }
    // A later program keeps the channel's volume.
    m.play(cc(0, 3, 7, 69));
    m.play(program(0, 3, 0));
    EXPECT_EQ(m.player.shadow[0x60 + 3 * 8 + 3], volume_offset(69));
}

TEST(PreviewModel, PanAndLfoControllers) {
    Model m;
    const struct { int value; int rl; } pans[] = {{0, 0x40}, {42, 0x40}, {64, 0xC0}, {84, 0xC0}, {85, 0x80}, {127, 0x80}};
    for (const auto& p : pans) {
        m.play(cc(0, 1, 10, p.value));
        EXPECT_EQ(m.player.shadow[0x21] & 0xC0, p.rl) << p.value;
    }
    // CC76: LFRQ twice the value (the tool halves the LFO command's speed);
    // CC13 and CC12: PMD and AMD through the one register.
    EXPECT_EQ(Model::last(m.play(cc(0, 5, 76, 80)), 0x18), 160);
    EXPECT_EQ(Model::last(m.play(cc(0, 5, 13, 16)), 0x19), 0x80 | 16);
    EXPECT_EQ(Model::last(m.play(cc(0, 5, 12, 32)), 0x19), 32);
    // The same depth again is written again: the register holds two.
    EXPECT_EQ(Model::last(m.play(cc(0, 5, 12, 32)), 0x19), 32);
}

TEST(PreviewModel, BendFollowsTheRangeRpnZeroSets) {
    Model m;
    m.play(note_on(0, 0, 60));
    const auto pitch = [&](std::uint32_t b) {
        m.play(bend(0, 0, b));
        const int kc = m.player.shadow[0x28];
        const int index_of_code[16] = {0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1};
        return ((kc >> 4) * 12 + index_of_code[kc & 15]) * 64 + (m.player.shadow[0x30] >> 2);
    };
    const int centre = pitch(0x2000);
    EXPECT_EQ(pitch(0x3FFF) - centre, 128 - 0);      // 2 semitones by default: 8191/8192 of 128 steps, rounded
    EXPECT_EQ(pitch(0x0000) - centre, -128);
    // RPN 0 = 32 semitones, as the tool's prologue sets it.
    m.play(cc(0, 0, 101, 0));
    m.play(cc(0, 0, 100, 0));
    m.play(cc(0, 0, 6, 32));
    EXPECT_EQ(pitch(0x2000 + 4096) - centre, 16 * 64);
    EXPECT_EQ(pitch(0x2000 - 8192) - centre, -32 * 64);
    EXPECT_EQ(pitch(0x2000 + 2) - centre, 1);   // the tool's detune of 1: 1/128 semitone, rounded
    // The fine part (CC38) in cents, at most 99; either part keeps the other.
    m.play(cc(0, 0, 6, 1));
    m.play(cc(0, 0, 38, 50));
    EXPECT_EQ(pitch(0x0000) - centre, -96);           // 150 cents
    m.play(cc(0, 0, 38, 120));
    EXPECT_EQ(pitch(0x0000) - centre, -127);          // 199 cents: 127.36 steps
    m.play(cc(0, 0, 38, 50));
    m.play(cc(0, 0, 6, 2));
    EXPECT_EQ(pitch(0x0000) - centre, -160);          // 250 cents
    m.play(cc(0, 0, 38, 0));
    m.play(cc(0, 0, 6, 32));
    // Data entry for another parameter changes nothing.
    m.play(cc(0, 0, 101, 0));
    m.play(cc(0, 0, 100, 1));
    m.play(cc(0, 0, 6, 2));
    EXPECT_EQ(pitch(0x2000 + 4096) - centre, 16 * 64);
}

TEST(PreviewModel, ProgramChangeLoadsEveryParameterOfTheVoice) {
    Model m;
    VoiceRecord& v = m.bank.slots[9];
    v.CON = 5;
    v.FL = 6;
    v.AMS = 2;
    v.PMS = 5;
    v.lfo_waveform = 3;
    v.noise_enable = 0x80;
    v.noise_freq = 0x1B;
    for (int s = 0; s < 4; ++s) {
        v.operators[static_cast<std::size_t>(s)] =
            OperatorParams{.TL = static_cast<std::uint8_t>(0x80 | (10 + s)), .D1L = static_cast<std::uint8_t>(s + 1),
                           .AR = static_cast<std::uint8_t>(20 + s), .D1R = static_cast<std::uint8_t>(5 + s),
                           .D2R = static_cast<std::uint8_t>(2 + s), .RR = static_cast<std::uint8_t>(7 + s),
                           .KS = static_cast<std::uint8_t>(s), .DT1 = static_cast<std::uint8_t>(s + 3),
                           .MUL = static_cast<std::uint8_t>(s * 3), .DT2 = static_cast<std::uint8_t>(3 - s),
                           .AMS_EN = static_cast<std::uint8_t>(s == 2 ? 0x80 : 0)};
    }
    m.play(program(0, 7, 9));
    const auto& r = m.player.shadow;
    EXPECT_EQ(r[0x27], 0xC0 | 6 << 3 | 5);
    EXPECT_EQ(r[0x3F], 5 << 4 | 2);
    EXPECT_EQ(r[0x1B], 3);
    EXPECT_EQ(r[0x0F], 0x80 | 0x1B);
    for (int s = 0; s < 4; ++s) {
        const int at = 8 * s + 7;
        EXPECT_EQ(r[0x40 + at], (s + 3) << 4 | (s * 3)) << s;
        EXPECT_EQ(r[0x60 + at], 10 + s) << s;    // bit 7 of the MDX byte is no part of TL; no attenuation at CC7 127
        EXPECT_EQ(r[0x80 + at], s << 6 | (20 + s)) << s;
        EXPECT_EQ(r[0xA0 + at], (s == 2 ? 0x80 : 0) | (5 + s)) << s;
        EXPECT_EQ(r[0xC0 + at], (3 - s) << 6 | (2 + s)) << s;
        EXPECT_EQ(r[0xE0 + at], (s + 1) << 4 | (7 + s)) << s;
    }
    // Noise belongs to the eighth channel: the same voice elsewhere leaves it.
    m.play(program(0, 7, 0));
    EXPECT_EQ(r[0x0F], 0x00);
    m.play(program(0, 6, 9));
    EXPECT_EQ(r[0x0F], 0x00);
}

TEST(PreviewModel, MutedChannelsAreNeverKeyed) {
    Model m(0x01);   // channel A alone
    EXPECT_EQ(Model::last(m.play(note_on(0, 0, 60)), 0x08), 0x40);
    EXPECT_EQ(Model::last(m.play(note_on(0, 1, 60)), 0x08), -1);
    // Channels 9..16 are not played at all.
    EXPECT_TRUE(m.play(note_on(0, 9, 60)).empty());
}

// ---- time ----------------------------------------------------------------

TEST(PreviewTime, TicksBecomeFramesThroughTheTempoMap) {
    Division d;  // 48 ticks per quarter
    TempoClock clock = tempo_clock(d, kNative);
    EXPECT_EQ(clock_frame(clock, 48), 31250u);   // 120 bpm until a tempo event
    clock_set_tempo(clock, 48, 688128);           // the tool's tempo 200
    EXPECT_EQ(clock_frame(clock, 48), 31250u);
    // 48 ticks of 688,128 us a quarter: 0.688128 s, 43,008 frames.
    EXPECT_EQ(clock_frame(clock, 96), 31250u + 43008u);
    // No drift over a long song: a million quarters at a tempo that is no
    // whole number of frames (1 us a quarter more).
    clock_set_tempo(clock, 96, 500001);
    EXPECT_EQ(clock_frame(clock, 96 + 48000000ull), 31250u + 43008u + 31250062500ull);
    // SMPTE 25 frames of 40 ticks: 1,000 ticks a second; tempo ignored.
    Division smpte{0, 1000, 1000000};
    TempoClock fixed = tempo_clock(smpte, kNative);
    clock_set_tempo(fixed, 0, 250000);
    EXPECT_EQ(clock_frame(fixed, 1000), 62500u);
    // Beyond any reach: never.
    EXPECT_EQ(clock_frame(clock, UINT64_MAX / 2), kNever);
}

// ---- files ---------------------------------------------------------------

std::vector<std::uint8_t> bytes_of(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

TEST(PreviewSmf, ReadsFormat0WithRunningStatusAtAnyDivision) {
    // Format 0, 480 ticks a quarter; running status across a note on and its
    // velocity-0 end; a meta event and a sysex between; a tempo.
    const auto file = bytes_of(
        "4D546864 00000006 0000 0001 01E0"
        "4D54726B 0000001F"
        "00 FF5103 07A120"          // tempo 500,000
        "00 C0 05"                  // program 5
        "00 90 3C 40"               // note on C4
        "83 60 3C 00"               // +480: running status, velocity 0
        "00 F0 02 7E F7"            // sysex
        "00 3E 40"                  // no running status after sysex: the track stops here
        "00 FF2F00");
    Score s;
    ASSERT_EQ(read_smf(file.data(), file.size(), s), nullptr);
    EXPECT_EQ(s.division.ticks_per_quarter, 480u);
    ASSERT_EQ(s.events.size(), 4u);
    EXPECT_EQ(s.events[0].kind, EventKind::tempo);
    EXPECT_EQ(s.events[0].value, 500000u);
    EXPECT_EQ(s.events[1].kind, EventKind::program_change);
    EXPECT_EQ(s.events[1].a, 5);
    EXPECT_EQ(s.events[3].kind, EventKind::note_on);
    EXPECT_EQ(s.events[3].tick, 480u);
    EXPECT_EQ(s.events[3].b, 0);
    EXPECT_EQ(s.end_tick, 480u);
}

// A track chunk around the hex of its events, its length counted.
std::string track_hex(const std::string& events) {
    std::size_t digits = 0;
    for (char c : events) digits += std::isxdigit(static_cast<unsigned char>(c)) ? 1 : 0;
    char length[9];
    std::snprintf(length, sizeof length, "%08zX", digits / 2);
    return "4D54726B" + std::string(length) + events;
}

// What DAWs write around the notes: a GM reset at the start of every track,
// meta events of every kind, an escape (F7) packet. Each is stepped over
// and the notes after it are all read.
TEST(PreviewSmf, StepsOverSysexEscapesAndEveryMetaEvent) {
    const std::string gm_reset = "00 F0 05 7E 7F 09 01 F7";
    const std::string file_hex =
        "4D546864 00000006 0001 0002 0030" +
        track_hex(gm_reset +
                  "00 FF00 02 0001"          // sequence number
                  "00 FF01 04 74657874"      // text
                  "00 FF02 01 43"            // copyright
                  "00 FF03 05 4B454C504F"    // track name
                  "00 FF04 01 49"            // instrument name
                  "00 FF05 01 4C"            // lyric
                  "00 FF06 01 4D"            // marker
                  "00 FF07 01 43"            // cue point
                  "00 FF20 01 00"            // channel prefix
                  "00 FF21 01 00"            // port
                  "00 FF54 05 6000000000"    // SMPTE offset
                  "00 FF58 04 04021808"      // time signature
                  "00 FF59 02 0000"          // key signature
                  "00 FF51 02 0001"          // a tempo of the wrong length: not a tempo
                  "00 FF7F 03 00 00 41"      // sequencer specific
                  "00 F7 02 F3 01"           // escape: any bytes
                  "00 C0 05"
                  "00 90 3C 40"
                  "30 80 3C 00"
                  "00 FF2F00") +
        track_hex(gm_reset + "00 F7 01 F8" "18 91 40 50" "18 81 40 00" "00 FF2F00");
    const auto file = bytes_of(file_hex);
    Score s;
    ASSERT_EQ(read_smf(file.data(), file.size(), s), nullptr);
    struct Want { std::uint64_t tick; EventKind kind; int channel; int a; };
    const Want want[] = {
        {0, EventKind::program_change, 0, 5},
        {0, EventKind::note_on, 0, 0x3C},
        {24, EventKind::note_on, 1, 0x40},
        {48, EventKind::note_off, 0, 0x3C},
        {48, EventKind::note_off, 1, 0x40},
    };
    ASSERT_EQ(s.events.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.events[i].tick, want[i].tick);
        EXPECT_EQ(s.events[i].kind, want[i].kind);
        EXPECT_EQ(s.events[i].channel, want[i].channel);
        EXPECT_EQ(s.events[i].a, want[i].a);
    }
    EXPECT_EQ(s.end_tick, 48u);
}

TEST(PreviewSmf, TempoInAnyTrackActsOnAllAndEventsMergeInTime) {
    const auto file = bytes_of(
        "4D546864 00000006 0001 0002 0030"
        "4D54726B 0000000C 00 903C40 30 803C00 00FF2F00"
        "4D54726B 00000010 18 FF5103 0F4240 18 E0 0040 00FF2F00");
    Score s;
    ASSERT_EQ(read_smf(file.data(), file.size(), s), nullptr);
    ASSERT_EQ(s.events.size(), 4u);
    EXPECT_EQ(s.events[0].kind, EventKind::note_on);
    EXPECT_EQ(s.events[1].kind, EventKind::tempo);
    EXPECT_EQ(s.events[1].tick, 24u);
    EXPECT_EQ(s.events[2].kind, EventKind::note_off);   // tick 48, track 0 before track 1
    EXPECT_EQ(s.events[3].kind, EventKind::pitch_bend);
    EXPECT_EQ(s.events[3].value, 0x2000u);
    // Half a quarter at 120 bpm, half at 60: 0.75 s.
    EXPECT_EQ(score_end_frame(s, kNative), 46875u);
}

TEST(PreviewSmf, SaysWhyAFileIsNotOne) {
    const struct { std::string hex; const char* reason; } cases[] = {
        {"", "no MThd header at its start"},
        {"52494646 00000000 57415645 0000", "no MThd header at its start"},
        {"4D546864 00000010 0001 0001 0030", "its MThd header is cut short"},
        {"4D546864 00000006 0002 0001 0030", "not of format 0 or 1"},
        {"4D546864 00000006 0001 0001 0000", "its division is 0 ticks per quarter note"},
        {"4D546864 00000006 0001 0001 E628", "its SMPTE division is not one"},
        {"4D546864 00000006 0001 0001 E700", "its SMPTE division is not one"},
        {"4D546864 00000006 0001 0001 0030 58595A57 00000000", "no MTrk track chunk"},
    };
    for (const auto& c : cases) {
        const auto file = bytes_of(c.hex);
        Score s;
        const char* reason = read_smf(file.data(), file.size(), s);
        ASSERT_NE(reason, nullptr) << c.hex;
        EXPECT_STREQ(reason, c.reason) << c.hex;
    }
}

TEST(PreviewBank, ReadsBackWhatTheToolWrites) {
    std::vector<std::uint8_t> song;
    std::string error;
    ASSERT_TRUE(mdxasm::assemble(kTwoVoices, song, error)) << error;
    Conversion conversion;
    ASSERT_TRUE(prepare_conversion(conversion));
    ByteOutput bank_file;
    ASSERT_EQ(convert_song(conversion, song.data(), song.size(), bank_file), ScanResult::found);
    ASSERT_EQ(bank_file.pending.size(), kFxbSize);
    VoiceBank read;
    init_bank(read);
    ASSERT_TRUE(read_fxb(bank_file.pending.data(), bank_file.pending.size(), read));
    for (int slot = 0; slot < kBankSlots; ++slot) {
        std::uint8_t want[kBankParams], got[kBankParams];
        bank_params(conversion.bank, slot, want);
        bank_params(read, slot, got);
        EXPECT_EQ(std::memcmp(want, got, kBankParams), 0) << "slot " << slot;
        EXPECT_STREQ(read.slots[static_cast<std::size_t>(slot)].name.data(),
                     conversion.bank.slots[static_cast<std::size_t>(slot)].name.data());
    }
    // Not a bank: another size, magic, plug-in or program count.
    const struct { std::size_t at; std::uint8_t byte; } damage[] = {{0, 'X'}, {8, 'X'}, {19, 'Q'}, {27, 0x7F}, {159, 0}};
    for (const auto& d : damage) {
        std::vector<std::uint8_t> bad(bank_file.pending.begin(), bank_file.pending.end());
        bad[d.at] = d.byte;
        VoiceBank untouched;
        EXPECT_FALSE(read_fxb(bad.data(), bad.size(), untouched)) << d.at;
    }
    EXPECT_FALSE(read_fxb(bank_file.pending.data(), kFxbSize - 1, read));
}

// The song's own events are the events of the MIDI file the tool writes for
// it, tick for tick: the two ways into the player meet.
TEST(PreviewSong, TheSongsScoreIsItsMidiFilesScore) {
    const std::string songs[] = {kSimple, kTwoVoices, kNoVoices,
                                 "track\n t 200 @1 v 12 pan 1 [ 3 n c4 12 tie n e4 12 / r 6 ] porta 300 n g4 24\n"
                                 "track\n t 180 detune -40 n a3 48 noise 0x9f\ntrack\n v 0x85 pan 2 n c5 6 n d5 6\n"};
    for (const std::string& text : songs) {
        std::vector<std::uint8_t> song;
        std::string error;
        ASSERT_TRUE(mdxasm::assemble(text, song, error)) << error;
        Conversion tool;
        ASSERT_TRUE(prepare_conversion(tool));
        tool.options.midi_output = true;
        ByteOutput bank;
        ASSERT_EQ(convert_song(tool, song.data(), song.size(), bank), ScanResult::found);
        Score from_midi;
        ASSERT_EQ(read_smf(tool.out.pending.data(), tool.out.pending.size(), from_midi), nullptr);

        Conversion run;
        ASSERT_TRUE(prepare_conversion(run));
        Score direct;
        ASSERT_EQ(song_score(run, song.data(), song.size(), 600, direct), ScanResult::found);
        ASSERT_EQ(direct.events.size(), from_midi.events.size()) << text;
        for (std::size_t i = 0; i < direct.events.size(); ++i) {
            const ScoreEvent& x = direct.events[i];
            const ScoreEvent& y = from_midi.events[i];
            EXPECT_TRUE(x.tick == y.tick && x.kind == y.kind && x.a == y.a && x.b == y.b && x.value == y.value &&
                        (x.kind == EventKind::tempo || x.channel == y.channel))
                << text << " event " << i;
        }
        EXPECT_EQ(direct.end_tick, from_midi.end_tick) << text;
        EXPECT_EQ(std::string(run.log.text.pending.begin(), run.log.text.pending.end()),
                  std::string(tool.log.text.pending.begin(), tool.log.text.pending.end()));
    }
}

// ---- the resampler ---------------------------------------------------------

std::vector<std::int16_t> resample_tone(std::uint32_t rate, double hz, std::size_t frames, double amplitude = 20000) {
    std::vector<std::int16_t> in(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const auto v = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * kPi * hz * static_cast<double>(i) / kNative)));
        in[2 * i] = v;
        in[2 * i + 1] = static_cast<std::int16_t>(-v);
    }
    Resampler r;
    EXPECT_TRUE(resampler_start(r, kNative, rate));
    std::vector<std::int16_t> out;
    // In uneven blocks, as the renderer hands them over.
    for (std::size_t at = 0; at < frames;) {
        const std::size_t n = std::min<std::size_t>(frames - at, 1 + (at * 7919) % 3000);
        resampler_push(r, in.data() + 2 * at, n, out);
        at += n;
    }
    resampler_finish(r, out);
    EXPECT_EQ(out.size(), 2 * (frames * rate / kNative));
    return out;
}

TEST(PreviewResampler, ASinesImagesAreAtLeast60dBDown) {
    // For each rate and a spread of tones (up to the passband's edge, and
    // above the output's Nyquist frequency, whose aliases must vanish): the
    // tone at unit gain, and nothing else in the output's band within 60 dB
    // of a full tone.
    struct Case { std::uint32_t rate; double hz; bool passes; };
    const Case cases[] = {
        {48000, 1000, true}, {48000, 9000, true}, {48000, 17500, true}, {48000, 24500, false}, {48000, 27000, false},
        {48000, 30000, false}, {44100, 1000, true}, {44100, 15500, true}, {44100, 22500, false},
        {44100, 25000, false}, {44100, 29000, false},
    };
    constexpr std::size_t kFft = 16384;
    // A full tone's peak bin, from an ideal sine at the output rate.
    const auto reference = [&](std::uint32_t rate) {
        std::vector<double> ideal(kFft);
        for (std::size_t i = 0; i < kFft; ++i) ideal[i] = 20000 * std::sin(2 * kPi * 1000.5 * static_cast<double>(i) / rate);
        const auto p = power_spectrum(ideal, kFft, Window::blackman_harris);
        return *std::max_element(p.begin(), p.end());
    };
    for (const Case& c : cases) {
        const auto out = resample_tone(c.rate, c.hz, kFft * kNative / c.rate + 8000);
        std::vector<double> left;
        // Away from the start, where the signal begins.
        for (std::size_t i = 2 * 2000; i < out.size(); i += 2) left.push_back(out[i]);
        const auto p = power_spectrum(left, kFft, Window::blackman_harris);
        const double full = reference(c.rate);
        const double bin_hz = static_cast<double>(c.rate) / kFft;
        const auto tone_bin = static_cast<std::size_t>(c.hz / bin_hz + 0.5);
        if (c.passes) {
            std::vector<double> ideal(kFft);
            for (std::size_t i = 0; i < kFft; ++i) ideal[i] = 20000 * std::sin(2 * kPi * c.hz * static_cast<double>(i) / c.rate);
            left.resize(kFft);
            const double gain = tone_power(left, c.rate, c.hz) / tone_power(ideal, c.rate, c.hz);
            EXPECT_NEAR(10 * std::log10(gain), 0.0, 0.05) << c.rate << " " << c.hz;
        }
        double worst = 0;
        std::size_t worst_bin = 0;
        for (std::size_t k = 4; k < p.size(); ++k) {
            if (c.passes && k + 6 > tone_bin && k < tone_bin + 6) continue;
            if (p[k] > worst) {
                worst = p[k];
                worst_bin = k;
            }
        }
        EXPECT_LT(10 * std::log10(worst / full), -60.0)
            << c.rate << " Hz output, tone " << c.hz << " Hz: " << static_cast<double>(worst_bin) * bin_hz << " Hz";
    }
}

// FNV-1a over samples: a pin of exact output.
std::uint64_t fnv1a(const std::vector<std::int16_t>& samples) {
    std::uint64_t h = 14695981039346656037ull;
    for (std::int16_t v : samples) {
        for (int shift : {0, 8}) {
            h ^= static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> shift);
            h *= 1099511628211ull;
        }
    }
    return h;
}

// The resampler's exact output on noise at full scale (its rounding, its
// taps' normalisation and its clipping all show): the preview's WAVs, the
// page's and the plug-in's sound are these bytes. A change here is a change
// of every render; re-pin only on purpose.
TEST(PreviewResampler, OutputOfNoiseIsPinned) {
    std::vector<std::int16_t> in(2 * 6000);
    std::uint32_t seed = 12345;
    for (std::int16_t& v : in) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<std::int16_t>(seed >> 16);
    }
    const struct { std::uint32_t rate; std::uint64_t hash; } cases[] = {
        {48000, 16599369543605209115ull},
        {44100, 4190654037578213764ull},
    };
    for (const auto& c : cases) {
        Resampler r;
        ASSERT_TRUE(resampler_start(r, kNative, c.rate));
        std::vector<std::int16_t> out;
        resampler_push(r, in.data(), 2500, out);
        resampler_push(r, in.data() + 2 * 2500, 3500, out);
        resampler_finish(r, out);
        EXPECT_EQ(fnv1a(out), c.hash) << c.rate;
    }
}

TEST(PreviewResampler, DcPassesUnchangedAndFullScaleStaysInRange) {
    for (std::uint32_t rate : {48000u, 44100u}) {
        std::vector<std::int16_t> in(2 * 10000);
        for (std::size_t i = 0; i < 10000; ++i) {
            in[2 * i] = 12345;
            in[2 * i + 1] = static_cast<std::int16_t>(i % 2 == 0 ? 32767 : -32768);
        }
        Resampler r;
        ASSERT_TRUE(resampler_start(r, kNative, rate));
        std::vector<std::int16_t> out;
        resampler_push(r, in.data(), 10000, out);
        resampler_finish(r, out);
        for (std::size_t i = 200; i + 400 < out.size(); i += 2) ASSERT_EQ(out[i], 12345) << rate << " at " << i;
    }
    Resampler r;
    EXPECT_FALSE(resampler_start(r, kNative, 96000));
    EXPECT_FALSE(resampler_start(r, 55930, 48000));
}

// ---- renders ---------------------------------------------------------------

// Left and right of a render as doubles, from `from` to `to` seconds.
struct Stereo {
    std::vector<double> left, right;
};
Stereo part(const Rendering& r, double from, double to) {
    Stereo s;
    const auto a = static_cast<std::size_t>(from * r.rate);
    const auto b = std::min(static_cast<std::size_t>(to * r.rate), r.samples.size() / 2);
    for (std::size_t i = a; i < b; ++i) {
        s.left.push_back(r.samples[2 * i]);
        s.right.push_back(r.samples[2 * i + 1]);
    }
    return s;
}

Rendering render(const Score& score, const VoiceBank& bank, std::uint8_t mask = 0xFF) {
    RenderOptions options;
    options.channel_mask = mask;
    Rendering r;
    EXPECT_TRUE(render_score(score, bank, options, r));
    return r;
}

TEST(PreviewRender, Cc7StepsAreMonotonicAndZeroIsSilent) {
    // One held note, CC7 stepping down every half second (48 ticks at 120 bpm = 0.5 s).
    std::vector<ScoreEvent> events = {note_on(0, 0, 69)};
    const int steps[] = {127, 100, 69, 34, 8, 0};
    for (int i = 0; i < 6; ++i) events.push_back(cc(static_cast<std::uint64_t>(48 * i), 0, 7, steps[i]));
    events.push_back(note_off(48 * 6, 0, 69));
    const Rendering r = render(score_of(events), default_bank());
    double last = 1e9;
    for (int i = 0; i < 6; ++i) {
        const double level = rms(part(r, 0.5 * i + 0.1, 0.5 * i + 0.45).left);
        EXPECT_LT(level, last) << "CC7 " << steps[i];
        if (i > 0 && steps[i] > 0) {  // against the first step
            // The attenuation the table gives, within half a dB.
            const double db = 20 * std::log10(level / rms(part(r, 0.1, 0.45).left));
            EXPECT_NEAR(db, -0.75 * volume_offset(static_cast<std::uint8_t>(steps[i])), 0.5) << "CC7 " << steps[i];
        }
        last = level;
    }
    EXPECT_EQ(rms(part(r, 2.6, 2.95).left), 0.0);
}

TEST(PreviewRender, PanToOneSideLeavesTheOtherSilent) {
    for (int value : {0, 127}) {
        const Rendering r = render(score_of({cc(0, 0, 10, value), note_on(0, 0, 60), note_off(96, 0, 60)}), default_bank());
        const Stereo s = part(r, 0.1, 0.9);
        const double heard = rms(value == 0 ? s.left : s.right);
        const double other = rms(value == 0 ? s.right : s.left);
        EXPECT_GT(heard, 1000) << value;
        EXPECT_EQ(other, 0.0) << value;
    }
}

// Frequency of the strongest partial between `low` and `high`, to 0.5 Hz.
double peak_hz(const std::vector<double>& x, double rate, double low, double high) {
    double best = 0, best_hz = low;
    for (double f = low; f <= high; f += 0.5) {
        const double p = tone_power(x, rate, f);
        if (p > best) {
            best = p;
            best_hz = f;
        }
    }
    return best_hz;
}

TEST(PreviewRender, BendRangeAndPitch) {
    // The default voice is a pure sine (C2 alone, MUL 1). RPN 0 = 32
    // semitones, then the bend a quarter of the way up: 8 semitones.
    const Rendering r = render(score_of({cc(0, 0, 101, 0), cc(0, 0, 100, 0), cc(0, 0, 6, 32), note_on(1, 0, 57),
                                         bend(48, 0, 0x2000 + 2048), note_off(96, 0, 57)}),
                               default_bank());
    const double before = peak_hz(part(r, 0.1, 0.45).left, r.rate, 200, 240);
    const double after = peak_hz(part(r, 0.6, 0.95).left, r.rate, 330, 370);
    EXPECT_NEAR(1200 * std::log2(before / 220.0), 0, 5);
    EXPECT_NEAR(1200 * std::log2(after / (220.0 * std::pow(2.0, 8 / 12.0))), 0, 5);
}

TEST(PreviewRender, ProgramChangeSwitchesTheTimbre) {
    // Slot 0: a sine; slot 1: the same note with C2 at MUL 3 and M1 feeding
    // it hard. The second's energy lies in its upper partials.
    VoiceBank bank = default_bank();
    VoiceRecord& v = bank.slots[1];
    v.CON = 0;
    v.FL = 5;
    v.slot_mask = 0x78;
    v.operators[0].TL = 20;
    v.operators[1].TL = 127;
    v.operators[2].TL = 127;
    v.operators[3].MUL = 3;
    const Rendering r = render(
        score_of({note_on(0, 0, 57), note_off(48, 0, 57), program(48, 0, 1), note_on(49, 0, 57), note_off(96, 0, 57)}),
        bank);
    const auto a = part(r, 0.1, 0.45).left;
    const auto b = part(r, 0.6, 0.95).left;
    const auto ratio = [](const std::vector<double>& x, double rate) {
        return tone_power(x, rate, 660) / (tone_power(x, rate, 220) + 1);
    };
    EXPECT_LT(ratio(a, r.rate), 0.001);
    EXPECT_GT(ratio(b, r.rate), 1.0);
}

TEST(PreviewRender, EndsAfterTheFileAndAtTheCap) {
    // A release-less voice ends almost at once after the file's last tick.
    const Rendering r = render(score_of({note_on(0, 0, 60), note_off(48, 0, 60)}), default_bank());
    const double seconds = static_cast<double>(r.samples.size() / 2) / r.rate;
    EXPECT_GE(seconds, 0.5);
    EXPECT_LE(seconds, 0.5 + kReleaseSeconds);
    EXPECT_FALSE(r.cut);
    // A file longer than the cap ends exactly there.
    Score long_one = score_of({note_on(0, 0, 60), note_off(48 * 2 * 10, 0, 60)});   // 10 s
    RenderOptions options;
    options.max_seconds = 3;
    options.rate = 44100;
    Rendering capped;
    ASSERT_TRUE(render_score(long_one, default_bank(), options, capped));
    EXPECT_TRUE(capped.cut);
    EXPECT_EQ(capped.samples.size(), 2u * 3 * 44100);
    options.max_seconds = 0;
    EXPECT_FALSE(render_score(long_one, default_bank(), options, capped));
}

TEST(PreviewWav, HeaderOfA16BitStereoFile) {
    const std::vector<std::int16_t> samples = {1, -1, 256, -32768};
    const auto file = wav_file(samples, 44100);
    ASSERT_EQ(file.size(), 44u + 8u);
    const std::uint8_t head[44] = {'R', 'I', 'F', 'F', 44, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                   16,  0,   0,   0,   1,  0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0,
                                   4,   0,   16,  0,   'd', 'a', 't', 'a', 8, 0, 0, 0};
    EXPECT_EQ(std::memcmp(file.data(), head, 44), 0);
    const std::uint8_t data[8] = {1, 0, 0xFF, 0xFF, 0, 1, 0, 0x80};
    EXPECT_EQ(std::memcmp(file.data() + 44, data, 8), 0);
}

}  // namespace
}  // namespace kelpo::test

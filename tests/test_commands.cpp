// Control commands: tempo, voice, volume, pan, detune, repeats, LFO, noise.
#include <gtest/gtest.h>

#include <cmath>

#include "interpret/commands.h"
#include "support.h"

namespace kelpo::test {
namespace {

struct EventCase {
    const char* name;
    const char* commands;
    const char* events;
};

class CommandEvents : public ::testing::TestWithParam<EventCase> {};

TEST_P(CommandEvents, WritesTheseBytes) {
    Stream stream(GetParam().commands);
    EXPECT_EQ(stream.run(), canon(GetParam().events));
}

const EventCase kCommandCases[] = {
    // Tempo: (256 - T) x 12,288 microseconds per quarter note.
    {"tempo_0", "FF 00", "00 FF 51 03 30 00 00"},
    {"tempo_200", "FF C8", "00 FF 51 03 0A 80 00"},
    {"tempo_255", "FF FF", "00 FF 51 03 00 30 00"},
    // Volume: operands 0..15, 0x80..0xFF, and 16..127 keeping the level.
    {"volume_0_to_8_silent", "FB 00 FB 08", "00 B0 07 00, 00 B0 07 00"},
    {"volume_15", "FB 0F", "00 B0 07 45"},
    {"volume_0x80_full", "FB 80", "00 B0 07 7F"},
    {"volume_0x80_after_silence_is_full", "FB 00 FB 80", "00 B0 07 00, 00 B0 07 7F"},
    {"volume_127_keeps_the_level", "FB 80 FB 7F", "00 B0 07 7F, 00 B0 07 7F"},
    {"volume_16_reapplies_the_curve", "FB 81 FB 10", "00 B0 07 74, 00 B0 07 31"},
    {"volume_16_after_full_stays_full", "FB 80 FB 10", "00 B0 07 7F, 00 B0 07 7F"},
    {"volume_16_first_uses_the_default_127", "FB 10", "00 B0 07 7F"},
    // Pan: controller 10, then the volume again, halved at the sides.
    {"pan_left_halves_the_volume", "FB 8F FC 01", "00 B0 07 22, 00 B0 0A 00, 00 B0 07 11"},
    {"pan_right", "FB 8F FC 02", "00 B0 07 22, 00 B0 0A 7F, 00 B0 07 11"},
    {"pan_centre_again_restores_it", "FB 8F FC 01 FC 03", "00 B0 07 22, 00 B0 0A 00, 00 B0 07 11, 00 B0 0A 40, 00 B0 07 22"},
    {"pan_0_and_5_are_centre", "FC 00 FC 05", "00 B0 0A 40, 00 B0 07 7F, 00 B0 0A 40, 00 B0 07 7F"},
    {"volume_after_pan_is_halved", "FC 02 FB 80", "00 B0 0A 7F, 00 B0 07 3F, 00 B0 07 3F"},
    // Detune: twice the operand, centre 0x2000, wrapping modulo 16,384.
    {"detune_0", "F3 00 00", "00 E0 00 40"},
    {"detune_1", "F3 00 01", "00 E0 02 40"},
    {"detune_64", "F3 00 40", "00 E0 00 41"},
    {"detune_minus_64", "F3 FF C0", "00 E0 00 3F"},
    {"detune_minus_1", "F3 FF FF", "00 E0 7E 3F"},
    {"detune_0FFF", "F3 0F FF", "00 E0 7E 7F"},
    {"detune_1000_wraps", "F3 10 00", "00 E0 00 00"},
    {"detune_F000_wraps", "F3 F0 00", "00 E0 00 00"},
    // Voice change: program = voice & 0x7F, then one tick pending.
    {"voice_change", "FD 85 FB 80", "00 C0 05, 01 B0 07 7F"},
    // LFO, 5-byte form: controllers 76, 13 and 12 from the middle bytes.
    {"lfo_controllers", "EA 02 A0 10 20 00", "00 B0 4C 50, 00 B0 0D 10, 00 B0 0C 20"},
    {"lfo_depths_are_masked", "EA 03 FF FF FF 00", "00 B0 4C 7F, 00 B0 0D 7F, 00 B0 0C 7F"},
    {"lfo_80_does_nothing", "EA 80 EA 81", ""},
    {"lfo_82_is_the_long_form", "EA 82 A0 10 20 00", "00 B0 4C 50, 00 B0 0D 10, 00 B0 0C 20"},
};

INSTANTIATE_TEST_SUITE_P(Table, CommandEvents, ::testing::ValuesIn(kCommandCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Commands, CarryTheirChannel) {
    EXPECT_EQ(Stream("FB 80 FD 01 F3 00 00", 5).run(), canon("00 B5 07 7F, 00 C5 01, 01 E5 00 40"));
}

TEST(Commands, VoiceChangeIsReportedWithTheSlot) {
    Stream stream("FD 85 FD 1F");
    stream.run();
    EXPECT_EQ(text(stream.log), "Voice @5\nVoice @1f\n");
    EXPECT_EQ(stream.state.carried.current_voice, 0x1F);
    EXPECT_TRUE(stream.state.channel.after_voice_change);
    EXPECT_EQ(stream.state.channel.pending, 1u);
}

TEST(Volume, CurveMatchesTheTableOfLevels) {
    // Operands 0..15 are levels v x 8.
    const int levels[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 17, 34, 69};
    for (int v = 0; v < 16; ++v) EXPECT_EQ(volume_curve(v * 8), levels[v]) << "v=" << v;
    // Operands 0x80..0xFF are levels 255 - v.
    const std::pair<int, int> high[] = {{0x80, 127}, {0x81, 116}, {0x82, 106}, {0x84, 89}, {0x88, 63},
                                        {0x90, 31}, {0x98, 15}, {0xA0, 8}, {0xB0, 2}, {0xB8, 1}, {0xB9, 0}, {0xFF, 0}};
    for (auto [v, level] : high) EXPECT_EQ(volume_curve(255 - v), level) << "v=" << v;
    // Every level, against the formula the table was worked out from.
    for (int level = 0; level <= 127; ++level) {
        EXPECT_EQ(volume_curve(level), static_cast<int>(127 * std::pow(10.0, -0.0375 * (127 - level))))
            << "level " << level;
    }
}

TEST(Volume, NoLevelLiesCloseEnoughToAnIntegerToDependOnRounding) {
    // The curve is truncated: a value a hair below an integer would make the
    // result depend on the last bit of pow. None is closer than 1e-6.
    for (int level = 0; level < 127; ++level) {
        double value = 127 * std::pow(10.0, -0.0375 * (127 - level));
        double distance = value - std::floor(value);
        if (value >= 1) {
            EXPECT_GT(std::min(distance, 1 - distance), 1e-6) << "level " << level;
        }
    }
}

TEST(Lfo, WritesWaveformAndNonZeroSensitivitiesIntoTheCurrentVoice) {
    Stream stream("FD 09 EA 06 00 00 00 52");
    stream.run();
    const VoiceRecord& voice = stream.bank.slots[9];
    EXPECT_EQ(voice.lfo_waveform, 2);
    EXPECT_EQ(voice.AMS, 2);
    EXPECT_EQ(voice.PMS, 5);
    // A later zero sensitivity leaves the values as they are.
    stream.load("EA 01 00 00 00 00");
    stream.run();
    EXPECT_EQ(voice.lfo_waveform, 1);
    EXPECT_EQ(voice.AMS, 2);
    EXPECT_EQ(voice.PMS, 5);
}

// The sensitivities byte of a later LFO command, after one that set AMS 2
// and PMS 5: bits 0-1 are AMS and bits 4-6 PMS, each written only when not 0.
struct SensitivityCase {
    const char* name;
    const char* pa;
    int ams;
    int pms;
};

class LfoSensitivities : public ::testing::TestWithParam<SensitivityCase> {};

TEST_P(LfoSensitivities, TakeTheirBitsOnlyWhenNotZero) {
    Stream stream(std::string("FD 09 EA 00 00 00 00 52 EA 00 00 00 00 ") + GetParam().pa);
    stream.run();
    EXPECT_EQ(stream.bank.slots[9].AMS, GetParam().ams);
    EXPECT_EQ(stream.bank.slots[9].PMS, GetParam().pms);
}

const SensitivityCase kSensitivityCases[] = {
    {"zero_keeps_both", "00", 2, 5},
    {"bit_7_is_no_pms", "80", 2, 5},
    {"bits_2_3_are_no_ams", "0C", 2, 5},
    {"all_bits", "FF", 3, 7},
    {"pms_without_bit_7", "D1", 1, 5},
    {"pms_only", "70", 2, 7},
    // AMS with PMS 0: the earlier PMS stays.
    {"ams_only_keeps_pms", "03", 3, 5},
};

INSTANTIATE_TEST_SUITE_P(Table, LfoSensitivities, ::testing::ValuesIn(kSensitivityCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Lfo, ShortFormChangesNothing) {
    Stream stream("FD 09 EA 80 EA 81");
    stream.run();
    EXPECT_EQ(stream.bank.slots[9].lfo_waveform, 0);
}

TEST(Noise, OnlyTrackSevenWritesTheBank) {
    Stream other("FD 04 ED 9F", 6);
    other.run();
    EXPECT_EQ(other.bank.slots[4].noise_enable, 0x00);
    EXPECT_EQ(other.bank.slots[4].noise_freq, 0);
    Stream seventh("FD 04 ED 9F", 7);
    seventh.run();
    EXPECT_EQ(seventh.bank.slots[4].noise_enable, 0x80);
    EXPECT_EQ(seventh.bank.slots[4].noise_freq, 31);
}

// ED n on track 7: bit 7 switches noise on, bits 0-6 are its frequency.
struct NoiseCase {
    const char* operand;
    int enable;
    int freq;
};

class NoiseOperand : public ::testing::TestWithParam<NoiseCase> {};

TEST_P(NoiseOperand, SplitsIntoEnableAndFrequency) {
    Stream stream(std::string("FD 04 ED ") + GetParam().operand, 7);
    stream.run();
    EXPECT_EQ(stream.bank.slots[4].noise_enable, GetParam().enable);
    EXPECT_EQ(stream.bank.slots[4].noise_freq, GetParam().freq);
}

INSTANTIATE_TEST_SUITE_P(Table, NoiseOperand,
                         ::testing::Values(NoiseCase{"9F", 0x80, 31}, NoiseCase{"FF", 0x80, 127},
                                           NoiseCase{"C0", 0x80, 64}, NoiseCase{"7F", 0x00, 127},
                                           NoiseCase{"40", 0x00, 64}));

TEST(Noise, BeforeAnyVoiceChangeWritesSlotZero) {
    Stream stream("ED 85", 7);
    stream.run();
    EXPECT_EQ(stream.bank.slots[0].noise_enable, 0x80);
    EXPECT_EQ(stream.bank.slots[0].noise_freq, 5);
}

// Repeats: each case is a stream of notes and repeat commands; the result is
// the sequence of note keys played.
struct RepeatCase {
    const char* name;
    const char* commands;
    const char* keys;   // note-on keys in order
};

class Repeats : public ::testing::TestWithParam<RepeatCase> {};

std::string played_keys(const std::vector<std::uint8_t>& events) {
    std::string keys;
    for (std::size_t i = 0; i + 3 < events.size(); ++i) {
        if (events[i] == 0x90 && events[i + 2] == 0x40 && (i == 0 || events[i - 1] < 0x80)) {
            char key[4];
            std::snprintf(key, sizeof key, keys.empty() ? "%02X" : " %02X", events[i + 1]);
            keys += key;
        }
    }
    return keys;
}

TEST_P(Repeats, PlayTheBodyAsOftenAsCounted) {
    Stream stream(GetParam().commands);
    stream.run();
    EXPECT_EQ(played_keys(stream.events()), GetParam().keys);
}

// 80 is key 03, 81 key 04, 82 key 05; a note with its duration is 2 bytes.
const RepeatCase kRepeatCases[] = {
    {"twice", "F6 02 00 80 00 F5 FF FB 81 00", "03 03 04"},
    {"once", "F6 01 00 80 00 F5 FF FB 81 00", "03 04"},
    {"count_0_plays_once", "F6 00 00 80 00 F5 FF FB 81 00", "03 04"},
    // Body 80 00, escape, 81 00: the last pass leaves at the escape.
    {"escape_on_the_last_pass", "F6 03 00 80 00 F4 00 03 81 00 F5 FF F6 82 00", "03 04 03 04 03 05"},
    {"escape_on_a_single_pass", "F6 01 00 80 00 F4 00 03 81 00 F5 FF F6 82 00", "03 05"},
    // A count of 0 never holds 1: the escape is not taken, the body plays once.
    {"escape_with_count_0_is_not_taken", "F6 00 00 80 00 F4 00 03 81 00 F5 FF F6 82 00", "03 04 05"},
    {"nested", "F6 02 00 80 00 F6 02 00 81 00 F5 FF FB F5 FF F3 82 00", "03 04 04 03 04 04 05"},
    {"end_with_nothing_open_is_stepped_over", "F5 FF FD 80 00", "03"},
    {"escape_with_nothing_open_is_stepped_over", "F4 00 10 80 00", "03"},
};

INSTANTIATE_TEST_SUITE_P(Table, Repeats, ::testing::ValuesIn(kRepeatCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Repeats, EighthNestedStartIsSteppedOver) {
    // Eight starts, one body, eight ends: the eighth start is ignored, so its
    // end closes the seventh repeat, and the stream still ends.
    std::string commands;
    for (int i = 0; i < 8; ++i) commands += "F6 02 00 ";
    commands += "80 00 ";
    for (int i = 0; i < 8; ++i) commands += "F5 FF FB ";
    Stream stream(commands);
    stream.run();
    EXPECT_EQ(stream.state.carried.repeat_depth, 0);
    EXPECT_LT(stream.state.channel.fetches, 1000u);
}

// Repeats nested as written: one start per count, the body 80 00, then the
// ends from the innermost out, each back to the byte after its own start;
// 81 00 after the last end.
std::string nested_repeats(const std::vector<int>& counts) {
    std::string commands;
    char cell[16];
    for (int count : counts) {
        std::snprintf(cell, sizeof cell, "F6 %02X 00 ", count);
        commands += cell;
    }
    commands += "80 00 ";
    const int k = static_cast<int>(counts.size());
    for (int i = k; i >= 1; --i) {
        int at = 3 * k + 2 + 3 * (k - i);
        int off = (3 * i - (at + 3)) & 0xFFFF;
        std::snprintf(cell, sizeof cell, "F5 %02X %02X ", off >> 8, off & 0xFF);
        commands += cell;
    }
    return commands + "81 00";
}

int plays_of_key_03(const std::vector<std::uint8_t>& events) {
    std::string keys = played_keys(events);
    int plays = 0;
    for (std::size_t at = keys.find("03"); at != std::string::npos; at = keys.find("03", at + 2)) ++plays;
    return plays;
}

TEST(Repeats, SevenNestedRepeatsAllCount) {
    Stream stream(nested_repeats({2, 2, 2, 2, 2, 2, 2}));
    stream.run();
    EXPECT_EQ(plays_of_key_03(stream.events()), 128);
    EXPECT_EQ(played_keys(stream.events()).substr(128 * 3), "04");
    EXPECT_EQ(stream.state.carried.repeat_depth, 0);
}

TEST(Repeats, EighthNestedStartCountsOnlyWhenReachedAtALowerDepth) {
    // The eighth start (count 3) is stepped over while seven are open, so its
    // end closes the seventh; each time an outer end jumps back over it, it
    // opens the seventh level itself with its count of 3.
    Stream stream(nested_repeats({2, 2, 2, 2, 2, 2, 2, 3}));
    stream.run();
    EXPECT_EQ(plays_of_key_03(stream.events()), 191);
    EXPECT_EQ(text(stream.log), "");
}

TEST(Repeats, JumpTargetsWrapAtSixteenBits) {
    // An end at 0xFFF0 with a displacement of +0x13 lands on 0x0006.
    Stream stream("");
    stream.data.bytes.assign(0x10000, 0xF1);
    stream.data.last_index = 0xFFFF;
    std::vector<std::uint8_t> front = hex("F6 02 00 F1 F1 F1 80 00 F1");
    std::copy(front.begin(), front.end(), stream.data.bytes.begin());
    std::vector<std::uint8_t> end = hex("F5 00 13");
    std::copy(end.begin(), end.end(), stream.data.bytes.begin() + 0xFFF0);
    stream.state.carried.repeat_depth = 1;
    stream.state.carried.repeats.counters[1] = 2;
    stream.run(0, 0xFFF0);
    EXPECT_EQ(played_keys(stream.events()), "03");
}

TEST(CarriedFields, VolumeDetuneAndVoiceOutliveTheTrack) {
    Stream stream("FB 8F F3 00 40 FD 0A");
    stream.run();
    // A new track resets pan but keeps the level, the detune and the voice.
    stream.load("FC 01 EA 01 00 00 00 00 F2 01 00 A0 00");
    stream.state.channel.channel = 1;
    stream.state.channel.pan_shift = 0;
    stream.state.channel.after_voice_change = false;
    EXPECT_EQ(stream.run(), canon("00 B1 0A 00, 00 B1 07 11, 00 B1 4C 00, 00 B1 0D 00, 00 B1 0C 00, "
                                  "00 91 23 40, 00 E1 02 41, 01 81 23 00, 00 E1 00 40"));
    EXPECT_EQ(stream.bank.slots[10].lfo_waveform, 1);
}

}  // namespace
}  // namespace kelpo::test

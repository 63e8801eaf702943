// Voice records into the bank: bit layouts, partial records, slots and names.
#include <gtest/gtest.h>

#include <cstring>

#include "mdx/voices.h"
#include "support.h"

namespace kelpo::test {
namespace {

struct Decode {
    VoiceBank bank;
    DataBlock data;
    MdxLayout layout;

    Decode(const std::string& voice_data, const char* input_name = "a", std::uint16_t voice_offset = 0) {
        init_bank(bank);
        data.bytes = hex(voice_data);
        data.last_index = static_cast<std::int32_t>(data.bytes.size()) - 1;
        layout.voice_offset = voice_offset;
        decode_voices(data, layout, input_name, bank);
    }
    std::string name(int slot) const { return std::string(bank.slots[slot].name.data()); }
};

// A whole record for voice 5: every byte a different pattern.
const char* const kRecord =
    "05 FC 0F, F1 22 33 44, 85 01 02 03, DF 20 41 42, 9F 05 06 07, C5 08 09 0A, A7 12 34 56";

TEST(DecodeVoices, FieldsTakeTheirBits) {
    Decode d(kRecord);
    const VoiceRecord& v = d.bank.slots[5];
    EXPECT_EQ(v.FL, 7);
    EXPECT_EQ(v.CON, 4);
    EXPECT_EQ(v.slot_mask, 0x78);
    const OperatorParams& m1 = v.operators[0];
    EXPECT_EQ(m1.DT1, 7);
    EXPECT_EQ(m1.MUL, 1);
    EXPECT_EQ(m1.TL, 0x85);
    EXPECT_EQ(m1.KS, 3);
    EXPECT_EQ(m1.AR, 31);
    EXPECT_EQ(m1.AMS_EN, 0x80);
    EXPECT_EQ(m1.D1R, 31);
    EXPECT_EQ(m1.DT2, 3);
    EXPECT_EQ(m1.D2R, 5);
    EXPECT_EQ(m1.D1L, 10);
    EXPECT_EQ(m1.RR, 7);
    const OperatorParams& m2 = v.operators[1];
    EXPECT_EQ(m2.DT1, 2);
    EXPECT_EQ(m2.MUL, 2);
    EXPECT_EQ(m2.TL, 0x01);
    EXPECT_EQ(m2.KS, 0);
    EXPECT_EQ(m2.AR, 0);
    EXPECT_EQ(m2.D1L, 1);
    EXPECT_EQ(m2.RR, 2);
    const OperatorParams& c2 = v.operators[3];
    EXPECT_EQ(c2.DT1, 4);
    EXPECT_EQ(c2.MUL, 4);
    EXPECT_EQ(c2.KS, 1);
    EXPECT_EQ(c2.AR, 2);
    EXPECT_EQ(c2.D1L, 5);
    EXPECT_EQ(c2.RR, 6);
    EXPECT_EQ(d.name(5), "a-@5");
}

TEST(DecodeVoices, EveryFieldKeepsOnlyItsBits) {
    // Voice 0xC5 (slot 0x45), every other byte 0xFF.
    Decode d("C5 FF FF, FF FF FF FF, FF FF FF FF, FF FF FF FF, FF FF FF FF, FF FF FF FF, FF FF FF FF");
    const VoiceRecord& v = d.bank.slots[0x45];
    EXPECT_EQ(d.name(0x45), "a-@197");
    EXPECT_EQ(v.FL, 7);
    EXPECT_EQ(v.CON, 7);
    EXPECT_EQ(v.slot_mask, 0x78);
    for (const OperatorParams& op : v.operators) {
        EXPECT_EQ(op.DT1, 7);
        EXPECT_EQ(op.MUL, 15);
        EXPECT_EQ(op.TL, 0xFF);
        EXPECT_EQ(op.KS, 3);
        EXPECT_EQ(op.AR, 31);
        EXPECT_EQ(op.AMS_EN, 0x80);
        EXPECT_EQ(op.D1R, 31);
        EXPECT_EQ(op.DT2, 3);
        EXPECT_EQ(op.D2R, 31);
        EXPECT_EQ(op.D1L, 15);
        EXPECT_EQ(op.RR, 15);
    }
    EXPECT_EQ(d.name(5), "init-5");
}

TEST(DecodeVoices, SlotMaskKeepsOnlyItsLowNibble) {
    Decode d("01 00 F1");
    EXPECT_EQ(d.bank.slots[1].slot_mask, 0x08);
}

TEST(DecodeVoices, NeverTouchesLfoAndNoiseFields) {
    VoiceBank bank;
    init_bank(bank);
    VoiceRecord& v = bank.slots[5];
    v.lfo_waveform = 2;
    v.AMS = 3;
    v.PMS = 4;
    v.noise_enable = 0x80;
    v.noise_freq = 9;
    DataBlock data;
    data.bytes = hex(kRecord);
    data.last_index = 26;
    decode_voices(data, MdxLayout{}, "a", bank);
    EXPECT_EQ(v.lfo_waveform, 2);
    EXPECT_EQ(v.AMS, 3);
    EXPECT_EQ(v.PMS, 4);
    EXPECT_EQ(v.noise_enable, 0x80);
    EXPECT_EQ(v.noise_freq, 9);
    EXPECT_EQ(v.CON, 4);
}

TEST(DecodeVoices, RecordCutAfterTenBytesChangesOnlyWhatItReached) {
    Decode d("05 FC 0F, F1 F1 F1 F1, 85 85 85");
    const VoiceRecord& v = d.bank.slots[5];
    EXPECT_EQ(d.name(5), "a-@5");
    EXPECT_EQ(v.CON, 4);
    EXPECT_EQ(v.slot_mask, 0x78);
    for (int op = 0; op < 4; ++op) {
        EXPECT_EQ(v.operators[op].DT1, 7);
        EXPECT_EQ(v.operators[op].MUL, 1);
        EXPECT_EQ(v.operators[op].TL, op < 3 ? 0x85 : 0) << op;
        EXPECT_EQ(v.operators[op].AR, 31) << op;   // default kept
        EXPECT_EQ(v.operators[op].RR, 4) << op;
    }
}

TEST(DecodeVoices, SingleByteBehindTheLastRecordOnlyRenamesItsSlot) {
    Decode d(std::string(kRecord) + " 07");
    EXPECT_EQ(d.name(7), "a-@7");
    EXPECT_EQ(d.bank.slots[7].slot_mask, 0x40);
    EXPECT_EQ(d.bank.slots[7].CON, 0);
}

TEST(DecodeVoices, BitSevenSelectsTheSameSlotAndTheLastRecordWins) {
    std::string second = kRecord;
    second.replace(0, 5, "85 03");   // voice 0x85, FL 0 CON 3
    Decode d(std::string(kRecord) + ", " + second);
    EXPECT_EQ(d.name(5), "a-@133");
    EXPECT_EQ(d.bank.slots[5].CON, 3);
    EXPECT_EQ(d.bank.slots[5].FL, 0);
}

TEST(DecodeVoices, StartsAtTheVoiceOffsetAndStopsAtTheLastByte) {
    Decode one("F1 F1 09", "a", 2);
    EXPECT_EQ(one.name(9), "a-@9");
    Decode none("09 00", "a", 2);
    EXPECT_EQ(none.name(9), "init-9");
    Decode empty("", "a", 0);
    EXPECT_EQ(empty.name(0), "init-0");
}

TEST(DecodeVoices, NamesFromStandardInput) {
    Decode d("0C 00", "stdin");
    EXPECT_EQ(d.name(12), "stdin-@12");
}

TEST(DecodeVoices, BytesBehindAShortNameKeepTheDefaultsTail) {
    Decode d("05 00");
    const auto& name = d.bank.slots[5].name;
    EXPECT_EQ(to_hex(reinterpret_cast<const std::uint8_t*>(name.data()), 16),
              canon("61 2D 40 35 00 35 00 00 00 00 00 00 00 00 00 00"));
}

// Lead bytes of code page 932 (Shift JIS), the usual one of Japanese Windows.
bool cp932_lead_byte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

const NameRules kUnix{};
const NameRules kWindows{true, nullptr};
const NameRules kWindowsJapanese{true, cp932_lead_byte};

struct NameCase {
    const char* input_name;
    int number;
    NameRules rules;
    const char* name;
};

class VoiceNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(VoiceNames, KeepTheSuffixWhole) {
    char name[kNameField];
    voice_name(GetParam().input_name, GetParam().number, name, GetParam().rules);
    EXPECT_EQ(std::string(name), GetParam().name);
    EXPECT_LE(std::strlen(name), 15u);
}

const NameCase kNameCases[] = {
    {"songs/ab.mdx", 5, kUnix, "songs/ab.mdx-@5"},          // 15 characters: fits
    {"songs/abc.mdx", 5, kUnix, "abc.mdx-@5"},              // directory dropped
    {"a_very_long_song.mdx", 100, kUnix, "a_very_lon-@100"},  // cut, 10 + 5
    {"/x/y/a_very_long_song.mdx", 7, kUnix, "a_very_long_-@7"},
    {"dir/", 1, kUnix, "dir/-@1"},
    {"some/long/dir/", 255, kUnix, "-@255"},
    {"stdin", 255, kUnix, "stdin-@255"},
    {"C:\\music\\song.mdx", 3, kWindows, "song.mdx-@3"},
    {"C:song_long_name.mdx", 3, kWindows, "song_long_na-@3"},
    {"C:\\music\\song.mdx", 3, kUnix, "C:\\music\\son-@3"},
    {"d\\e/f\\long_song_name.mdx", 42, kWindows, "long_song_n-@42"},
    // UTF-8: 曲 is three bytes; a cut keeps whole characters only.
    {"\xE6\x9B\xB2\xE6\x9B\xB2\xE6\x9B\xB2\xE6\x9B\xB2.mdx", 1, kUnix, "\xE6\x9B\xB2\xE6\x9B\xB2\xE6\x9B\xB2\xE6\x9B\xB2-@1"},
    {"\xE6\x9B\xB2\xE6\x9B\xB2\xE6\x9B\xB2\xE6\x9B\xB2.mdx", 10, kUnix, "\xE6\x9B\xB2\xE6\x9B\xB2\xE6\x9B\xB2-@10"},
    // Whole characters of every UTF-8 length: two bytes (é), three with the
    // lead byte E0 (Thai, Devanagari), four (an emoji).
    {"a\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9.mdx", 1, kUnix,
     "a\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9-@1"},
    {"\xE0\xB8\x81\xE0\xB8\x82\xE0\xB8\x84\xE0\xB8\x87\xE0\xB8\x88.mdx", 1, kUnix,
     "\xE0\xB8\x81\xE0\xB8\x82\xE0\xB8\x84\xE0\xB8\x87-@1"},
    {"\xE0\xA4\x95\xE0\xA4\x96\xE0\xA4\x97\xE0\xA4\x98\xE0\xA4\x99.mdx", 10, kWindows,
     "\xE0\xA4\x95\xE0\xA4\x96\xE0\xA4\x97-@10"},
    {"\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5.mdx", 1, kUnix,
     "\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5-@1"},
    {"\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5.mdx", 10, kUnix,
     "\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5-@10"},
    // With Windows paths only a colon second in the name ends a drive: a long
    // name without one is cut from its start like any other.
    {"a_very_long_song.mdx", 100, kWindows, "a_very_lon-@100"},
    {"ab:cdefghijklmnop.mdx", 3, kWindows, "ab:cdefghijk-@3"},
    {"\x83\x5C\x83\x5C\x83\x5C\x83\x5C\x83\x5C\x83\x5C\x83\x5C", 3, kWindowsJapanese,
     "\x83\x5C\x83\x5C\x83\x5C\x83\x5C\x83\x5C\x83\x5C-@3"},
    // Code page 932: the second byte of \x83\x5C is no backslash.
    {"\x83\x5C\x83\x5C\x83\x5C\x83\x5C.mdx", 1, kWindowsJapanese, "\x83\x5C\x83\x5C\x83\x5C\x83\x5C.mdx-@1"},
    {"\x83\x5C\x83\x5C\x83\x5C\x83\x5C\x83\x5C\x83\x5C", 12, kWindowsJapanese,
     "\x83\x5C\x83\x5C\x83\x5C\x83\x5C\x83\x5C-@12"},
    {"dir\\\x8B\xC8\x8B\xC8\x8B\xC8\x8B\xC8\x8B\xC8\x8B\xC8.mdx", 3, kWindowsJapanese,
     "\x8B\xC8\x8B\xC8\x8B\xC8\x8B\xC8\x8B\xC8\x8B\xC8-@3"},
};

INSTANTIATE_TEST_SUITE_P(Table, VoiceNames, ::testing::ValuesIn(kNameCases));

}  // namespace
}  // namespace kelpo::test

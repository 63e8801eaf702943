// End-to-end: what the bank and the MIDI data hold, read by the tests and by
// independent MIDI readers, for whole, damaged and runaway songs.
#include <gtest/gtest.h>

#include <filesystem>

#include "midi_readers.h"
#include "smf_check.h"
#include "songs.h"
#include "support.h"
#include "tool_fixture.h"

namespace kelpo::test {
namespace {

namespace fs = std::filesystem;

const char* const kDefaultParams =
    "00 00 00 00 00 00 7F 40 40 00 40, "
    "00 1F 00 00 00 04 00 01 00 00 00, 00 1F 00 00 00 04 00 01 00 00 00, "
    "00 1F 00 00 00 04 00 01 00 00 00, 00 1F 00 00 00 04 00 01 00 00 00";

// The bank of a song that defines no voice, built from the file layout.
std::string default_bank() {
    std::string bank = bytes_of(hex("43 63 6E 4B 00 00 00 00 46 42 43 68 00 00 00 01 "
                                    "5A 45 50 48 00 00 00 01 00 00 00 80"));
    bank += std::string(128, '\0');
    bank += bytes_of(hex("00 00 23 80"));
    for (int slot = 0; slot < 128; ++slot) {
        std::string name = "init-" + std::to_string(slot);
        bank += bytes_of(hex(kDefaultParams)) + name + std::string(16 - name.size(), '\0');
    }
    return bank;
}

void replace_program(std::string& bank, int slot, const std::string& program_hex) {
    std::string program = bytes_of(hex(program_hex));
    ASSERT_EQ(program.size(), 71u);
    bank.replace(160 + 71 * slot, 71, program);
}

TEST_F(Tool, SongWithoutVoicesGivesTheDefaultBank) {
    song("plain.mdx", kNoVoices);
    ToolRun r = tool({"plain.mdx", "-o", "plain.fxb"});
    run(r);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(path("plain.fxb")) == default_bank());
}

TEST_F(Tool, BankCarriesTheSongsVoicesInThePluginsOrder) {
    song("v.mdx", kTwoVoices);
    ToolRun r = tool({"v.mdx", "-o", "v.fxb"});
    run(r);
    ASSERT_EQ(r.status, 0);
    std::string expected = default_bank();
    // Slot 1: CON FL, AMS 1 PMS 1 and waveform 2 from the LFO command, then
    // the operators M1 C1 M2 C2 as TL AR D1R D1L D2R RR KS MUL DT1 DT2 AMS-EN.
    replace_program(expected, 1,
                    "04 06 01 01 00 00 7F 40 40 02 78, "
                    "1B 1F 0C 02 03 06 01 02 03 00 00, 23 19 0A 04 04 06 00 04 07 01 00, "
                    "00 1F 09 03 02 07 00 01 00 00 00, 04 1F 08 02 01 08 00 01 00 00 01, "
                    "76 2E 6D 64 78 2D 40 31 00 00 00 00 00 00 00, 00");
    // Voice 0x83 lands in slot 3; every field its record reaches is written.
    replace_program(expected, 3,
                    "07 00 00 00 00 00 7F 40 40 00 08, "
                    "00 14 00 00 00 00 00 00 00 00 00, 00 00 00 00 00 00 00 00 00 00 00, "
                    "00 00 00 00 00 00 00 00 00 00 00, 00 00 00 00 00 00 00 00 00 00 00, "
                    "76 2E 6D 64 78 2D 40 31 33 31 00 00 00 00 00, 00");
    std::string bank = read_file(path("v.fxb"));
    ASSERT_EQ(bank.size(), expected.size());
    for (int slot = 0; slot < 128; ++slot) {
        EXPECT_EQ(to_hex(reinterpret_cast<const std::uint8_t*>(bank.data()) + 160 + 71 * slot, 71),
                  to_hex(reinterpret_cast<const std::uint8_t*>(expected.data()) + 160 + 71 * slot, 71))
            << "slot " << slot;
    }
    EXPECT_TRUE(bank == expected);
}

TEST_F(Tool, NineEntriesAreReportedAndEightTracksTranslated) {
    std::string source = "title \"nine\"\n";
    for (int i = 0; i < 9; ++i) source += "track\n n c4 1\n";
    song("nine.mdx", source);
    ToolRun r = tool({"-midi", "", "nine.mdx", "-o", "nine.fxb"});
    run(r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.substr(0, 9 * 10), "base 0 14\nbase 1 17\nbase 2 1a\nbase 3 1d\nbase 4 20\nbase 5 23\n"
                                       "base 6 26\nbase 7 29\nbase 8 2c\n");
    EXPECT_EQ(r.err.find("start track 8"), std::string::npos);
    EXPECT_NE(r.err.find("start track 7\n"), std::string::npos);
    std::size_t chunks = 0;
    EXPECT_EQ(smf_problem(reinterpret_cast<const std::uint8_t*>(r.out.data()), r.out.size(), &chunks), "");
    EXPECT_EQ(chunks, 8u);
}

TEST_F(Tool, NoHeaderStopsWithNothingWritten) {
    raw("junk.mdx", "41 42 43 0D 0D 0A 1A 00 00 06 00 04 F1");
    ToolRun r = tool({"-midi", "", "junk.mdx", "-o", "junk.fxb"});
    run(r);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "KELPO:no header!!\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(path("junk.fxb")));
}

TEST_F(Tool, IndependentMidiParsersReadTheOutput) {
    song("every.mdx", every_command_song());
    for (std::string input : {std::string(KELPO_EXAMPLE_SONG), path("every.mdx")}) {
        ToolRun r = tool({"-midi", "", input, "-o", "bank.fxb"});
        r.stdout_path = path("out.mid");
        run(r);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string midi = read_file(path("out.mid"));
        EXPECT_EQ(smf_problem(reinterpret_cast<const std::uint8_t*>(midi.data()), midi.size()), "") << input;
        EXPECT_EQ(midicsv_problem(path("out.mid")), "") << input;
        EXPECT_EQ(mido_problem(path("out.mid")), "") << input;
    }
}

TEST_F(Tool, EveryCommandSongSetsNoiseAndLfoInTheBank) {
    song("every.mdx", every_command_song());
    ToolRun r = tool({"every.mdx", "-o", "bank.fxb"});
    run(r);
    ASSERT_EQ(r.status, 0);
    std::string bank = read_file(path("bank.fxb"));
    const char* slot2 = bank.data() + 160 + 71 * 2;
    EXPECT_EQ(slot2[0], 3);    // CON from the voice record
    EXPECT_EQ(slot2[2], 3);    // AMS from the LFO command
    EXPECT_EQ(slot2[3], 2);    // PMS
    EXPECT_EQ(slot2[4], 31);   // noise frequency, track 7
    EXPECT_EQ(slot2[5], 1);    // noise on
    EXPECT_EQ(slot2[9], 1);    // LFO waveform
}


struct DamagedCase {
    const char* name;
    const char* bytes;   // a whole file, hex
    const char* message; // a message that must be there, or ""
    int slot = -1;                  // a bank slot whose parameters are checked, or -1
    const char* params = nullptr;   // its 55 parameter bytes (the name follows them), hex
};

class Damaged : public Tool, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(Damaged, RunCompletesWithAWholeBankAndWellFormedMidi) {
    raw("damaged.mdx", GetParam().bytes);
    ToolRun r = tool({"-midi", "", "damaged.mdx", "-o", "bank.fxb"});
    r.stdout_path = path("out.mid");
    run(r);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("bank.fxb")).size(), 9248u);
    std::string midi = read_file(path("out.mid"));
    EXPECT_EQ(smf_problem(reinterpret_cast<const std::uint8_t*>(midi.data()), midi.size()), "");
    EXPECT_EQ(midicsv_problem(path("out.mid")), "");
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    if (GetParam().slot >= 0) {
        std::string bank = read_file(path("bank.fxb"));
        ASSERT_EQ(bank.size(), 9248u);
        EXPECT_EQ(to_hex(reinterpret_cast<const std::uint8_t*>(bank.data()) + 160 + 71 * GetParam().slot, 55),
                  canon(GetParam().params));
    }
}

// What a whole record of voice 1 (every field a different pattern) makes of
// slot 1, whatever follows it: CON FL AMS PMS and the rest of the voice, then
// M1 C1 M2 C2 as TL AR D1R D1L D2R RR KS MUL DT1 DT2 AMS-EN.
const char* const kRecordSongParams =
    "04 07 00 00 00 00 7F 40 40 00 78, "
    "85 1F 1F 0A 05 07 03 01 07 03 01, 02 01 06 03 09 04 01 03 03 00 00, "
    "01 00 05 01 08 02 00 02 02 00 00, 03 02 07 05 0A 06 01 04 04 00 00";

const DamagedCase kDamagedCases[] = {
    // Track 0 runs off the end of the data: the missing bytes read as F1.
    {"truncated_song", "0D 0A 1A 00, 00 20, 00 06 00 09, A0 17 F7 A0", "End of pos a \n"},
    // Offsets far past the data block.
    {"offsets_outside_the_file", "0D 0A 1A 00, FF 00, 00 08 F0 00, F1 F1", "base 1 f000\n"},
    // No end command at all: the stream runs into the voice data and beyond.
    {"track_without_end", "0D 0A 1A 00, 00 04, 00 04, A0 17 A4 0B FB 80 05", ""},
    // A repeat whose escape jumps back to its own start forever.
    {"endless_repeat", "0D 0A 1A 00, 00 10, 00 04, F6 01 00 F4 FF F8 F1", "KELPO:track 0 cut.\n"},
    // A voice record cut after ten bytes.
    {"cut_voice_record", "0D 0A 1A 00, 00 05, 00 04, F1, 05 FC 0F F1 F1 F1 F1 85 85 85", ""},
    // The data ends one or two bytes after a whole record of voice 1: they
    // begin the next record (its voice number, then its FL/CON) and leave
    // the whole one's last fields (D1L/RR) alone.
    {"one_byte_after_a_whole_record",
     "0D 0A 1A 00, 00 05, 00 04, F1, "
     "01 FC 0F, F1 22 33 44, 85 01 02 03, DF 20 41 42, 9F 05 06 07, C5 08 09 0A, A7 12 34 56, 02",
     "", 1, kRecordSongParams},
    {"two_bytes_after_a_whole_record",
     "0D 0A 1A 00, 00 05, 00 04, F1, "
     "01 FC 0F, F1 22 33 44, 85 01 02 03, DF 20 41 42, 9F 05 06 07, C5 08 09 0A, A7 12 34 56, 02 3B",
     "", 1, kRecordSongParams},
};

INSTANTIATE_TEST_SUITE_P(Table, Damaged, ::testing::ValuesIn(kDamagedCases),
                         [](const auto& info) { return std::string(info.param.name); });


TEST_F(Tool, RunawayStreamIsCutAtSixteenMegabytes) {
    // Glides of 256 clocks repeated forever: about 1 KB of bends per pass.
    raw("runaway.mdx", "0D 0A 1A 00, 00 10, 00 04, F2 00 01 A0 FF F6 01 00 F4 FF F3 F1");
    ToolRun r = tool({"-midi", "", "runaway.mdx", "-o", "bank.fxb"});
    r.stdout_path = path("out.mid");
    run(r);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("start track 0\nKELPO:track 0 cut.\n"), std::string::npos);
    std::string midi = read_file(path("out.mid"));
    EXPECT_EQ(smf_problem(reinterpret_cast<const std::uint8_t*>(midi.data()), midi.size()), "");
    EXPECT_GT(midi.size(), 16777216u);
    EXPECT_LT(midi.size(), 16777216u + 4096);
}

}  // namespace
}  // namespace kelpo::test

// Rests, notes, ties and portamento: command bytes in, events out.
#include <gtest/gtest.h>

#include "interpret/notes.h"
#include "support.h"

namespace kelpo::test {
namespace {

// Runs short command strings through a Stream and checks the MIDI bytes that come out. One table
// compares the whole output, delta times included, with expected text; the other decodes the pitch
// bends of a glide and compares their 14-bit values clock by clock. The remaining tests look at
// the channel state after a run, or set state such as the detune or the tie state between building
// the Stream and running it.
struct EventCase {
    const char* name;
    const char* commands;
    std::uint32_t pending;   // ticks pending before the first command
    const char* events;      // each event with its delta first
};

class NoteEvents : public ::testing::TestWithParam<EventCase> {};

TEST_P(NoteEvents, WritesTheseBytes) {
    const EventCase& c = GetParam();
    Stream stream(c.commands);
    // For plain_note the 10 pending ticks become the first delta, 0A, and duration 17 lasts one
    // tick more than its byte, 18. Rests add up the same way: 00 7F 10 is 1 + 128 + 17 = 146
    // ticks, written as 81 12.
    EXPECT_EQ(stream.run(c.pending), canon(c.events));
}

// Note byte A0 is key 23, A4 key 27, A7 key 2A; duration 17 is 24 ticks.
const EventCase kNoteCases[] = {
    {"plain_note", "A0 17", 10, "0A 90 23 40, 18 80 23 00"},
    {"tie_to_identical_note", "F7 A0 17 A0 17", 0, "00 90 23 40, 30 80 23 00"},
    {"tie_to_different_note", "F7 A0 17 A4 0B", 0, "00 90 23 40, 18 90 27 40, 00 80 23 40, 0C 80 27 00"},
    {"chain_of_ties", "F7 A0 17 F7 A4 0B A7 05", 0,
     "00 90 23 40, 18 90 27 40, 00 80 23 40, 0C 90 2A 40, 00 80 27 40, 06 80 2A 00"},
    {"tie_read_after_a_note", "A0 17 F7 A0 17", 0, "00 90 23 40, 18 80 23 00, 00 90 23 40"},
    {"tie_read_twice", "F7 F7 A0 17", 0, "00 90 23 40, 18 80 23 00"},
    {"join_cancelled_while_held", "F7 A0 17 F7 F7 A4 0B", 0,
     "00 90 23 40, 18 80 23 40, 00 90 27 40, 0C 80 27 00"},
    {"cancelled_join_then_identical_note", "F7 A0 17 F7 F7 A0 0B", 0,
     "00 90 23 40, 18 80 23 40, 00 90 23 40, 0C 80 23 00"},
    {"cancelled_join_of_the_highest_note", "F7 DF 00 F7 F7 DF 00", 0,
     "00 90 62 40, 01 80 62 40, 00 90 62 40, 01 80 62 00"},
    {"tie_sounds_through_rests", "F7 A0 17 05 05 A4 0B", 0,
     "00 90 23 40, 24 90 27 40, 00 80 23 40, 0C 80 27 00"},
    {"portamento_step_256", "F2 01 00 A0 03", 0,
     "00 90 23 40, 00 E0 02 40, 01 E0 04 40, 01 E0 06 40, 01 E0 08 40, 01 80 23 00, 00 E0 00 40"},
    {"portamento_then_tie_to_different_note", "F2 01 00 F7 A0 01 A4 01", 0,
     "00 90 23 40, 00 E0 02 40, 01 E0 04 40, 01 90 27 40, 00 80 23 40, 00 E0 00 40, 02 80 27 00"},
    {"portamento_then_join_to_different_note", "F2 01 00 F7 A0 00 A4 01", 0,
     "00 90 23 40, 00 E0 02 40, 01 90 27 40, 00 80 23 40, 00 E0 00 40, 02 80 27 00"},
    {"portamento_glides_on_over_identical_join", "F2 01 00 F7 A0 01 A0 01", 0,
     "00 90 23 40, 00 E0 02 40, 01 E0 04 40, 01 E0 06 40, 01 E0 08 40, 01 80 23 00, 00 E0 00 40"},
    {"voice_change_gives_back_a_tick", "FD 05 A0 17", 5, "05 C0 05, 01 90 23 40, 17 80 23 00"},
    {"voice_change_with_portamento", "FD 05 F2 01 00 A0 01", 0,
     "00 C0 05, 01 90 23 40, 00 E0 02 40, 01 E0 04 40, 00 80 23 00, 00 E0 00 40"},
    {"two_voice_changes_give_back_one_tick", "FD 01 FD 02 A0 17", 0, "00 C0 01, 01 C0 02, 01 90 23 40, 17 80 23 00"},
    {"voice_change_then_tie_to_identical_note", "FD 05 F7 A0 17 A0 17", 0,
     "00 C0 05, 01 90 23 40, 2F 80 23 00"},
    {"lowest_and_highest_key", "80 00 DF 00", 0, "00 90 03 40, 01 80 03 00, 00 90 62 40, 01 80 62 00"},
    {"longest_duration_takes_two_delta_bytes", "A0 FF", 0, "00 90 23 40, 82 00 80 23 00"},
    {"rests_add_up_and_write_nothing", "00 7F 10 A0 00", 0, "81 12 90 23 40, 01 80 23 00"},
};

// In the table a join to another key starts the new note before releasing the old one, while a
// cancelled join releases first. The lambda makes the case name part of the test's name, so names
// must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Table, NoteEvents, ::testing::ValuesIn(kNoteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Tie, ReadAfterANoteLeavesItHeldWithItsDurationPending) {
    Stream stream("A0 17 F7 A0 17");
    stream.run();
    EXPECT_EQ(stream.state.channel.tie_state, TIE_HELD);
    // The held note is kept as its command byte A0, not as MIDI key 23.
    EXPECT_EQ(stream.state.channel.held_note, 0xA0);
    EXPECT_EQ(stream.state.channel.pending, 24u);
}

TEST(Tie, StatesCycleAsTheTieMachineSays) {
    Stream stream("F7");
    // Indexed by the state before F7, so the order depends on the states' numeric values. A second
    // F7 does not lead back from TIE_HELD_ARMED to TIE_HELD: it drops the tie altogether.
    const std::int32_t after[4] = {TIE_ARMED, TIE_NONE, TIE_HELD_ARMED, TIE_NONE};
    for (std::int32_t from = 0; from < 4; ++from) {
        stream.state.channel.tie_state = from;
        stream.run();
        EXPECT_EQ(stream.state.channel.tie_state, after[from]) << "from state " << from;
    }
}

// First bends of a glide for a given operand: the value bytes of each bend.
struct GlideCase {
    const char* name;
    const char* operand;
    std::uint16_t detune;
    int clocks;
    std::vector<std::uint16_t> bends;   // the 14-bit values, clock by clock
};

class Glide : public ::testing::TestWithParam<GlideCase> {};

TEST_P(Glide, BendsFollowTheStep) {
    const GlideCase& c = GetParam();
    char duration[4];
    // The duration byte is one less than the clocks, so 66 clocks give 41.
    std::snprintf(duration, sizeof duration, "%02X", c.clocks - 1);
    Stream stream(std::string("F2 ") + c.operand + " A0 " + duration);
    stream.state.carried.detune = c.detune;
    stream.run();
    const std::vector<std::uint8_t> out = stream.events();
    // Note-on is 4 bytes; then each bend is delta, E0, low 7 bits, high 7 bits.
    ASSERT_GE(out.size(), 4 + 4 * c.bends.size());
    for (std::size_t i = 0; i < c.bends.size(); ++i) {
        // The fixed stride of four holds because bends come at most one tick apart, so each delta
        // fits one byte.
        const std::uint8_t* bend = &out[4 + 4 * i];
        EXPECT_EQ(bend[1], 0xE0);
        EXPECT_EQ(bend[2] | (bend[3] << 7), c.bends[i]) << "clock " << i + 1;
    }
}

std::vector<std::uint16_t> wrap_at_64th_clock() {
    std::vector<std::uint16_t> bends;
    // Step 0x4000 moves the bend by 128 a clock: clock 63 gives 0x3F80, clock 64 reaches 0x4000
    // and the mask makes it 0, and clock 66 gives 0x0100.
    for (int clock = 1; clock <= 66; ++clock) bends.push_back(static_cast<std::uint16_t>((0x2000 + 128 * clock) & 0x3FFF));
    return bends;
}

const GlideCase kGlideCases[] = {
    {"largest_positive_step_0x8000", "80 00", 0, 2, {0x2100, 0x2200}},
    {"most_negative_step_0x8001", "80 01", 0, 2, {0x2000 - 255, 0x2000 - 511}},
    {"minus_64_truncates_toward_zero", "FF C0", 0, 4, {0x2000, 0x1FFF, 0x1FFF, 0x1FFE}},
    {"step_0x4000_wraps_on_the_64th_clock", "40 00", 0, 66, wrap_at_64th_clock()},
    {"detune_enters_every_bend", "01 00", 0x40, 2, {0x2042, 0x2044}},
};

// The bend is 0x2000 plus the accumulated step divided by 128. Operand 8000 counts as +32768,
// hence +256 a clock, whereas 8001 is -32767, hence -255 and then -511. Dividing the running sum,
// not each step, lets FFC0 (-64) give 0, -1, -1, -2.
INSTANTIATE_TEST_SUITE_P(Table, Glide, ::testing::ValuesIn(kGlideCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Glide, FirstBendBytesOfTheExtremeSteps) {
    // Each byte takes three characters, so position 18 is the seventh byte, the first bend's low
    // half: 0x2100 reads 00 42, and 0x1F01 below reads 01 3E.
    EXPECT_EQ(Stream("F2 80 00 A0 00").run().substr(18, 5), "00 42");
    EXPECT_EQ(Stream("F2 80 01 A0 00").run().substr(18, 5), "01 3E");
}

TEST(Glide, ResetAtTheEndIgnoresDetune) {
    Stream stream("F2 01 00 A0 00");
    stream.state.carried.detune = 0x40;
    // The glide's bend is 0x2000 + 2 + 0x40 = 0x2042, but the closing one is plain 0x2000.
    EXPECT_EQ(stream.run(), canon("00 90 23 40, 00 E0 42 40, 01 80 23 00, 00 E0 00 40"));
}

TEST(Glide, AccumulatorWrapsAtThirtyTwoBitsWithoutOverflow) {
    // A glide of 65,600 clocks at the largest step passes 2^31: a long chain of
    // ties to one note. Under UBSan an overflowing signed sum would trap.
    std::string commands = "F2 80 00";
    // With the untied last note this makes 261 notes of 256 clocks, 66,816 in all; at 32768 a
    // clock the sum reaches 2^31 at clock 65,536.
    for (int i = 0; i < 260; ++i) commands += " F7 A0 FF";
    commands += " A0 FF";
    Stream stream(commands);
    stream.run();
    EXPECT_EQ(stream.state.channel.portamento_on, false);
    // FF here means that no note is held: the last note has no F7 before it, so it ends the chain.
    EXPECT_EQ(stream.state.channel.held_note, 0xFF);
}

}  // namespace
}  // namespace kelpo::test

// The interpreter apart from the MIDI bytes: the cursor, the per-command
// hook, how a channel ends, the command table's words, and a sink that
// records events seeing exactly what the chunk writer writes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <tuple>

#include "assembler.h"
#include "convert/scan_and_load.h"
#include "interpret/command_table.h"
#include "smf_check.h"
#include "support.h"

namespace kelpo::test {
namespace {

// Feeds command bytes to the interpreter and checks what it hands its sink. record_channel drives
// one channel from a byte string through interpret_channel, with a SinkPair serving a
// MidiChunkWriter and a Recorder side by side; tests then read the recorded events, commands and
// end. The parameterised test loads whole songs with scan_and_load, runs each track through
// interpret_track and compares the recorded events with those read back from the chunk's bytes.
// The cursor and the command table are checked directly.
TEST(Cursor, ReadsPastTheLoadedDataAsTheEndCommandAndCountsThem) {
    DataBlock data;
    data.bytes = hex("11 22 33");
    data.last_index = 1;  // the third byte was not loaded
    Cursor in = cursor_at(data, 0);
    EXPECT_EQ(cursor_word(in), 0x1122);
    EXPECT_EQ(in.reads_past_end, 0u);
    // Index 2 exists in bytes but lies beyond last_index, which is the limit here, not the
    // vector's size; the read still moves pos on to 3.
    EXPECT_EQ(cursor_byte(in), kEndOfTrack);
    EXPECT_EQ(in.reads_past_end, 1u);
    // The target is an absolute index: from pos 3 this goes back to 1, and the word joins 22 from
    // index 1 with F1 for the unloaded index 2.
    cursor_jump(in, 1);
    EXPECT_EQ(cursor_word(in), 0x22F1);
    EXPECT_EQ(in.reads_past_end, 2u);
    EXPECT_EQ(in.pos, 3);
    EXPECT_FALSE(cursor_holds(in, -1));
    EXPECT_TRUE(cursor_holds(in, 0));
    EXPECT_FALSE(cursor_holds(in, 2));
}

// Keeps what the interpreter hands out, beside the chunk writer (whose size
// the cut needs).
struct Recorder {
    std::vector<Event> events;
    std::vector<CommandRecord> commands;
    std::vector<ChannelEnd> ends;
    void start_track(int) {}
    void on_event(const Event& e) { events.push_back(e); }
    void on_command(const CommandRecord& c) { commands.push_back(c); }
    std::size_t chunk_bytes() const { return 0; }
    void end_track(ChannelEnd how) { ends.push_back(how); }
};

struct Recorded {
    ChannelEnd end;
    std::uint32_t reads_past_end;
    Recorder record;
    std::string log;
};

// Runs the commands alone, without the opening events interpret_track adds, so one note gives just
// two events. The limits must be in the state before the run starts.
Recorded record_channel(const std::string& commands, TrackLimits limits = {}) {
    Stream stream(commands);
    stream.state.limits = limits;
    Recorded out{};
    MidiChunkWriter chunk{stream.track};
    SinkPair<MidiChunkWriter, Recorder> sink{chunk, out.record};
    Cursor in = cursor_at(stream.data, 0);
    out.end = interpret_channel(in, stream.state, sink, &stream.log);
    out.reads_past_end = in.reads_past_end;
    out.log = text(stream.log);
    return out;
}

TEST(CommandHook, SeesEachFetchWithItsOffsetTickOperandsAndWhereReadingGoesOn) {
    //            0  1     3        6     8        11       14
    Recorded r = record_channel("05 A0 17 F6 02 00 F8 07 F5 FF FB E7 01 10 F1");
    using Row = std::tuple<std::int32_t, std::uint64_t, int, int, std::int32_t>;  // offset tick opcode count next
    // The tick is the time before the command acts: the rest 05 lasts 6 ticks, so the note is
    // fetched at 6, and its 24 ticks put F6 at 30. F5's operand FFFB is -5, counted from offset 11
    // after the operands, so next is 6 on the first pass and 11 when the two passes are done.
    std::vector<Row> seen;
    for (const CommandRecord& c : r.record.commands) seen.emplace_back(c.offset, c.tick, c.opcode, c.operand_count, c.next);
    const std::vector<Row> expected = {
        {0, 0, 0x05, 0, 1},    {1, 6, 0xA0, 1, 3},    {3, 30, 0xF6, 2, 6},  {6, 30, 0xF8, 1, 8},
        {8, 30, 0xF5, 2, 6},   {6, 30, 0xF8, 1, 8},   {8, 30, 0xF5, 2, 11}, {11, 30, 0xE7, 2, 14},
        {14, 30, 0xF1, 0, 15},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(r.record.commands[7].operands[0], 0x01);
    EXPECT_EQ(r.record.commands[7].operands[1], 0x10);
    EXPECT_EQ(r.end, ChannelEnd::end_command);
    EXPECT_EQ(r.reads_past_end, 0u);
    // The note's two events name the note's offset and fall on its ticks.
    ASSERT_EQ(r.record.events.size(), 2u);
    EXPECT_EQ(r.record.events[0].source, 1);
    EXPECT_EQ(r.record.events[0].tick, 6u);
    EXPECT_EQ(r.record.events[1].source, 1);
    EXPECT_EQ(r.record.events[1].tick, 30u);
}

TEST(ChannelEnds, TellTheEndCommandFromRunningPastTheDataAndFromTheCut) {
    Recorded ended = record_channel("F1");
    EXPECT_EQ(ended.end, ChannelEnd::end_command);

    // The duration byte and the next fetch both lie past the data.
    Recorded past = record_channel("A0");
    // The missing duration reads as F1 and counts once; the fetch at offset 2 reads F1 too and
    // counts again. An F1 that was not in the data gives past_data, not end_command.
    EXPECT_EQ(past.end, ChannelEnd::past_data);
    EXPECT_EQ(past.reads_past_end, 2u);
    EXPECT_EQ(past.record.commands.back().offset, 2);

    // An escape taken on the single pass jumps back to the repeat start:
    // the cut comes before the fourth fetch.
    TrackLimits limits;
    // The three fetches are F6, F4 and F6 again; no end command lies on that path, so nothing but
    // a limit stops the loop.
    limits.max_fetches = 3;
    Recorded cut = record_channel("F6 01 00 F4 FF F8", limits);
    EXPECT_EQ(cut.end, ChannelEnd::cut);
    EXPECT_EQ(cut.record.commands.size(), 3u);
    EXPECT_EQ(cut.log, "KELPO:track 0 cut.\n");
}

TEST(CommandTable, NamesTheCommandsAndSaysWhichAreSteppedOver) {
    EXPECT_STREQ(command_name(0x00), "rest");
    EXPECT_STREQ(command_name(0x7F), "rest");
    EXPECT_STREQ(command_name(0x80), "note");
    EXPECT_STREQ(command_name(0xDF), "note");
    EXPECT_STREQ(command_name(0xF4), "repeat escape");
    EXPECT_STREQ(command_name(0xF5), "repeat end");
    EXPECT_STREQ(command_name(0xF6), "repeat start");
    EXPECT_STREQ(command_name(0xF8), "gate time");
    EXPECT_EQ(command_operands(0xE7), Operands::e7_form);
    EXPECT_EQ(command_operands(0xEC), Operands::lfo_form);
    // Spaces part the entries, so a two-digit name can match just a whole one. F8 is absent
    // although the table names it: a named command may still be stepped over.
    const std::string acting = "EA ED F1 F2 F3 F4 F5 F6 F7 FB FC FD FF";
    for (int op = 0xE0; op <= 0xFF; ++op) {
        char name[3];
        std::snprintf(name, sizeof name, "%02X", op);
        EXPECT_EQ(command_stepped_over(static_cast<std::uint8_t>(op)), acting.find(name) == std::string::npos) << name;
    }
    EXPECT_FALSE(command_stepped_over(0x10));
    EXPECT_FALSE(command_stepped_over(0xA0));
}

// The same event as the recorder saw it, in the chunk's terms.
bool as_chunk_event(const Event& e, ChunkEvent& out) {
    int ch = e.channel;
    switch (e.kind) {
        case EventKind::note_on: out = {e.tick, 0x90 + ch, e.a, e.b}; return true;
        case EventKind::note_off: out = {e.tick, 0x80 + ch, e.a, e.b}; return true;
        case EventKind::control_change: out = {e.tick, 0xB0 + ch, e.a, e.b}; return true;
        case EventKind::program_change: out = {e.tick, 0xC0 + ch, e.a, 0}; return true;
        // MIDI sends the low seven bits first: 0x2042 becomes 42 and 40.
        case EventKind::pitch_bend: out = {e.tick, 0xE0 + ch, e.value & 0x7F, e.value >> 7}; return true;
        case EventKind::tempo: out = {e.tick, 0xFF, 0x51, static_cast<int>(e.value)}; return true;
        default: return false;
    }
}

std::vector<std::uint8_t> song_bytes(const std::string& name) {
    std::vector<std::uint8_t> bytes;
    if (name.ends_with(".mdx")) {
        std::ifstream file(name, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(file), {});
        return bytes;
    }
    std::ifstream file(name);
    std::string text((std::istreambuf_iterator<char>(file)), {}), error;
    // A fatal ASSERT needs a function returning void, so a failed assembly is reported here and
    // the caller goes on with whatever bytes came out.
    EXPECT_TRUE(mdxasm::assemble(text, bytes, error)) << error;
    return bytes;
}

class RecordingSink : public ::testing::TestWithParam<const char*> {};

TEST_P(RecordingSink, SeesTheEventsTheChunkHolds) {
    std::vector<std::uint8_t> song = song_bytes(GetParam());
    InputReader input;
    input.memory = song.data();
    input.memory_size = song.size();
    MdxLayout layout;
    DataBlock data;
    Log log;
    ASSERT_EQ(scan_and_load(input, layout, data, log), ScanResult::found);
    const int tracks = std::min(layout.track_count, kMaxTracks);

    // State and buffer outlive the loop, so a track starts from what the one before left in them;
    // chunk_start and write_index mark out the current track's part.
    PassState state;
    TrackBuffer track;
    for (int j = 0; j < tracks; ++j) {
        Recorder record;
        MidiChunkWriter chunk{track};
        SinkPair<MidiChunkWriter, Recorder> sink{chunk, record};
        interpret_track(data, layout.track_offsets[static_cast<std::size_t>(j)], j, tracks, state, sink, nullptr);

        std::vector<std::uint8_t> bytes(track.bytes.begin() + static_cast<std::ptrdiff_t>(track.chunk_start),
                                        track.bytes.begin() + static_cast<std::ptrdiff_t>(track.write_index));
        std::vector<ChunkEvent> in_chunk = read_chunk(bytes);
        ASSERT_FALSE(in_chunk.empty());
        in_chunk.pop_back();  // end of track: the chunk writer's own
        std::vector<ChunkEvent> recorded;
        int notes = 0;
        for (const Event& e : record.events) {
            ChunkEvent ce;
            // The push comes before the size test below, so the fifth comparable event still
            // counts among the opening five and the sixth is the first that must point into the
            // data.
            if (as_chunk_event(e, ce)) recorded.push_back(ce);
            if (e.kind == EventKind::note_on) ++notes;
            // The first five name no command; the others a byte of the data.
            if (recorded.size() <= 5) {
                EXPECT_EQ(e.source, kPrologueSource);
            } else {
                EXPECT_TRUE(e.source >= 0 && e.source <= data.last_index) << e.source;
            }
        }
        EXPECT_EQ(recorded, in_chunk) << "track " << j;
        // Two empty lists would compare equal, so the first track must also show that notes were
        // played.
        if (j == 0) {
            EXPECT_GT(notes, 3);
        }
        ASSERT_EQ(record.ends.size(), 1u);
        EXPECT_EQ(record.ends[0], ChannelEnd::end_command);
    }
}

INSTANTIATE_TEST_SUITE_P(Songs, RecordingSink,
                         ::testing::Values(KELPO_EXAMPLE_SONG, KELPO_FIXTURES "/every_command.txt"));

}  // namespace
}  // namespace kelpo::test

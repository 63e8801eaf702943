// The song assembler that builds the example song and test fixtures.
#include <gtest/gtest.h>

#include "assembler.h"
#include "support.h"

namespace kelpo::test {
namespace {

std::string assembled(const std::string& source) {
    std::vector<std::uint8_t> out;
    std::string error;
    EXPECT_TRUE(mdxasm::assemble(source, out, error)) << error;
    return to_hex(out);
}

TEST(Assembler, LaysOutHeaderTracksAndVoices) {
    EXPECT_EQ(assembled("title \"A\"\npcm \"\"\ntrack\n t 200 @1 n c4 24 r 130\nvoice 1\n con 2 fl 3\n"),
              canon("41 0D 0A 1A 00, 00 0D, 00 04, FF C8 FD 01 B9 17 7F 01 F1, "
                    "01 1A 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"));
}

TEST(Assembler, RepeatDisplacementsPointAtBodyAndExit) {
    // Stream offsets: F6 at 4, body at 7, escape at 9 leaves to 17, end at 14
    // jumps back to 7. C4 is note byte B9, D4 is BB; no voices: the voice
    // offset points at the end.
    EXPECT_EQ(assembled("track\n [ 3 n c4 1 / n d4 1 ]\n"),
              canon("0D 0A 1A 00, 00 12, 00 04, F6 03 00 B9 00 F4 00 03 BB 00 F5 FF F6 F1"));
}

TEST(Assembler, ReportsMistakesWithTheirLine) {
    std::vector<std::uint8_t> out;
    std::string error;
    EXPECT_FALSE(mdxasm::assemble("track\n n h4 10\n", out, error));
    EXPECT_EQ(error.substr(0, 7), "line 2:");
    EXPECT_FALSE(mdxasm::assemble("track\n [ 2 n c4 1\n", out, error));
    EXPECT_FALSE(mdxasm::assemble("title \"x\"\n", out, error));
}

}  // namespace
}  // namespace kelpo::test

namespace kelpo::test {
namespace {

std::string file_text(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    std::string text;
    if (f == nullptr) return text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
    return text;
}

TEST(Assembler, ExampleSongIsBuiltFromItsSource) {
    std::vector<std::uint8_t> built;
    std::string error;
    ASSERT_TRUE(mdxasm::assemble(file_text(KELPO_EXAMPLE_SOURCE), built, error)) << error;
    std::string shipped = file_text(KELPO_EXAMPLE_SONG);
    EXPECT_EQ(std::string(built.begin(), built.end()), shipped)
        << "examples/demo.mdx is out of date: mdxasm examples/demo.txt examples/demo.mdx";
}

}  // namespace
}  // namespace kelpo::test

// Songs of the end-to-end tests, in the assembler's language. The API tests
// convert each of them as well, beside the fixtures and the fuzzer's seeds.
#pragma once

namespace kelpo::test {

// A one-track song with one voice record: "simple.mdx" in every test.
inline constexpr const char* kSimple = "title \"t\"\ntrack\n @1 n c4 24\nvoice 1\n con 1\n";

// Two tracks and no voice record: the bank keeps its defaults.
inline constexpr const char* kNoVoices = "title \"no voices\"\npcm \"x.pdx\"\ntrack\n n c4 24\ntrack\n r 10\n";

// Two voice records, one through bit 7 of its number, and an LFO setting
// that the track pass writes into the first one's slot.
inline constexpr const char* kTwoVoices =
    "track\n @1 lfo 2 160 16 32 0x11 n c4 24\n"
    "voice 1\n con 4 fl 6 mask 15\n"
    " op m1 tl 27 ar 31 d1r 12 d2r 3 rr 6 d1l 2 ks 1 mul 2 dt1 3\n"
    " op m2 tl 0 ar 31 d1r 9 d2r 2 rr 7 d1l 3 mul 1\n"
    " op c1 tl 35 ar 25 d1r 10 d2r 4 rr 6 d1l 4 mul 4 dt1 7 dt2 1\n"
    " op c2 tl 4 ar 31 d1r 8 d2r 1 rr 8 d1l 2 mul 1 amsen 1\n"
    "voice 0x83\n con 7 mask 1\n op m1 ar 20\n";

}  // namespace kelpo::test

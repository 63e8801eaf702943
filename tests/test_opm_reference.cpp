// The YM2151 emulation against the chip's own output on short register
// scripts (tests/fixtures/opm-reference, recorded from a cycle-accurate
// model of the chip): sample for sample where src/opm models the chip's
// timing, else within a bound on the 1/3-octave band levels. And short
// renders pinned by a hash of their bytes, for paths whose every sample
// counts but that no recording covers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "opm/opm.h"
#include "opm_reference.h"

namespace kelpo::test {
namespace {

// A recorded case: from which recorded frame on every sample must agree
// (0: none need to), and the largest RMS error of the band levels in dB.
struct ReferenceCase {
    const char* name;
    std::size_t exact_from;
    double band_db;
};

// Exact: the sines (the phase table, the operator's tables, the DAC word),
// TL, M1's feedback, every connection (its late links, and the left output
// that takes C1 and C2 a frame late), the key-on masks (a key change misses
// the envelope step of its own frame), a key on during a release (the
// clock's phase against the slow rates' steps), the square LFO's vibrato
// at every PMS and its tremolo at every AMS, the saw's, the triangle's and
// the noise waveform's vibrato and tremolo (the LFO's turns every 8th
// frame, the tremolo 4 frames behind the vibrato, the vibrato's size a turn
// late; the noise waveform's own register and its step turns).
// Every envelope case too: attacks, decays and releases at slow and fast
// rates on both key scalings (the fast rates' pattern on the clock's steps,
// a write on a step's frame too late for that step: a key off's step still
// moves the decay).
// The rest agree until the first frame where src/opm leaves the chip's
// timing out: a TL change of the noise (which the chip shows a frame
// sooner than its key-on), the 0 or -8 of channel 8 between the NE write
// and the key-on, and the noise's last level at the end of its release
// (which the chip shows for one frame, src/opm not). The noise's own bits
// agree from the first noise frame on (the test below).
constexpr std::size_t kSineOn = 68;
const ReferenceCase kCases[] = {
        {"sine_kc_00", kSineOn, 0.01}, {"sine_kc_0A", kSineOn, 0.01}, {"sine_kc_0E", kSineOn, 0.01},
        {"sine_kc_14", kSineOn, 0.01}, {"sine_kc_1A", kSineOn, 0.01}, {"sine_kc_21", kSineOn, 0.01},
        {"sine_kc_2A", kSineOn, 0.01}, {"sine_kc_36", kSineOn, 0.01}, {"sine_kc_3A", kSineOn, 0.01},
        {"sine_kc_44", kSineOn, 0.01}, {"sine_kc_4A", kSineOn, 0.01}, {"sine_kc_4A_kf_07", kSineOn, 0.01},
        {"sine_kc_4A_kf_08", kSineOn, 0.01}, {"sine_kc_4A_kf_39", kSineOn, 0.01},
        {"sine_kc_4A_kf_55", kSineOn, 0.01}, {"sine_kc_4A_kf_63", kSineOn, 0.01}, {"sine_kc_4C", kSineOn, 0.01},
        {"sine_kc_58", kSineOn, 0.01}, {"sine_kc_5A", kSineOn, 0.01}, {"sine_kc_65", kSineOn, 0.01},
        {"sine_kc_6A", kSineOn, 0.01}, {"sine_kc_70", kSineOn, 0.01}, {"sine_kc_7A", kSineOn, 0.01},
        {"sine_kc_7E", kSineOn, 0.01}, {"tl_steps", 4, 0.01},
        {"fb_m1_fl_6_kc_2A", 4, 0.01}, {"fb_m1_fl_6_kc_4A", 4, 0.01},
        {"fb_m1_fl_7_kc_2A", 4, 0.01}, {"fb_m1_fl_7_kc_4A", 4, 0.01},
        {"noise_tl_nfrq_31", 0, 0.02},
        // The connections, with the late links and the left output's late C1
        // and C2.
        {"con_0_fl_0", 4, 0.01}, {"con_0_fl_4", 4, 0.01}, {"con_0_fl_7", 4, 0.01},
        {"con_1_fl_0", 4, 0.01}, {"con_1_fl_4", 4, 0.01}, {"con_1_fl_7", 4, 0.01},
        {"con_2_fl_0", 4, 0.01}, {"con_2_fl_4", 4, 0.01}, {"con_2_fl_7", 4, 0.01},
        {"con_3_fl_0", 4, 0.01}, {"con_3_fl_4", 4, 0.01}, {"con_3_fl_7", 4, 0.01},
        {"con_4_fl_0", 4, 0.01}, {"con_4_fl_4", 4, 0.01}, {"con_4_fl_7", 4, 0.01},
        {"con_5_fl_0", 4, 0.01}, {"con_5_fl_4", 4, 0.01}, {"con_5_fl_7", 4, 0.01},
        {"con_6_fl_0", 4, 0.01}, {"con_6_fl_4", 4, 0.01}, {"con_6_fl_7", 4, 0.01},
        {"con_7_fl_0", 4, 0.01}, {"con_7_fl_4", 4, 0.01}, {"con_7_fl_7", 4, 0.01},
        // Envelopes, key on in a release, key-on masks.
        {"env_ar_kc_1E", 4, 0.01}, {"env_ar_kc_6A", 4, 0.01}, {"env_d1r_kc_1E", 4, 0.01},
        {"env_d1r_kc_6A", 4, 0.01}, {"env_d2r_kc_1E", 4, 0.01}, {"env_d2r_kc_6A", 4, 0.01},
        {"env_rr_kc_1E", 4, 0.01}, {"env_rr_kc_6A", 4, 0.01}, {"keyon_during_release", 4, 0.01},
        {"slot_mask", 4, 0.01},
        // The top of the range with DT2 (then a vibrato that starts off by
        // a fraction of a cycle), the vibrato depths, the tremolo, the noise.
        {"dt2_top", 0, 0.25}, {"pms_1", 4, 0.01}, {"pms_2", 4, 0.01}, {"pms_3", 4, 0.01},
        {"pms_4", 4, 0.01}, {"pms_5", 4, 0.01}, {"pms_6", 4, 0.01}, {"pms_7", 4, 0.01},
        {"ams_1", 4, 0.01}, {"ams_2", 4, 0.01}, {"ams_3", 4, 0.01},
        {"lfo_wave_0_saw", 4, 0.01}, {"lfo_wave_1_square", 4, 0.01}, {"lfo_wave_2_triangle", 4, 0.01},
        {"lfo_wave_3_noise", 4, 0.01}, {"noise_tl_nfrq_08", 0, 0.01}, {"noise_release", 0, 0.01},
        // The first 4.5 s of examples/demo.mdx as the player writes it.
        {"song_demo", 0, 0.5},
};

TEST(OpmReference, EachRecordedCaseAgreesWithTheChip) {
    const std::string folder = KELPO_OPM_REFERENCE;
    for (const ReferenceCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const OpmScript script = read_opm_script(folder + "/" + c.name + ".writes");
        const std::vector<std::int16_t> chip = read_s16(folder + "/" + c.name + ".s16");
        ASSERT_GT(script.frames, 0u);
        ASSERT_EQ(chip.size(), 2 * script.frames);
        // The chip shows a write 4 frames later.
        const std::vector<std::int16_t> ours = play_opm_script(script, 4);
        if (c.exact_from > 0) {
            const OpmExactness e = compare_exact(ours, chip, c.exact_from);
            EXPECT_EQ(e.equal, e.total) << "first difference at frame " << e.first_difference;
        }
        EXPECT_LE(band_error_db(ours, chip, 4), c.band_db);
    }
}

// The noise generator bit for bit: the sign of channel 8's noise in every
// recorded frame from the first after the NE write's 2 frames, at NFRQ 8
// and 31 (the same writes but the NFRQ, so the counter's wait for a new
// NFRQ counts too) and through a release.
TEST(OpmReference, TheNoiseBitsAreTheChips) {
    const std::string folder = KELPO_OPM_REFERENCE;
    for (const char* name : {"noise_tl_nfrq_08", "noise_tl_nfrq_31", "noise_release"}) {
        SCOPED_TRACE(name);
        const OpmScript script = read_opm_script(folder + "/" + name + ".writes");
        const std::vector<std::int16_t> chip = read_s16(folder + "/" + name + ".s16");
        ASSERT_EQ(chip.size(), 2 * script.frames);
        const std::vector<std::int16_t> ours = play_opm_script(script, 4);
        std::size_t differ = 0, first = 0;
        for (std::size_t j = 61; j < script.frames; ++j) {
            for (int side = 0; side < 2; ++side) {
                if ((ours[2 * j + side] < 0) != (chip[2 * j + side] < 0) && differ++ == 0) first = j;
            }
        }
        EXPECT_EQ(differ, 0u) << "first at frame " << first;
    }
}

// The end of the noise's release: linear in the attenuation, the noise
// would fall by 8 a step to its last level, but the chip stands at silence
// from 1008 on (its 0 or -8 from the frame after its last level, 24).
TEST(OpmReference, TheNoiseFallsSilentWhereTheChipsDoes) {
    const std::string folder = KELPO_OPM_REFERENCE;
    const OpmScript script = read_opm_script(folder + "/noise_release.writes");
    const std::vector<std::int16_t> chip = read_s16(folder + "/noise_release.s16");
    ASSERT_EQ(chip.size(), 2 * script.frames);
    const std::vector<std::int16_t> ours = play_opm_script(script, 4);
    constexpr std::size_t kSilentFrom = 103063;
    ASSERT_EQ(chip[2 * (kSilentFrom - 1)], 24);
    const OpmExactness e = compare_exact(ours, chip, kSilentFrom);
    EXPECT_EQ(e.equal, e.total) << "first difference at frame " << e.first_difference;
}

// ---------------------------------------------------------------------------
// Pinned renders

std::uint64_t fnv1a(const std::vector<std::int16_t>& samples) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::int16_t v : samples) {
        for (int b = 0; b < 2; ++b) {
            h ^= static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> (8 * b));
            h *= 0x100000001b3ull;
        }
    }
    return h;
}

// The sine voice of the recordings (CON 7, M1 alone at TL 0, AR 31, RR 15)
// on channel 1, with M1's 0x40 and 0xA0 registers and 0x38 given.
std::vector<OpmWrite> sine_voice(std::uint8_t dt1_mul, std::uint8_t ams_en, std::uint8_t pms_ams) {
    std::vector<OpmWrite> w = {{0, 0x20, 0xC7}, {0, 0x38, pms_ams}, {0, 0x40, dt1_mul}, {0, 0x60, 0x00},
                               {0, 0x80, 0x1F}, {0, 0xA0, ams_en},  {0, 0xE0, 0x0F}};
    for (std::uint8_t slot = 8; slot < 32; slot += 8) {
        w.push_back({0, static_cast<std::uint8_t>(0x60 + slot), 0x7F});
        w.push_back({0, static_cast<std::uint8_t>(0x80 + slot), 0x00});
    }
    return w;
}

struct PinnedCase {
    const char* what;
    std::vector<OpmWrite> writes;
    std::size_t frames;
    std::uint64_t hash;
};

std::vector<PinnedCase> pinned_cases() {
    std::vector<PinnedCase> cases;
    // The triangle's tremolo over two LFO periods at full depth: each of its
    // steps is a level of the sound.
    {
        std::vector<OpmWrite> w = sine_voice(0x01, 0x80, 0x03);
        for (const OpmWrite& x : std::vector<OpmWrite>{
                     {0, 0x1B, 0x02}, {0, 0x18, 0xE0}, {0, 0x19, 0x7F}, {0, 0x28, 0x4A}, {0, 0x08, 0x08}}) {
            w.push_back(x);
        }
        cases.push_back({"triangle tremolo", w, 8400, 0x98390d76c76c9561ull});
    }
    // DT1 1..3 and 5..7 (MUL 3) at a note in each key code group of every
    // octave: the detune table row by row.
    {
        std::vector<OpmWrite> w = sine_voice(0x03, 0x00, 0x00);
        w.push_back({0, 0x08, 0x08});
        std::size_t at = 0;
        for (int octave = 0; octave < 8; ++octave) {
            for (int group = 0; group < 4; ++group) {
                w.push_back({at, 0x28, static_cast<std::uint8_t>(octave << 4 | group << 2)});
                for (std::uint8_t dt1 : {1, 2, 3, 5, 6, 7}) {
                    w.push_back({at, 0x40, static_cast<std::uint8_t>(dt1 << 4 | 3)});
                    at += 40;
                }
            }
        }
        cases.push_back({"DT1 across the key codes", w, at, 0x11d70ccd3f1139a9ull});
    }
    return cases;
}

TEST(OpmReference, PinnedRendersGiveTheSameBytes) {
    for (const PinnedCase& c : pinned_cases()) {
        OpmScript script;
        script.writes = c.writes;
        script.frames = c.frames;
        const std::uint64_t h = fnv1a(play_opm_script(script, 0));
        EXPECT_EQ(h, c.hash) << c.what << ": " << std::hex << h;
    }
}

}  // namespace
}  // namespace kelpo::test

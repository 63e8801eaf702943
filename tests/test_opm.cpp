// The YM2151 emulation, measured from its samples against the chip's
// documented behaviour: pitch, detunes and multipliers, envelope times,
// connections, feedback, LFO and noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "opm/opm.h"
#include "sound.h"

namespace kelpo::test {
namespace {

using opm::Chip;

constexpr double kRate = opm::kDefaultClock / 64.0;  // 62,500 Hz

// Operators in register order; the key-on mask's bits for them.
enum Slot { M1 = 0, M2 = 1, C1 = 2, C2 = 3 };
constexpr std::uint8_t kKeyBit[4] = {0x08, 0x20, 0x10, 0x40};

struct OperatorSetting {
    int dt1 = 0, mul = 1, tl = 127, ks = 0, ar = 31, ams_en = 0, d1r = 0, dt2 = 0, d2r = 0, d1l = 0, rr = 15;
};

void set_operator(Chip& chip, int channel, int slot, const OperatorSetting& s) {
    const int at = slot * 8 + channel;
    opm::write(chip, static_cast<std::uint8_t>(0x40 + at), static_cast<std::uint8_t>(s.dt1 << 4 | s.mul));
    opm::write(chip, static_cast<std::uint8_t>(0x60 + at), static_cast<std::uint8_t>(s.tl));
    opm::write(chip, static_cast<std::uint8_t>(0x80 + at), static_cast<std::uint8_t>(s.ks << 6 | s.ar));
    opm::write(chip, static_cast<std::uint8_t>(0xA0 + at), static_cast<std::uint8_t>(s.ams_en << 7 | s.d1r));
    opm::write(chip, static_cast<std::uint8_t>(0xC0 + at), static_cast<std::uint8_t>(s.dt2 << 6 | s.d2r));
    opm::write(chip, static_cast<std::uint8_t>(0xE0 + at), static_cast<std::uint8_t>(s.d1l << 4 | s.rr));
}

// KC and KF (1/64 semitone) of a frequency at the 4 MHz clock. The chip's
// tuning puts KC 0x4A (octave 4, A) at 440 Hz with a 3.579545 MHz clock;
// within an octave the note codes run C# D D# E F F# G G# A A# B C with the
// codes 3, 7, 11, 15 unused.
struct KeyCode {
    std::uint8_t kc, kf;
};
KeyCode key_code_for(double hz) {
    const double a4 = 440.0 * opm::kDefaultClock / 3579545.0;
    const long steps = std::lround(4 * 768 + 8 * 64 + 768 * std::log2(hz / a4));
    const long octave = steps / 768, note = steps % 768 / 64, kf = steps % 64;
    const long code = note / 3 * 4 + note % 3;
    return {static_cast<std::uint8_t>(octave << 4 | code), static_cast<std::uint8_t>(kf << 2)};
}
double midi_hz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

void set_note(Chip& chip, int channel, KeyCode key) {
    opm::write(chip, static_cast<std::uint8_t>(0x28 + channel), key.kc);
    opm::write(chip, static_cast<std::uint8_t>(0x30 + channel), key.kf);
}

void key_on(Chip& chip, int channel, int mask) {
    opm::write(chip, 0x08, static_cast<std::uint8_t>(mask | channel));
}

// An operator at full level (the default setting is a muted one).
OperatorSetting loud() {
    OperatorSetting s;
    s.tl = 0;
    return s;
}

// A chip with one channel playing a plain sine on C2 alone (CON 7, the
// other operators muted), both outputs on.
Chip sine_voice(KeyCode key, const OperatorSetting& c2 = loud(), int channel = 0) {
    Chip chip;
    opm::reset(chip);
    opm::write(chip, static_cast<std::uint8_t>(0x20 + channel), 0xC7);
    for (int slot = 0; slot < 4; ++slot) set_operator(chip, channel, slot, OperatorSetting{});
    set_operator(chip, channel, C2, c2);
    set_note(chip, channel, key);
    return chip;
}

// `frames` frames; the left and right samples apart.
struct Stereo {
    std::vector<double> left, right;
};
Stereo render(Chip& chip, std::size_t frames) {
    std::vector<std::int16_t> out(2 * frames);
    opm::generate(chip, out.data(), frames);
    Stereo s;
    s.left.resize(frames);
    s.right.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        s.left[i] = out[2 * i];
        s.right[i] = out[2 * i + 1];
    }
    return s;
}
std::vector<double> render_left(Chip& chip, std::size_t frames) { return render(chip, frames).left; }

// Magnitude of the spectrum at `hz` (Hann window).
double spectrum_at(const std::vector<double>& x, double hz) { return std::sqrt(tone_power(x, kRate, hz)); }

// The spectrum's peak near `guess`: a search in cents, coarse then fine.
double spectrum_peak(const std::vector<double>& x, double guess, double span_cents) {
    double best = guess;
    for (double step : {1.0, 0.1, 0.01}) {
        const double centre = best;
        double best_value = -1;
        for (double c = -span_cents; c <= span_cents; c += step) {
            const double hz = centre * std::pow(2.0, c / 1200);
            const double v = spectrum_at(x, hz);
            if (v > best_value) {
                best_value = v;
                best = hz;
            }
        }
        span_cents = step * 2;
    }
    return best;
}

double cents(double hz, double reference) { return 1200 * std::log2(hz / reference); }

// Frequency of a sine from its rising zero crossings (interpolated), for
// shifts far finer than a spectrum's resolution.
double crossing_frequency(const std::vector<double>& x) {
    double first = -1, last = -1;
    long count = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            const double t = static_cast<double>(i - 1) + -x[i - 1] / (x[i] - x[i - 1]);
            if (first < 0) first = t;
            last = t;
            ++count;
        }
    }
    return count > 1 ? (count - 1) / (last - first) * kRate : 0;
}

// Amplitude per window of `window` samples (from the RMS), in dB below the
// chip's full operator level.
std::vector<double> level_db(const std::vector<double>& x, std::size_t window) {
    std::vector<double> out;
    for (std::size_t at = 0; at + window <= x.size(); at += window) {
        double sum = 0;
        for (std::size_t i = at; i < at + window; ++i) sum += x[i] * x[i];
        const double amplitude = std::sqrt(2 * sum / static_cast<double>(window));
        out.push_back(amplitude > 0 ? 20 * std::log10(amplitude / 8168.0) : -200);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Phase generator

TEST(OpmPitch, SineIsWithinFourCentsOfEqualTemperamentAcrossTheRange) {
    // The chip's own increments are up to 1.8 cents off equal temperament
    // (+1.6 in octave 0), and KF rounds to 0.8 cents.
    for (int note : {16, 24, 33, 40, 45, 52, 57, 60, 64, 69, 76, 81, 88, 93, 100, 105, 109}) {
        const double hz = midi_hz(note);
        Chip chip = sine_voice(key_code_for(hz));
        key_on(chip, 0, kKeyBit[C2]);
        const std::vector<double> x = render_left(chip, 62500);
        const double peak = spectrum_peak(x, hz, 30);
        EXPECT_LT(std::fabs(cents(peak, hz)), 4.0) << "MIDI note " << note << ": " << peak << " Hz for " << hz;
    }
}

TEST(OpmPitch, NoteCodesSkipTheUnusedCodesAndKfStepsBy64thsOfASemitone) {
    // KC 0x4E (octave 4, code 14 = C) is three semitones above 0x4A; the
    // unused code 0x4B sounds as the code above it; KF 32 is half a semitone;
    // all within the chip's own table's 2 cents of equal temperament.
    auto pitch_of = [](std::uint8_t kc, std::uint8_t kf) {
        Chip chip = sine_voice({kc, kf});
        key_on(chip, 0, kKeyBit[C2]);
        return crossing_frequency(render_left(chip, 31250));
    };
    const double a = pitch_of(0x4A, 0);
    EXPECT_NEAR(cents(pitch_of(0x4E, 0), a), 300, 2);
    EXPECT_NEAR(cents(pitch_of(0x4C, 0), a), 100, 2);
    EXPECT_NEAR(pitch_of(0x4B, 0), pitch_of(0x4C, 0), 0.01);
    EXPECT_NEAR(pitch_of(0x4F, 0), pitch_of(0x50, 0), 0.01);
    EXPECT_NEAR(cents(pitch_of(0x4A, 32 << 2), a), 50, 2);
    EXPECT_NEAR(cents(pitch_of(0x5A, 0), a), 1200, 0.5);
    // The chip's A4 at 4 MHz: increment 8248 of 2^20 a frame.
    EXPECT_NEAR(a, 8248 * kRate / (1 << 20), 0.01);
}

TEST(OpmPitch, MulAndDt2PutThePartialAtTheirDocumentedRatios) {
    const KeyCode key = key_code_for(300);
    auto frequency = [&](int mul, int dt2) {
        OperatorSetting s = loud();
        s.mul = mul;
        s.dt2 = dt2;
        Chip chip = sine_voice(key, s);
        key_on(chip, 0, kKeyBit[C2]);
        return crossing_frequency(render_left(chip, 62500));
    };
    const double base = frequency(1, 0);
    // MUL 0 is x1/2, MUL n is xn.
    for (int mul : {0, 2, 3, 5, 7, 10, 15}) {
        const double ratio = mul == 0 ? 0.5 : mul;
        EXPECT_NEAR(frequency(mul, 0) / base, ratio, ratio * 1e-4) << "MUL " << mul;
    }
    // DT2 1..3: x1.41, x1.57, x1.73 as the documentation gives them (two decimals).
    const double dt2_ratio[4] = {1.0, 1.41, 1.57, 1.73};
    for (int dt2 = 1; dt2 < 4; ++dt2) {
        EXPECT_NEAR(frequency(1, dt2) / base, dt2_ratio[dt2], 0.006) << "DT2 " << dt2;
        EXPECT_NEAR(frequency(3, dt2) / base, 3 * dt2_ratio[dt2], 3 * 0.006) << "DT2 " << dt2 << " with MUL 3";
    }
}

TEST(OpmPitch, Dt1ShiftsByTheDocumentedDetuneTable) {
    // The chip's detune for key codes 0, 18 and 31, in 2^-20 of a cycle per
    // sample: DT1 1..3 add, 5..7 subtract, 0 and 4 none.
    struct Case {
        std::uint8_t kc;
        int amount[4];
    };
    const Case cases[] = {{0x00, {0, 0, 1, 2}}, {0x4A, {0, 3, 6, 9}}, {0x7E, {0, 8, 16, 22}}};
    constexpr double kUnitHz = kRate / (1 << 20);
    for (const Case& c : cases) {
        auto frequency = [&](int dt1, int mul) {
            OperatorSetting s = loud();
            s.dt1 = dt1;
            s.mul = mul;
            Chip chip = sine_voice({c.kc, 0}, s);
            key_on(chip, 0, kKeyBit[C2]);
            return crossing_frequency(render_left(chip, 2 * 62500));
        };
        const double base = frequency(0, 1);
        for (int dt1 = 1; dt1 < 8; ++dt1) {
            const int sign = dt1 < 4 ? 1 : -1;
            const double expected = sign * c.amount[dt1 & 3] * kUnitHz;
            EXPECT_NEAR(frequency(dt1, 1) - base, expected, 0.2 * kUnitHz) << "KC " << int{c.kc} << " DT1 " << dt1;
        }
        // The detune is added before MUL, so it grows with it.
        EXPECT_NEAR(frequency(3, 4) - 4 * base, 4 * c.amount[3] * kUnitHz, 0.8 * kUnitHz) << "KC " << int{c.kc};
    }
}

// ---------------------------------------------------------------------------
// Envelope generator

// The documented rate table of Yamaha's FM chips, at this clock: the time of
// a decay over the whole 96 dB at rate 4k + s (k 1..11) is 2^(11 - k) * 8 /
// (4 + s) envelope steps of 3 samples per 0.094 dB; each further four rates
// halve it; rates 60..63 all take 1024 * 3 / 8 samples. Attacks take 0.0720
// of the decay time at the same rate (the family's tables: 2826.24 ms
// against 39280.64 ms at rate 4), rates 62 and 63 none.
double decay_ms(int rate) {
    const int k = rate / 4, s = rate % 4;
    double samples_per_step;
    if (k >= 15) {
        samples_per_step = 3.0 / 8;
    } else if (k >= 12) {
        samples_per_step = 3.0 * 4 / (4 + s) / (1 << (k - 12));
    } else {
        samples_per_step = 3.0 * (1 << (11 - k)) * 8 / (4 + s);
    }
    return 1024 * samples_per_step / kRate * 1000;
}
double attack_ms(int rate) { return decay_ms(rate) * 2826.24 / 39280.64; }

// Milliseconds from the start until the level first meets `db`, falling or
// rising, between the windows' centres by linear interpolation.
constexpr std::size_t kWindow = 125;  // 2 ms, four periods of the test tone
double time_to(const std::vector<double>& levels, double db, bool falling) {
    constexpr double kWindowMs = kWindow / kRate * 1000;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (falling ? levels[i] <= db : levels[i] >= db) {
            if (i == 0) return kWindowMs / 2;
            const double f = (db - levels[i - 1]) / (levels[i] - levels[i - 1]);
            return (static_cast<double>(i) - 0.5 + f) * kWindowMs;
        }
    }
    return -1;
}

// The test tone: 2 kHz, an exact four periods to a window. KC 0x6A's key
// code is 26, which adds 26 >> (3 - KS) to every rate.
const KeyCode kToneKey = key_code_for(2000);
int key_scale_offset(KeyCode key, int ks) { return (key.kc >> 2) >> (3 - ks); }

TEST(OpmEnvelope, DecayTimesFollowTheRateTable) {
    for (int d1r : {7, 11, 15, 19, 23}) {
        OperatorSetting s = loud();
        s.d1r = d1r;
        s.d1l = 15;
        const int rate = 2 * d1r + key_scale_offset(kToneKey, 0);
        // To -48 dB: half of the 96 dB the table's time covers.
        const double expected = decay_ms(rate) / 2;
        Chip chip = sine_voice(kToneKey, s);
        key_on(chip, 0, kKeyBit[C2]);
        const auto frames = static_cast<std::size_t>(expected * 1.3 * kRate / 1000) + 2000;
        const double measured = time_to(level_db(render_left(chip, frames), kWindow), -48, true);
        EXPECT_NEAR(measured, expected, expected * 0.1) << "D1R " << d1r << " (rate " << rate << ")";
    }
}

TEST(OpmEnvelope, AttackTimesFollowTheRateTable) {
    for (int ar : {5, 8, 11, 14, 17, 20}) {
        OperatorSetting s = loud();
        s.ar = ar;
        const int rate = 2 * ar + key_scale_offset(kToneKey, 0);
        const double expected = attack_ms(rate);
        Chip chip = sine_voice(kToneKey, s);
        key_on(chip, 0, kKeyBit[C2]);
        const auto frames = static_cast<std::size_t>(expected * 1.3 * kRate / 1000) + 2000;
        // Up to within 1.5 envelope steps of full level.
        const double measured = time_to(level_db(render_left(chip, frames), kWindow), -0.14, false);
        EXPECT_NEAR(measured, expected, expected * 0.1) << "AR " << ar << " (rate " << rate << ")";
    }
    // AR 31 is immediate.
    Chip chip = sine_voice(kToneKey);
    key_on(chip, 0, kKeyBit[C2]);
    EXPECT_GT(level_db(render_left(chip, kWindow), kWindow)[0], -0.2);
}

TEST(OpmEnvelope, ReleaseTimesFollowTheRateTable) {
    for (int rr : {3, 5, 7, 9, 11}) {
        OperatorSetting s = loud();
        s.rr = rr;
        const int rate = 4 * rr + 2 + key_scale_offset(kToneKey, 0);
        const double expected = decay_ms(rate) / 2;
        Chip chip = sine_voice(kToneKey, s);
        key_on(chip, 0, kKeyBit[C2]);
        render_left(chip, 1000);
        key_on(chip, 0, 0);
        const auto frames = static_cast<std::size_t>(expected * 1.3 * kRate / 1000) + 2000;
        const double measured = time_to(level_db(render_left(chip, frames), kWindow), -48, true);
        EXPECT_NEAR(measured, expected, expected * 0.1) << "RR " << rr << " (rate " << rate << ")";
    }
}

TEST(OpmEnvelope, KeyScalingRaisesTheRatesWithPitch) {
    // The same D1R at a low and a high note: with KS 3 the high note's
    // decay is faster by the key codes' difference in rate; KS 0 adds only
    // a quarter of it (key code >> 3).
    auto decay_time = [](KeyCode key, int ks) {
        OperatorSetting s = loud();
        s.d1r = 12;
        s.d1l = 15;
        s.ks = ks;
        Chip chip = sine_voice(key, s);
        key_on(chip, 0, kKeyBit[C2]);
        return time_to(level_db(render_left(chip, 62500 * 3), kWindow), -24, true);
    };
    const KeyCode low = key_code_for(250), high = kToneKey;
    const int low_code = low.kc >> 2, high_code = high.kc >> 2;
    ASSERT_GE(high_code - low_code, 8);
    double previous = 1e9;
    for (int ks = 0; ks < 4; ++ks) {
        const double t_high = decay_time(high, ks);
        EXPECT_LT(t_high, previous) << "KS " << ks;
        previous = t_high;
        const double expected = decay_ms(24 + key_scale_offset(high, ks)) / 4;
        EXPECT_NEAR(t_high, expected, expected * 0.1) << "KS " << ks;
    }
    const double t_low = decay_time(low, 3);
    EXPECT_NEAR(t_low, decay_ms(24 + low_code) / 4, decay_ms(24 + low_code) / 40);
    EXPECT_GT(t_low / decay_time(high, 3), 3.5);  // 8 or more rates apart: 2^2 or more
}

TEST(OpmEnvelope, D1lIsWhereTheFirstDecayHandsOverToTheSecond) {
    for (int d1l : {1, 3, 6, 10, 14}) {
        // D2R 0 holds the level where the first decay ends.
        OperatorSetting s = loud();
        s.d1r = 24;
        s.d1l = d1l;
        Chip chip = sine_voice(kToneKey, s);
        key_on(chip, 0, kKeyBit[C2]);
        const std::vector<double> levels = level_db(render_left(chip, 62500), kWindow);
        EXPECT_NEAR(levels.back(), -3.0 * d1l, 0.3) << "D1L " << d1l;
    }
    // With D2R the decay slows at D1L: the second half-rate's slope.
    OperatorSetting s = loud();
    s.d1r = 16;
    s.d2r = 10;
    s.d1l = 4;
    Chip chip = sine_voice(kToneKey, s);
    key_on(chip, 0, kKeyBit[C2]);
    const std::vector<double> levels = level_db(render_left(chip, 62500 * 2), kWindow);
    const int offset = key_scale_offset(kToneKey, 0);
    const double at_d1l = time_to(levels, -12, true);
    const double first_expected = decay_ms(32 + offset) * 12 / 96;
    EXPECT_NEAR(at_d1l, first_expected, first_expected * 0.1);
    const double second = time_to(levels, -24, true) - at_d1l;
    const double second_expected = decay_ms(20 + offset) * 12 / 96;
    EXPECT_NEAR(second, second_expected, second_expected * 0.1);
}

TEST(OpmEnvelope, TotalLevelAttenuatesInThreeQuarterDecibelSteps) {
    for (int tl : {0, 8, 20, 40, 64}) {
        OperatorSetting s = loud();
        s.tl = tl;
        Chip chip = sine_voice(kToneKey, s);
        key_on(chip, 0, kKeyBit[C2]);
        // The exponent table's last bits go as the level falls: a little
        // more leeway further down.
        EXPECT_NEAR(level_db(render_left(chip, 1000), 1000)[0], -0.75 * tl, 0.1 + 0.005 * tl) << "TL " << tl;
    }
}

// ---------------------------------------------------------------------------
// Connections and outputs

TEST(OpmAlgorithm, OperatorsKeyedAloneSoundOnlyWhenTheyAreCarriers) {
    // The carriers of CON 0..7 (bits for M1 M2 C1 C2).
    const int carriers[8] = {0b1000, 0b1000, 0b1000, 0b1000, 0b1100, 0b1110, 0b1110, 0b1111};
    for (int con = 0; con < 8; ++con) {
        for (int slot = 0; slot < 4; ++slot) {
            Chip chip;
            opm::reset(chip);
            opm::write(chip, 0x23, static_cast<std::uint8_t>(0xC0 | con));
            for (int s = 0; s < 4; ++s) {
                OperatorSetting o;
                o.tl = 0;
                set_operator(chip, 3, s, o);
            }
            set_note(chip, 3, key_code_for(440));
            key_on(chip, 3, kKeyBit[slot]);
            const double level = rms(render_left(chip, 4000));
            const bool carrier = (carriers[con] >> slot) & 1;
            if (carrier) {
                EXPECT_GT(level, 5000) << "CON " << con << " slot " << slot;
            } else {
                EXPECT_EQ(level, 0) << "CON " << con << " slot " << slot;
            }
        }
    }
}

TEST(OpmAlgorithm, ModulatorsChangeTheTimbreOfTheirCarriers) {
    // CON 4: M1 -> C1 and M2 -> C2. With M1 keyed as well C1's spectrum gains
    // sidebands; keying M2 changes C2 and leaves C1's sound alone.
    auto harmonics = [](int mask) {
        Chip chip;
        opm::reset(chip);
        opm::write(chip, 0x20, 0xC4);
        for (int s = 0; s < 4; ++s) {
            OperatorSetting o;
            o.tl = (s == M1 || s == M2) ? 20 : 0;
            set_operator(chip, 0, s, o);
        }
        set_note(chip, 0, key_code_for(500));
        key_on(chip, 0, mask);
        const std::vector<double> x = render_left(chip, 31250);
        double outside = 0;
        const double f = 500;
        for (int h = 2; h <= 8; ++h) outside += spectrum_at(x, f * h);
        return outside / spectrum_at(x, f);
    };
    EXPECT_LT(harmonics(kKeyBit[C1]), 0.01);
    EXPECT_GT(harmonics(kKeyBit[C1] | kKeyBit[M1]), 0.1);
    EXPECT_GT(harmonics(kKeyBit[C2] | kKeyBit[M2]), 0.1);
    EXPECT_LT(harmonics(kKeyBit[C1] | kKeyBit[M2]), 0.01);  // M2 alone is no carrier in CON 4
}

TEST(OpmAlgorithm, FeedbackPutsEnergyIntoTheHarmonics) {
    auto harmonic_share = [](int fl) {
        Chip chip;
        opm::reset(chip);
        opm::write(chip, 0x20, static_cast<std::uint8_t>(0xC7 | fl << 3));
        for (int s = 0; s < 4; ++s) {
            OperatorSetting o;
            o.tl = s == M1 ? 0 : 127;
            set_operator(chip, 0, s, o);
        }
        set_note(chip, 0, key_code_for(400));
        key_on(chip, 0, kKeyBit[M1]);
        const std::vector<double> x = render_left(chip, 31250);
        double fundamental = spectrum_at(x, 400), harmonics = 0;
        for (int h = 2; h <= 12; ++h) harmonics += std::pow(spectrum_at(x, 400.0 * h), 2);
        return harmonics / (harmonics + fundamental * fundamental);
    };
    // From none, each step of FL brightens the sound up to 5; 6 and 7 are
    // past the point where it turns to a sawtooth-like buzz and noise.
    const double none = harmonic_share(0);
    EXPECT_LT(none, 1e-4);
    double previous = none;
    for (int fl = 1; fl <= 5; ++fl) {
        const double share = harmonic_share(fl);
        EXPECT_GT(share, previous) << "FL " << fl;
        previous = share;
    }
    EXPECT_GT(harmonic_share(6), 0.2);
    EXPECT_GT(harmonic_share(7), 0.2);
}

TEST(OpmOutput, LrBitsRouteEachChannelAndPowerOnIsSilent) {
    Chip chip;
    opm::reset(chip);
    const Stereo quiet = render(chip, 2000);
    EXPECT_EQ(rms(quiet.left) + rms(quiet.right), 0);
    // Channel 1 left only (bit 6), channel 2 right only (bit 7), neither: silent.
    for (int rl : {0x40, 0x80, 0x00, 0xC0}) {
        Chip c = sine_voice(kToneKey, loud(), 1);
        opm::write(c, 0x21, static_cast<std::uint8_t>(rl | 7));
        key_on(c, 1, kKeyBit[C2]);
        const Stereo s = render(c, 2000);
        EXPECT_EQ(rms(s.left) > 1000, (rl & 0x40) != 0) << "RL " << rl;
        EXPECT_EQ(rms(s.right) > 1000, (rl & 0x80) != 0) << "RL " << rl;
    }
}

TEST(OpmOutput, ChannelsSumAndClipToSixteenBits) {
    // Eight channels of CON 7 with four carriers each at full level sum to
    // far more than 16 bits: the output clips, and never wraps; the DAC's
    // word holds -32768..32704.
    Chip chip;
    opm::reset(chip);
    for (int ch = 0; ch < 8; ++ch) {
        opm::write(chip, static_cast<std::uint8_t>(0x20 + ch), 0xC7);
        for (int s = 0; s < 4; ++s) {
            OperatorSetting o;
            o.tl = 0;
            set_operator(chip, ch, s, o);
        }
        set_note(chip, ch, {0x4A, 0});
        key_on(chip, ch, 0x78);
    }
    Chip wide = chip;
    const std::vector<double> x = render_left(chip, 1000);
    const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
    EXPECT_EQ(*hi, 32704);
    EXPECT_EQ(*lo, -32768);
    for (std::size_t i = 1; i < x.size(); ++i) ASSERT_LT(std::fabs(x[i] - x[i - 1]), 40000) << i;
    // The sums before the DAC's word go past 16 bits; the word is each sum
    // clipped, with the bits below its 10-bit mantissa cleared.
    std::vector<std::int32_t> sums(2000);
    opm::generate_wide(wide, sums.data(), 1000);
    EXPECT_GT(*std::max_element(sums.begin(), sums.end()), 100000);
    for (std::size_t i = 0; i < 1000; ++i) {
        const std::int32_t v = std::clamp(sums[2 * i], -32768, 32767);
        const int lost = std::max(0, static_cast<int>(std::bit_width(static_cast<std::uint32_t>(v < 0 ? ~v : v))) - 9);
        ASSERT_EQ(x[i], (v >> lost) * (1 << lost)) << i;
    }
}

TEST(OpmOutput, SameWritesGiveTheSameBytesAndTheStateIsCopyable) {
    Chip a = sine_voice(kToneKey);
    opm::write(a, 0x20, 0xFA);  // feedback and CON 2
    for (int s = 0; s < 4; ++s) {
        OperatorSetting o;
        o.tl = s * 9;
        o.mul = s + 1;
        o.d1r = 10;
        o.d1l = 3;
        set_operator(a, 0, s, o);
    }
    opm::write(a, 0x18, 0xC0);
    opm::write(a, 0x19, 0xFF);
    opm::write(a, 0x38, 0x53);
    key_on(a, 0, 0x78);
    std::vector<std::int16_t> first(2000), second(2000), third(2000);
    opm::generate(a, first.data(), 1000);
    Chip b = a;
    opm::generate(a, second.data(), 1000);
    // A copy carries on exactly; so do many small calls.
    for (int i = 0; i < 1000; i += 7) opm::generate(b, third.data() + 2 * i, std::min(7, 1000 - i));
    EXPECT_EQ(0, std::memcmp(second.data(), third.data(), 4000));
}

// How the frames are split into calls changes nothing, also where a channel
// falls silent inside a call: channel 8 with the noise on, released to
// silence, still gives the chip's 0 or -8 there, in calls of any size.
TEST(OpmOutput, TheSplitIntoCallsChangesNoSample) {
    const auto play = [](std::size_t call) {
        Chip chip;
        opm::reset(chip);
        opm::write(chip, 0x27, 0xC7);
        opm::write(chip, 0x0F, 0x85);
        for (int slot = 0; slot < 4; ++slot) set_operator(chip, 7, slot, loud());
        set_note(chip, 7, KeyCode{0x4A, 0});
        key_on(chip, 7, 0x78);
        std::vector<std::int16_t> out(2 * 32035);
        const auto run = [&](std::size_t from, std::size_t to) {
            for (std::size_t at = from; at < to; at += call) {
                opm::generate(chip, out.data() + 2 * at, std::min(call, to - at));
            }
        };
        run(0, 2035);
        key_on(chip, 7, 0);
        run(2035, out.size() / 2);
        return out;
    };
    const std::vector<std::int16_t> whole = play(1u << 20);
    EXPECT_NE(std::count(whole.end() - 2000, whole.end(), -8), 0);   // the released noise's floor
    for (std::size_t call : {1u, 7u, 1024u, 4099u}) {
        EXPECT_TRUE(play(call) == whole) << "calls of " << call << " frames";
    }
}

// A render that touches every unit (all connections, feedback, detunes, key
// scaling, the LFO's four waveforms, noise, both outputs, key offs), as a
// hash of its bytes: integer arithmetic gives the same bytes on every
// platform and build (the sanitizer build, other compilers, WebAssembly), so
// any change here is a change of the chip's sound and needs a reason.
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

TEST(OpmOutput, AFixedRenderGivesTheSameBytesEverywhere) {
    Chip chip;
    opm::reset(chip);
    std::vector<std::int16_t> all;
    auto run = [&](std::size_t frames) {
        std::vector<std::int16_t> out(2 * frames);
        opm::generate(chip, out.data(), frames);
        all.insert(all.end(), out.begin(), out.end());
    };
    opm::write(chip, 0x0F, 0x8C);
    opm::write(chip, 0x18, 0xD3);
    opm::write(chip, 0x19, 0x80 | 90);
    opm::write(chip, 0x19, 70);
    for (int ch = 0; ch < 8; ++ch) {
        opm::write(chip, static_cast<std::uint8_t>(0x20 + ch), static_cast<std::uint8_t>((ch % 3 + 1) << 6 | ch << 3 | ch));
        set_note(chip, ch, {static_cast<std::uint8_t>(0x10 + ch * 13), static_cast<std::uint8_t>(ch * 36)});
        opm::write(chip, static_cast<std::uint8_t>(0x38 + ch), static_cast<std::uint8_t>(ch << 4 | (ch & 3)));
        for (int slot = 0; slot < 4; ++slot) {
            OperatorSetting o;
            o.dt1 = (ch + slot) & 7;
            o.mul = (ch * 5 + slot * 3) & 15;
            o.tl = slot == 3 ? 4 : 20 + 6 * slot;
            o.ks = slot & 3;
            o.ar = 12 + ch * 2 + slot;
            o.ams_en = slot & 1;
            o.d1r = 6 + slot * 3;
            o.dt2 = (ch + slot) & 3;
            o.d2r = slot * 2;
            o.d1l = 2 + ch;
            o.rr = 5 + slot * 2;
            set_operator(chip, ch, slot, o);
        }
    }
    for (int wave = 0; wave < 4; ++wave) {
        opm::write(chip, 0x1B, static_cast<std::uint8_t>(wave));
        for (int ch = 0; ch < 8; ++ch) key_on(chip, ch, 0x78);
        run(3000 + 17 * static_cast<std::size_t>(wave));
        for (int ch = 0; ch < 8; ch += 2) key_on(chip, ch, 0x28);
        run(2500);
    }
    for (int ch = 0; ch < 8; ++ch) key_on(chip, ch, 0);
    run(4000);
    // It sounds, and rarely at full scale.
    const auto loud_samples = std::count_if(all.begin(), all.end(), [](std::int16_t v) { return v > 1000 || v < -1000; });
    const auto clipped = std::count_if(all.begin(), all.end(), [](std::int16_t v) { return v == 32704 || v == -32768; });
    EXPECT_GT(loud_samples, static_cast<long>(all.size() / 4));
    EXPECT_LT(clipped, static_cast<long>(all.size() / 100));
    EXPECT_EQ(fnv1a(all), 0x6a4ab704e77fd996ull) << std::hex << fnv1a(all);
}

// ---------------------------------------------------------------------------
// LFO

// LFRQ's documented law: the rate doubles every 16 steps, the low four bits
// step linearly in between; 255 is 52.9 Hz at 3.58 MHz (59.1 Hz here).
double lfo_hz(int lfrq) {
    return 59.1 * (16 + (lfrq & 15)) / 31.0 * std::pow(2.0, (lfrq >> 4) - 15);
}

// Instantaneous frequency of a sine, one value per rising zero crossing,
// with the times (in samples) where they were measured.
struct Track {
    std::vector<double> time, hz;
};
Track frequency_track(const std::vector<double>& x) {
    Track t;
    double last = -1;
    for (std::size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            const double at = static_cast<double>(i - 1) + -x[i - 1] / (x[i] - x[i - 1]);
            if (last >= 0) {
                t.time.push_back(at);
                t.hz.push_back(kRate / (at - last));
            }
            last = at;
        }
    }
    return t;
}

// Rate of a slow periodic curve: its upward crossings of its middle, with
// a quarter of its span of hysteresis against the measurement's jitter.
double curve_rate(const std::vector<double>& time, const std::vector<double>& value) {
    const auto [lo, hi] = std::minmax_element(value.begin(), value.end());
    const double middle = (*lo + *hi) / 2, hysteresis = (*hi - *lo) / 4;
    double first = -1, last = -1;
    long count = 0;
    bool below = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] < middle - hysteresis) below = true;
        if (below && value[i] >= middle) {
            below = false;
            if (first < 0) first = time[i];
            last = time[i];
            ++count;
        }
    }
    return count > 1 ? (count - 1) / (last - first) * kRate : 0;
}

Chip lfo_voice(int lfrq, int wave, int pmd, int amd, int pms, int ams, bool ams_en) {
    OperatorSetting s = loud();
    s.ams_en = ams_en;
    Chip chip = sine_voice(kToneKey, s);
    opm::write(chip, 0x18, static_cast<std::uint8_t>(lfrq));
    opm::write(chip, 0x1B, static_cast<std::uint8_t>(wave));
    opm::write(chip, 0x19, static_cast<std::uint8_t>(0x80 | pmd));
    opm::write(chip, 0x19, static_cast<std::uint8_t>(amd));
    opm::write(chip, 0x38, static_cast<std::uint8_t>(pms << 4 | ams));
    key_on(chip, 0, kKeyBit[C2]);
    return chip;
}

TEST(OpmLfo, PmdGivesVibratoAtTheLfrqRateAndPmsSetsItsDepth) {
    for (int lfrq : {0xB0, 0xC8, 0xD4, 0xE0}) {
        Chip chip = lfo_voice(lfrq, 2, 127, 0, 6, 0, false);
        const Track t = frequency_track(render_left(chip, 62500 * 2));
        const double rate = curve_rate(t.time, t.hz);
        EXPECT_NEAR(rate, lfo_hz(lfrq), lfo_hz(lfrq) * 0.03) << "LFRQ " << lfrq;
    }
    // Depth at full PMD, as measured on the chip: PMS 4 is +-48 cents, 5 +-98,
    // 6 +-396, 7 +-794 (PMD x 1/4, 1/2, 2, 4 KF units).
    const double base = 2000;
    for (auto [pms, depth] : {std::pair{4, 48.4}, {5, 98.4}, {6, 396.9}, {7, 793.8}}) {
        Chip chip = lfo_voice(0xC0, 2, 127, 0, pms, 0, false);
        const Track t = frequency_track(render_left(chip, 62500));
        const auto [lo, hi] = std::minmax_element(t.hz.begin(), t.hz.end());
        const double measured = (cents(*hi, base) - cents(*lo, base)) / 2;
        EXPECT_NEAR(measured, depth, depth * 0.1) << "PMS " << pms;
    }
    // No PMD, or PMS 0: a steady pitch.
    for (auto [pmd, pms] : {std::pair{0, 7}, {127, 0}}) {
        Chip chip = lfo_voice(0xC0, 2, pmd, 0, pms, 0, false);
        const Track t = frequency_track(render_left(chip, 31250));
        const auto [lo, hi] = std::minmax_element(t.hz.begin(), t.hz.end());
        EXPECT_LT(cents(*hi, *lo), 2.0);
    }
}

TEST(OpmLfo, AmdGivesTremoloOnlyOnOperatorsWithAmsEn) {
    // AMS 1, 2, 3: 23.9, 47.8 and 95.6 dB at full AMD; on an operator
    // without AMS-EN, none.
    for (auto [ams, depth] : {std::pair{1, 23.9}, {2, 47.8}}) {
        Chip chip = lfo_voice(0xC0, 2, 0, 127, 0, ams, true);
        const std::vector<double> levels = level_db(render_left(chip, 62500), kWindow);
        const auto [lo, hi] = std::minmax_element(levels.begin(), levels.end());
        EXPECT_NEAR(*hi - *lo, depth, depth * 0.1) << "AMS " << ams;
        EXPECT_GT(*hi, -1.0);
        Chip off = lfo_voice(0xC0, 2, 0, 127, 0, ams, false);
        const std::vector<double> flat = level_db(render_left(off, 62500), kWindow);
        const auto [flo, fhi] = std::minmax_element(flat.begin(), flat.end());
        EXPECT_LT(*fhi - *flo, 0.1) << "AMS " << ams << " without AMS-EN";
    }
    // The tremolo's rate is the LFO's.
    Chip chip = lfo_voice(0xC8, 2, 0, 127, 0, 1, true);
    const std::vector<double> levels = level_db(render_left(chip, 62500 * 2), kWindow);
    std::vector<double> times(levels.size());
    for (std::size_t i = 0; i < times.size(); ++i) times[i] = static_cast<double>(i * kWindow);
    EXPECT_NEAR(curve_rate(times, levels), lfo_hz(0xC8), lfo_hz(0xC8) * 0.03);
}

// The tremolo curve's shape over a few periods, told apart by simple
// traits: a square sits at its two ends, a sawtooth moves one way and
// jumps back, a triangle goes both ways alike, noise does not repeat.
int classify_wave(const std::vector<double>& curve, std::size_t period) {
    const auto [lo_it, hi_it] = std::minmax_element(curve.begin(), curve.end());
    const double lo = *lo_it, hi = *hi_it, span = hi - lo;
    std::size_t at_ends = 0, up = 0, down = 0;
    for (std::size_t i = 0; i < curve.size(); ++i) {
        if (curve[i] < lo + 0.1 * span || curve[i] > hi - 0.1 * span) ++at_ends;
        if (i > 0 && curve[i] > curve[i - 1] + 1e-9) ++up;
        if (i > 0 && curve[i] < curve[i - 1] - 1e-9) ++down;
    }
    double repeat = 0;
    for (std::size_t i = 0; i + period < curve.size(); ++i) repeat += std::fabs(curve[i + period] - curve[i]);
    repeat /= static_cast<double>(curve.size() - period) * span;
    if (repeat > 0.1) return 3;
    if (at_ends > curve.size() * 9 / 10) return 1;
    const double moves = static_cast<double>(up + down);
    if (std::max(up, down) > 0.8 * moves) return 0;
    return 2;
}

TEST(OpmLfo, TheFourWaveformsAreToldApart) {
    const int lfrq = 0xC8;
    const double period_samples = kRate / lfo_hz(lfrq);
    for (int wave = 0; wave < 4; ++wave) {
        Chip chip = lfo_voice(lfrq, wave, 0, 127, 0, 1, true);
        const std::vector<double> levels =
            level_db(render_left(chip, static_cast<std::size_t>(period_samples * 4)), kWindow);
        const auto period = static_cast<std::size_t>(period_samples / kWindow + 0.5);
        EXPECT_EQ(classify_wave(levels, period), wave) << "W " << wave;
    }
}

TEST(OpmLfo, LfoResetHoldsTheLfoAtTheStartOfItsPeriod) {
    Chip held = lfo_voice(0xC8, 2, 127, 0, 6, 0, false);
    opm::write(held, 0x01, 0x02);
    const Track t = frequency_track(render_left(held, 31250));
    const auto [lo, hi] = std::minmax_element(t.hz.begin(), t.hz.end());
    EXPECT_LT(cents(*hi, *lo), 2.0);
}

// ---------------------------------------------------------------------------
// Noise

// Share of the energy in each of eight equal bands up to half the rate.
std::vector<double> band_energy(const std::vector<double>& x) {
    const std::vector<double> power = power_spectrum(x, x.size());
    std::vector<double> bands(8, 0);
    for (std::size_t k = 1; k < power.size(); ++k) bands[std::min<std::size_t>(7, k * 8 / power.size())] += power[k];
    const double total = std::accumulate(bands.begin(), bands.end(), 0.0);
    for (double& b : bands) b /= total;
    return bands;
}

double spectral_centroid(const std::vector<double>& bands) {
    double c = 0;
    for (std::size_t b = 0; b < bands.size(); ++b) c += bands[b] * (static_cast<double>(b) + 0.5);
    return c;
}

Chip noise_voice(int nfrq, bool ne) {
    Chip chip = sine_voice(kToneKey, loud(), 7);
    opm::write(chip, 0x0F, static_cast<std::uint8_t>((ne ? 0x80 : 0) | nfrq));
    key_on(chip, 7, kKeyBit[C2]);
    return chip;
}

TEST(OpmNoise, NoiseOnChannelEightSpreadsAcrossTheSpectrumAndNfrqMovesIt) {
    Chip fast = noise_voice(31, true);
    const std::vector<double> fast_bands = band_energy(render_left(fast, 8192));
    for (double share : fast_bands) EXPECT_GT(share, 0.02);
    // The sine it replaces sits in one band.
    Chip tone = noise_voice(31, false);
    const std::vector<double> tone_bands = band_energy(render_left(tone, 8192));
    EXPECT_GT(*std::max_element(tone_bands.begin(), tone_bands.end()), 0.95);
    // Lower NFRQ, lower noise.
    double previous = 1e9;
    for (int nfrq : {31, 24, 16, 0}) {
        Chip chip = noise_voice(nfrq, true);
        const double c = spectral_centroid(band_energy(render_left(chip, 8192)));
        EXPECT_LT(c, previous) << "NFRQ " << nfrq;
        previous = c;
    }
    // Only channel 8 takes the noise: NE leaves channel 1's C2 a sine.
    Chip other = sine_voice(kToneKey);
    opm::write(other, 0x0F, 0x9F);
    key_on(other, 0, kKeyBit[C2]);
    const std::vector<double> bands = band_energy(render_left(other, 8192));
    EXPECT_GT(*std::max_element(bands.begin(), bands.end()), 0.95);
}

}  // namespace
}  // namespace kelpo::test

// Compiled with -ffp-contract=off: a fused multiply-add on one platform and
// not on another would change the taps.
#include "preview/resample.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kelpo::preview {

namespace {

constexpr double kPi = 3.14159265358979323846;

// sin(pi t) from its Taylor series on [-1/2, 1/2], after reducing t there.
double sin_pi(double t) {
    t -= 2.0 * std::floor((t + 1.0) / 2.0);   // [-1, 1)
    if (t > 0.5) t = 1.0 - t;
    if (t < -0.5) t = -1.0 - t;
    const double x = kPi * t;
    const double x2 = x * x;
    double term = x;
    double sum = x;
    for (int n = 1; n <= 12; ++n) {
        term = -term * x2 / static_cast<double>((2 * n) * (2 * n + 1));
        sum = sum + term;
    }
    return sum;
}

// The modified Bessel function I0 from its power series (x <= 10 here).
double bessel_i0(double x) {
    const double q = x * x / 4.0;
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k <= 40; ++k) {
        term = term * q / static_cast<double>(k * k);
        sum = sum + term;
    }
    return sum;
}

// The filter for `cutoff` Hz between the two rates.
bool design(Resampler& r, std::uint32_t input_rate, std::uint32_t output_rate, double cutoff) {
    const std::uint32_t g = std::gcd(input_rate, output_rate);
    r.up = output_rate / g;
    r.down = input_rate / g;
    const std::uint32_t phases = r.up;
    const std::size_t length = std::size_t{phases} * kResamplerTaps;
    // Kaiser window with beta 7: some 70 dB down in the stopband.
    const double beta = 7.0;
    const double window_norm = bessel_i0(beta);
    const double step = 2.0 * cutoff / (static_cast<double>(input_rate) * phases);   // of the sinc, per tap
    const double centre = static_cast<double>(length - 1) / 2.0;
    std::vector<double> prototype(length);
    for (std::size_t j = 0; j < length; ++j) {
        const double n = static_cast<double>(j) - centre;
        const double t = step * n;
        const double sinc = t == 0.0 ? 1.0 : sin_pi(t) / (kPi * t);
        const double w = 2.0 * static_cast<double>(j) / static_cast<double>(length - 1) - 1.0;
        const double inside = 1.0 - w * w;
        prototype[j] = sinc * bessel_i0(beta * std::sqrt(inside > 0.0 ? inside : 0.0)) / window_norm;
    }
    // Phase p takes prototype taps p + m L, m = 0..47, newest input first;
    // stored oldest first. Each phase sums to exactly 32768 (unity gain at
    // 0 Hz in every phase, or the phases would modulate the signal).
    r.taps.assign(length, 0);
    for (std::uint32_t p = 0; p < phases; ++p) {
        double sum = 0.0;
        for (int m = 0; m < kResamplerTaps; ++m) sum = sum + prototype[p + std::size_t{phases} * m];
        std::int32_t total = 0;
        int largest = 0;
        std::int16_t* row = r.taps.data() + std::size_t{p} * kResamplerTaps;
        for (int m = 0; m < kResamplerTaps; ++m) {
            const double v = prototype[p + std::size_t{phases} * m] * 32768.0 / sum;
            const auto q = static_cast<std::int16_t>(std::floor(v + 0.5));
            row[kResamplerTaps - 1 - m] = q;
            total += q;
            if (std::abs(q) > std::abs(row[kResamplerTaps - 1 - largest])) largest = m;
        }
        row[kResamplerTaps - 1 - largest] = static_cast<std::int16_t>(row[kResamplerTaps - 1 - largest] + 32768 - total);
    }
    // Output n sits at input position n M / L, the window centred there: its
    // newest frame is (n M + 24 L) / L, its phase the remainder.
    const std::uint64_t half = std::uint64_t{r.up} * kResamplerTaps / 2;
    r.newest = static_cast<std::int64_t>(half / r.up);
    r.phase = static_cast<std::uint32_t>(half % r.up);
    // The input before the first frame is silence.
    r.left.assign(kResamplerTaps, 0);
    r.right.assign(kResamplerTaps, 0);
    r.base = -kResamplerTaps;
    return true;
}

}  // namespace

bool resampler_start(Resampler& r, std::uint32_t input_rate, std::uint32_t output_rate) {
    r = Resampler{};
    // Passband edge and stopband edge (the output's Nyquist frequency); the
    // cut-off lies halfway.
    if (input_rate != 62500) return false;
    if (output_rate == 48000) return design(r, input_rate, output_rate, (18000.0 + 24000.0) / 2.0);
    if (output_rate == 44100) return design(r, input_rate, output_rate, (16000.0 + 22050.0) / 2.0);
    return false;
}

bool resampler_start_any(Resampler& r, std::uint32_t input_rate, std::uint32_t output_rate) {
    if (output_rate == 48000 || output_rate == 44100 || input_rate != 62500) {
        return resampler_start(r, input_rate, output_rate);
    }
    r = Resampler{};
    if (output_rate < kMinAnyRate || output_rate > kMaxAnyRate) return false;
    // The cut-off 3 kHz below the lower rate's Nyquist frequency, as at
    // 48,000 Hz; an eighth of that frequency below it at lower rates.
    const double stop = std::min(input_rate, output_rate) / 2.0;
    const double cutoff = stop - std::min(3000.0, stop / 8.0);
    return design(r, input_rate, output_rate, cutoff);
}

namespace {

std::int16_t clip16(std::int32_t v) {
    return static_cast<std::int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

std::int32_t dot(const std::int16_t* x, const std::int16_t* h) {
    std::int32_t acc = 0;
    for (int i = 0; i < kResamplerTaps; ++i) acc += std::int32_t{x[i]} * h[i];
    return acc;
}

// Output frames while their newest input frame is held; `limit` of them in all.
void produce(Resampler& r, std::vector<std::int16_t>& out, std::uint64_t limit) {
    const std::int64_t held_end = r.base + static_cast<std::int64_t>(r.left.size());
    const auto step = static_cast<std::int64_t>(r.down / r.up);
    const std::uint32_t step_phase = r.down % r.up;
    while (r.produced < limit && r.newest < held_end) {
        const std::size_t first = static_cast<std::size_t>(r.newest - (kResamplerTaps - 1) - r.base);
        const std::int16_t* h = r.taps.data() + std::size_t{r.phase} * kResamplerTaps;
        out.push_back(clip16((dot(r.left.data() + first, h) + 16384) >> 15));
        out.push_back(clip16((dot(r.right.data() + first, h) + 16384) >> 15));
        ++r.produced;
        r.newest += step;
        r.phase += step_phase;
        if (r.phase >= r.up) {
            r.phase -= r.up;
            ++r.newest;
        }
    }
    // Drop what no later output looks at.
    const std::int64_t drop = r.newest - (kResamplerTaps - 1) - r.base;
    if (drop > 4096) {
        r.left.erase(r.left.begin(), r.left.begin() + drop);
        r.right.erase(r.right.begin(), r.right.begin() + drop);
        r.base += drop;
    }
}

}  // namespace

void resampler_push(Resampler& r, const std::int16_t* in, std::size_t frames, std::vector<std::int16_t>& out) {
    const std::size_t held = r.left.size();
    r.left.resize(held + frames);
    r.right.resize(held + frames);
    std::int16_t* left = r.left.data() + held;
    std::int16_t* right = r.right.data() + held;
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] = in[2 * i];
        right[i] = in[2 * i + 1];
    }
    r.consumed += frames;
    produce(r, out, UINT64_MAX);
}

void resampler_copy_state(const Resampler& from, Resampler& to) {
    const std::int64_t first = from.newest - (kResamplerTaps - 1);
    const std::size_t skip =
        std::min(static_cast<std::size_t>(std::max<std::int64_t>(0, first - from.base)), from.left.size());
    to.up = from.up;
    to.down = from.down;
    to.left.assign(from.left.begin() + static_cast<std::ptrdiff_t>(skip), from.left.end());
    to.right.assign(from.right.begin() + static_cast<std::ptrdiff_t>(skip), from.right.end());
    to.base = from.base + static_cast<std::int64_t>(skip);
    to.produced = from.produced;
    to.newest = from.newest;
    to.phase = from.phase;
    to.consumed = from.consumed;
}

void resampler_finish(Resampler& r, std::vector<std::int16_t>& out) {
    const std::uint64_t total = r.consumed * r.up / r.down;
    // Silence after the last frame, enough for the last window.
    r.left.insert(r.left.end(), kResamplerTaps, 0);
    r.right.insert(r.right.end(), kResamplerTaps, 0);
    produce(r, out, total);
}

}  // namespace kelpo::preview

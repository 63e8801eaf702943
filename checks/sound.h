// Measurements of a sound from its samples, for the tests of the chip and of
// the preview: a tone's power, a power spectrum (an iterative radix-2 FFT),
// the RMS level. The samples are doubles, one channel.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <utility>
#include <vector>

namespace kelpo::test {

inline constexpr double kPi = 3.14159265358979323846;

// The Hann window's weight of sample i of n.
inline double hann(std::size_t i, std::size_t n) {
    return 0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(i) / static_cast<double>(n));
}

// The 4-term Blackman-Harris window's weight (side lobes 92 dB down).
inline double blackman_harris(std::size_t i, std::size_t n) {
    const double t = 2 * kPi * static_cast<double>(i) / static_cast<double>(n);
    return 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
}

// The discrete Fourier transform of a power-of-two run of samples, in place.
inline void fft(std::vector<std::complex<double>>& a) {
    const std::size_t n = a.size();
    // Bit-reversed order, so that each pass combines neighbouring halves.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2 * kPi / static_cast<double>(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            for (std::size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

enum class Window { hann, blackman_harris };

// Power spectrum of the first n samples of `x` (n a power of two, at most
// x.size()) under `window`: bins 0..n/2, bin k at k * rate / n.
inline std::vector<double> power_spectrum(const std::vector<double>& x, std::size_t n, Window window = Window::hann) {
    std::vector<std::complex<double>> a(n);
    for (std::size_t i = 0; i < n; ++i) {
        a[i] = x[i] * (window == Window::hann ? hann(i, n) : blackman_harris(i, n));
    }
    fft(a);
    std::vector<double> power(n / 2 + 1);
    for (std::size_t k = 0; k <= n / 2; ++k) power[k] = std::norm(a[k]);
    return power;
}

// Power of `x` (sampled at `rate`) at `hz`, Hann-windowed, by Goertzel's
// recurrence: any frequency, not only a bin's.
inline double tone_power(const std::vector<double>& x, double rate, double hz) {
    const double coeff = 2 * std::cos(2 * kPi * hz / rate);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double s0 = x[i] * hann(i, x.size()) + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return std::max(0.0, s1 * s1 + s2 * s2 - coeff * s1 * s2);
}

inline double rms(const std::vector<double>& x) {
    double sum = 0;
    for (double v : x) sum += v * v;
    return x.empty() ? 0 : std::sqrt(sum / static_cast<double>(x.size()));
}

}  // namespace kelpo::test

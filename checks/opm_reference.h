// The chip's own output on short register-write scripts, against what
// src/opm makes of the same writes: a script reader, a player, and two
// measures (the samples that agree, and the 1/3-octave band levels).
//
// A script (NAME.writes) holds one write a line, "FRAME ADDRESS VALUE"
// (decimal frame, hex bytes), '#' comments, and "end FRAMES" last; the
// recording (NAME.s16) is FRAMES frames of interleaved left and right,
// signed 16-bit little-endian, 62,500 frames a second at 4 MHz. The
// recorded chip shows a write `lead` frames after it is made (4); src/opm
// applies a write at once, so its frame k is compared with the recorded
// frame k + lead.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sound.h"
#include "opm/opm.h"

namespace kelpo::test {

struct OpmWrite {
    std::size_t frame;
    std::uint8_t address, value;
};

struct OpmScript {
    std::vector<OpmWrite> writes;
    std::size_t frames = 0;  // 0: the script could not be read
};

inline OpmScript read_opm_script(const std::string& path) {
    OpmScript script;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string first, address, value;
        fields >> first >> address >> value;
        if (first == "end") {
            script.frames = std::strtoul(address.c_str(), nullptr, 10);
            break;
        }
        script.writes.push_back({std::strtoul(first.c_str(), nullptr, 10),
                                 static_cast<std::uint8_t>(std::strtoul(address.c_str(), nullptr, 0)),
                                 static_cast<std::uint8_t>(std::strtoul(value.c_str(), nullptr, 0))});
    }
    return script;
}

inline std::vector<std::int16_t> read_s16(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::int16_t> out;
    unsigned char b[2];
    while (in.read(reinterpret_cast<char*>(b), 2)) {
        out.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(b[0] | b[1] << 8)));
    }
    return out;
}

// The script through src/opm, aligned with the recording: frame j of the
// result is the chip's frame j - lead (frames before `lead` are silence).
inline std::vector<std::int16_t> play_opm_script(const OpmScript& script, std::size_t lead) {
    std::vector<std::int16_t> out(2 * script.frames, 0);
    if (script.frames <= lead) return out;
    opm::Chip chip;
    opm::reset(chip);
    std::size_t at = 0;  // frames made so far
    std::int16_t* dst = out.data() + 2 * lead;
    const std::size_t total = script.frames - lead;
    for (const OpmWrite& w : script.writes) {
        const std::size_t until = w.frame < total ? w.frame : total;
        if (until > at) {
            opm::generate(chip, dst + 2 * at, until - at);
            at = until;
        }
        opm::write(chip, w.address, w.value);
    }
    if (total > at) opm::generate(chip, dst + 2 * at, total - at);
    return out;
}

// How many frames from `from` on agree in both outputs, and the first that
// does not (the frame count when all do).
struct OpmExactness {
    std::size_t equal = 0, total = 0, first_difference = 0;
};
inline OpmExactness compare_exact(const std::vector<std::int16_t>& ours, const std::vector<std::int16_t>& chip,
                                  std::size_t from) {
    OpmExactness e;
    const std::size_t frames = std::min(ours.size(), chip.size()) / 2;
    e.first_difference = frames;
    for (std::size_t j = from; j < frames; ++j) {
        ++e.total;
        if (ours[2 * j] == chip[2 * j] && ours[2 * j + 1] == chip[2 * j + 1]) {
            ++e.equal;
        } else if (e.first_difference == frames) {
            e.first_difference = j;
        }
    }
    return e;
}

// Power in the 1/3-octave bands centred on 1000 x 2^(n/3) Hz from 25 Hz
// to 20 kHz of one output (0 left, 1 right): the mean of Hann-windowed
// spectra of 16,384 frames, half overlapping (a shorter sound is padded
// with silence).
inline constexpr int kFirstBand = -16, kLastBand = 13;
inline std::vector<double> band_powers(const std::vector<std::int16_t>& stereo, int side, std::size_t from) {
    constexpr std::size_t kSize = 16384;
    constexpr double kRate = 62500.0;
    const std::size_t frames = stereo.size() / 2;
    std::vector<double> spectrum(kSize / 2 + 1, 0.0);
    std::size_t segments = 0;
    for (std::size_t start = from; start < frames || segments == 0; start += kSize / 2) {
        std::vector<std::complex<double>> a(kSize);
        for (std::size_t i = 0; i < kSize && start + i < frames; ++i) {
            a[i] = hann(i, kSize) * stereo[2 * (start + i) + static_cast<std::size_t>(side)];
        }
        fft(a);
        for (std::size_t k = 0; k <= kSize / 2; ++k) spectrum[k] += std::norm(a[k]);
        ++segments;
        if (start + kSize >= frames) break;
    }
    std::vector<double> bands;
    for (int n = kFirstBand; n <= kLastBand; ++n) {
        const double centre = 1000.0 * std::pow(2.0, n / 3.0);
        const double low = centre * std::pow(2.0, -1.0 / 6), high = centre * std::pow(2.0, 1.0 / 6);
        double sum = 0;
        for (std::size_t k = 1; k <= kSize / 2; ++k) {
            const double hz = static_cast<double>(k) * kRate / kSize;
            if (hz >= low && hz < high) sum += spectrum[k];
        }
        bands.push_back(sum / static_cast<double>(segments));
    }
    return bands;
}

// RMS of the band levels' differences in dB, over the bands of each output
// within 60 dB of that output's loudest band in the recording (an output
// silent in the recording counts no bands).
inline double band_error_db(const std::vector<std::int16_t>& ours, const std::vector<std::int16_t>& chip,
                            std::size_t from) {
    double sum = 0;
    int count = 0;
    for (int side = 0; side < 2; ++side) {
        const std::vector<double> want = band_powers(chip, side, from), got = band_powers(ours, side, from);
        double loudest = 0;
        for (double p : want) loudest = std::max(loudest, p);
        if (loudest <= 0) continue;
        for (std::size_t b = 0; b < want.size(); ++b) {
            if (want[b] < loudest * 1e-6) continue;
            const double d = 10 * std::log10((got[b] + 1e-3) / (want[b] + 1e-3));
            sum += d * d;
            ++count;
        }
    }
    return count == 0 ? 0 : std::sqrt(sum / count);
}

}  // namespace kelpo::test

#include "preview/stems.h"

#include <algorithm>
#include <cmath>

namespace kelpo::preview {

namespace {

// The stems' samples rounded so that they sum to the mix's exactly where it
// does not clip: each channel's share is rounded on the running sum (the
// rounding of one carried into the next), and what the separate renders
// leave between the mix and the sum of its parts (their own roundings, a
// few units) goes to the loudest part.
void round_stems(const double* mix, std::vector<std::vector<double>>& stems, std::size_t samples, SampleFormat format) {
    // The step the format rounds to, in 16-bit units (floats are not rounded).
    const double step = format == SampleFormat::s16 ? 1.0 : format == SampleFormat::s24 ? 1.0 / 256 : 0;
    if (stems.empty()) return;
    for (std::size_t i = 0; i < samples; ++i) {
        double sum = 0;
        std::size_t loudest = 0;
        for (std::size_t k = 0; k < stems.size(); ++k) {
            sum += stems[k][i];
            if (std::fabs(stems[k][i]) > std::fabs(stems[loudest][i])) loudest = k;
        }
        stems[loudest][i] += mix[i] - sum;
        double before = 0;
        double running = 0;
        for (auto& stem : stems) {
            running += stem[i];
            const double rounded = step == 0 ? running : std::round(running / step) * step;
            stem[i] = rounded - before;
            before = rounded;
        }
    }
}

}  // namespace

std::uint8_t channels_with_notes(const Score& score) {
    std::uint8_t mask = 0;
    for (const ScoreEvent& e : score.events) {
        if (e.kind == EventKind::note_on && e.b != 0 && e.channel < 8) mask = static_cast<std::uint8_t>(mask | 1u << e.channel);
    }
    return mask;
}

bool stems_start(Stems& stems, const Score& score, const VoiceBank& bank, const RenderOptions& options,
                 const Stream& mix, std::uint8_t channels) {
    stems = Stems{};
    for (int c = 0; c < 8; ++c) {
        if (((channels >> c) & 1) == 0) continue;
        RenderOptions one = options;
        one.channel_mask = static_cast<std::uint8_t>(1u << c);
        one.trim = false;
        one.normalize_peak = false;
        auto stem = std::make_unique<Stream>();
        if (!stream_start(*stem, score, bank, one, false)) return false;
        stem->trim = mix.trim;
        stem->gain = mix.gain;
        stem->shaped = mix.shaped;
        stems.parts.push_back(std::move(stem));
        stems.letters.push_back(static_cast<char>('A' + c));
    }
    return true;
}

std::size_t stems_read_wav(Stems& stems, Stream& mix, SampleFormat format, std::uint8_t* mix_bytes,
                           std::uint8_t* const* stem_bytes, std::size_t frames) {
    stems.mixed.resize(2 * frames);
    stems.units.resize(stems.parts.size());
    for (auto& u : stems.units) u.resize(2 * frames);
    const std::size_t got = stream_read_units(mix, stems.mixed.data(), frames);
    if (got == 0) return 0;
    for (std::size_t k = 0; k < stems.parts.size(); ++k) {
        const std::size_t part = stream_read_units(*stems.parts[k], stems.units[k].data(), got);
        std::fill(stems.units[k].begin() + static_cast<std::ptrdiff_t>(2 * part), stems.units[k].end(), 0.0);
    }
    round_stems(stems.mixed.data(), stems.units, 2 * got, format);
    if (mix_bytes != nullptr) wav_encode(format, stems.mixed.data(), 2 * got, mix_bytes);
    for (std::size_t k = 0; k < stems.parts.size(); ++k) wav_encode(format, stems.units[k].data(), 2 * got, stem_bytes[k]);
    return got;
}

}  // namespace kelpo::preview

#include "programs/loudness.h"

#include <cmath>
#include <vector>

#include "preview/stream.h"

#ifdef KELPO_HAVE_EBUR128
#include <ebur128.h>
#endif

namespace kelpo {

#ifdef KELPO_HAVE_EBUR128
bool loudness_available() { return true; }

bool loudness_start(LoudnessMeter& meter, std::uint32_t rate) {
    meter.state = ebur128_init(2, rate, EBUR128_MODE_I);
    return meter.state != nullptr;
}

bool loudness_add(LoudnessMeter& meter, const float* frames, std::size_t count) {
    return ebur128_add_frames_float(static_cast<ebur128_state*>(meter.state), frames, count) == EBUR128_SUCCESS;
}

double loudness_result(const LoudnessMeter& meter) {
    double lufs = -HUGE_VAL;
    if (ebur128_loudness_global(static_cast<ebur128_state*>(meter.state), &lufs) != EBUR128_SUCCESS) return -HUGE_VAL;
    return lufs;
}

void loudness_end(LoudnessMeter& meter) {
    auto* state = static_cast<ebur128_state*>(meter.state);
    if (state != nullptr) ebur128_destroy(&state);
    meter.state = nullptr;
}
#else
bool loudness_available() { return false; }
bool loudness_start(LoudnessMeter&, std::uint32_t) { return false; }
bool loudness_add(LoudnessMeter&, const float*, std::size_t) { return false; }
double loudness_result(const LoudnessMeter&) { return -HUGE_VAL; }
void loudness_end(LoudnessMeter&) {}
#endif

bool loudness_normalize(preview::Stream& mix, std::uint32_t rate, std::uint64_t& frames) {
    // Frames measured at a time.
    constexpr std::size_t kBlockFrames = 4096;
    LoudnessMeter meter;
    if (!loudness_start(meter, rate)) return false;
    std::vector<float> block(2 * kBlockFrames);
    frames = 0;
    for (std::size_t got; (got = preview::stream_read_float(mix, block.data(), kBlockFrames)) > 0;) {
        loudness_add(meter, block.data(), got);
        frames += got;
    }
    const double lufs = loudness_result(meter);
    loudness_end(meter);
    preview::stream_seek(mix, 0);
    if (std::isfinite(lufs)) preview::stream_scale(mix, std::pow(10.0, (kTargetLufs - lufs) / 20));
    return true;
}

}  // namespace kelpo

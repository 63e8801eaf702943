#include "preview/render.h"

#include <memory>
#include <new>

#include "preview/stream.h"

namespace kelpo::preview {

bool render_score(const Score& score, const VoiceBank& bank, const RenderOptions& options, Rendering& out) {
    out = Rendering{};
    auto s = std::make_unique<Stream>();
    if (!stream_start(*s, score, bank, options, false)) return false;
    out.rate = options.rate;
    out.cut = s->cut;
    try {
        // The stream's length is the most it gives: read once into place.
        out.samples.resize(static_cast<std::size_t>(2 * s->length));
    } catch (const std::bad_alloc&) {
        return false;
    }
    const std::size_t frames = stream_read(*s, out.samples.data(), static_cast<std::size_t>(s->length));
    out.samples.resize(2 * frames);
    return true;
}

}  // namespace kelpo::preview

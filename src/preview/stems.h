// Stems: a song's channels as WAV data of their own, read beside the mix in
// one pass, each channel at the mix's gain and trim, rounded so that the
// stems sum to the mix exactly where it does not clip. kelpo-render's
// --stems and kelpo-batch's --stems write them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bank/voice_bank.h"
#include "preview/score.h"
#include "preview/stream.h"
#include "preview/wav.h"

namespace kelpo::preview {

// The channels with notes (bit n: channel A + n).
std::uint8_t channels_with_notes(const Score& score);

struct Stems {
    std::vector<std::unique_ptr<Stream>> parts;   // in channel order
    std::vector<char> letters;                    // 'A'.. of each part
    std::vector<double> mixed;                    // a block of the mix, in 16-bit units
    std::vector<std::vector<double>> units;       // a block of each part
};

// One part for each channel of `channels` (bit n: channel A + n), played
// from `score` and `bank` as `mix` was started with `options`. False when
// memory runs out.
bool stems_start(Stems& stems, const Score& score, const VoiceBank& bank, const RenderOptions& options,
                 const Stream& mix, std::uint8_t channels);

// The next block of up to `frames` frames of the mix and of every part,
// encoded in `format`: into `mix_bytes` (null: the mix is not wanted) and
// stem_bytes[k] for part k, each room for `frames` frames. Returns the
// frames read, fewer only at the mix's end (a part that ends sooner is
// silent to it); 0 at the end.
std::size_t stems_read_wav(Stems& stems, Stream& mix, SampleFormat format, std::uint8_t* mix_bytes,
                           std::uint8_t* const* stem_bytes, std::size_t frames);

}  // namespace kelpo::preview

// kelpo-batch's renders: a song's WAV and its stems (one WAV per channel),
// played once through the preview and written block by block into files
// that are open, so that a worker holds a block of samples and never a whole
// song; the same bytes as kelpo-render writes for the same options.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "kelpo/kelpo.h"

namespace kelpo::batch {

struct WavTarget {
    std::FILE* file = nullptr;
    bool seekable = false;     // a regular file: its header gets the length at the end
    int channel = -1;          // a stem's channel (0 for A); -1: the mix
    std::uint64_t bytes = 0;   // written
    int error = 0;             // errno of a write that failed; 0 when none did
};

// Renders the song with `options` into every target (stems in channel
// order): the header, then the samples. A file that can seek gets the exact
// length in its header once the song ends; one that cannot (a pipe, a
// device) gets the header of a length not known, which readers take as "to
// the end of the data". KELPO_OK when every byte was written (each target's
// `error` says which failed otherwise, KELPO_OK still); KELPO_BAD_ARGUMENT
// for options out of range, KELPO_NO_HEADER, KELPO_OUT_OF_MEMORY. `lufs`: a
// first pass measures the loudness, the second plays it at -16 LUFS (as
// kelpo-render's --normalize=lufs).
kelpo_status write_wavs(const unsigned char* song, std::size_t size, const char* name,
                        const kelpo_stream_options& options, bool lufs, std::vector<WavTarget>& targets);

}  // namespace kelpo::batch

// kelpo-batch's renders: a song's WAV (and one per channel for --stems)
// through the library's stream, written block by block into a file that is
// open, so that a worker holds a block of samples and never a whole song.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "kelpo/kelpo.h"

namespace kelpo::batch {

// Frames read from the stream and written at a time.
inline constexpr std::size_t kWavBlockFrames = 4096;

struct WavResult {
    kelpo_status status = KELPO_OK;   // of the stream's opening
    bool written = false;             // every byte went to the file
    int error = 0;                    // errno of a failed write, 0 when none is known
    std::uint64_t bytes = 0;          // of the file
    std::size_t frames = 0;
};

// Renders the song with `options` into `file`, from its start: the header,
// then the samples. A file that can seek (a regular file) gets the exact
// length in its header once the stream ends; one that cannot (a pipe, a
// device) gets the header of a length not known, which readers take as "to
// the end of the data".
WavResult write_wav(std::FILE* file, bool seekable, const unsigned char* song, std::size_t size, const char* name,
                    const kelpo_stream_options& options);

}  // namespace kelpo::batch

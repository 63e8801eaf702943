#include "batch/wav.h"

#include <cerrno>
#include <cstdint>
#include <memory>

namespace kelpo::batch {

namespace {

// Bytes of one stereo frame as the file holds it, by format.
std::size_t frame_bytes(unsigned format) { return format == KELPO_FORMAT_S16 ? 4 : format == KELPO_FORMAT_S24 ? 6 : 8; }

bool put(std::FILE* file, const unsigned char* bytes, std::size_t size, WavResult& result) {
    if (size > 0 && std::fwrite(bytes, 1, size, file) != size) {
        result.error = errno;
        return false;
    }
    result.bytes += size;
    return true;
}

}  // namespace

WavResult write_wav(std::FILE* file, bool seekable, const unsigned char* song, std::size_t size, const char* name,
                    const kelpo_stream_options& options) {
    WavResult result;
    kelpo_stream stream;
    result.status = kelpo_stream_open(song, size, name, &options, &stream);
    if (result.status != KELPO_OK) {
        kelpo_stream_close(&stream);
        return result;
    }
    // 1. A header of an unknown length, so that a pipe's reader takes every
    //    sample that follows.
    unsigned char header[KELPO_WAV_HEADER_SIZE];
    kelpo_wav_header(header, stream.rate, stream.format, SIZE_MAX);
    bool ok = put(file, header, sizeof header, result);
    // 2. The samples, a block at a time.
    const std::size_t per_frame = frame_bytes(stream.format);
    std::unique_ptr<unsigned char[]> block(new unsigned char[kWavBlockFrames * per_frame]);
    while (ok) {
        const std::size_t got = kelpo_stream_read_wav(&stream, block.get(), kWavBlockFrames);
        if (got == 0) break;
        result.frames += got;
        ok = put(file, block.get(), got * per_frame, result);
    }
    // 3. The length, now known, where the file lets us go back to its start.
    if (ok && seekable) {
        kelpo_wav_header(header, stream.rate, stream.format, result.frames);
        ok = std::fseek(file, 0, SEEK_SET) == 0 && std::fwrite(header, 1, sizeof header, file) == sizeof header &&
             std::fseek(file, 0, SEEK_END) == 0;
        if (!ok) result.error = errno;
    }
    kelpo_stream_close(&stream);
    result.written = ok;
    return result;
}

}  // namespace kelpo::batch

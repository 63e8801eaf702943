// The render loop: a score played piece by piece on the chip, resampled and
// shaped (level, DC filter, gain, trim, fade) into samples read in blocks of
// any size. Every render is one: render_score reads a stream to its end, the
// programs and the page read it as they go.
//
// Muting here takes a channel off both outputs (the chip's R and L bits)
// while its keys go on as the song plays them: the chip's channels do not
// touch one another, so a channel muted from the start gives the same
// samples as the song with that channel left out, and a channel heard again
// sounds at once, mid-note, as on a mixing desk.
//
// Seeking: while it plays (and while stream_prepare runs ahead) the stream
// keeps a seek point every second of the chip's time, a copy of everything
// that moves (the chip, the player, the resampler's last window, the filter).
// A seek goes back to the nearest point before the target and plays on from
// there without output, so it costs at most a second of rendering once the
// points are there, and gives exactly the samples a reading from the start
// gives at that frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bank/voice_bank.h"
#include "convert/conversion.h"
#include "opm/opm.h"
#include "preview/mix.h"
#include "preview/preview.h"
#include "preview/render.h"
#include "preview/resample.h"
#include "preview/score.h"
#include "preview/timeline.h"

namespace kelpo::preview {

inline constexpr std::size_t kStreamBlock = 1024;       // native frames generated per step
inline constexpr std::uint64_t kSeekPointSpacing = 62500;   // native frames between seek points

enum class StreamPhase { events, release, done };

// What a seek point copies.
struct StreamState {
    opm::Chip chip;
    Sequencer sequencer;
    StreamPhase phase = StreamPhase::done;
    bool have_event = false;               // the sequencer's writes at sequencer.frame are still to be made
    std::uint64_t now = 0;                 // native frames generated
    std::uint64_t release_end = 0;
    std::uint64_t silent_run = 0;
    std::uint8_t connection[kChipChannels] = {};   // what the player last wrote to 0x20 + n
    std::uint64_t taken = 0;               // output frames taken from the resampler, trimmed ones included
    double dc_in[2] = {0, 0};              // the DC filter's last input and output, L and R
    double dc_out[2] = {0, 0};
};

struct SeekPoint {
    StreamState state;
    Resampler resampler;                   // without its taps, its input cut to the last window
    std::vector<std::int16_t> ready;       // the output not yet taken (empty but for stream_prepare's own)
    std::size_t ready_at = 0;
};

struct Stream {
    StreamState st;
    Resampler resampler;
    std::vector<std::int16_t> ready;       // resampled frames not taken yet, interleaved
    std::size_t ready_at = 0;              // samples of `ready` already taken

    RenderOptions options;
    std::uint64_t cap = 0;                 // native frames at most
    std::uint64_t length = 0;              // output frames at most: the tail's end or the cap, trim included
    std::uint64_t song_end = 0;            // output frame of the file's end
    std::uint64_t trim = 0;                // output frames left out at the start
    std::uint64_t fade_from = 0;           // output frame where the fade begins (length: none)
    double gain = 1;                       // the linear gain after the filter
    double dc_pole = 0;
    bool shaped = false;                   // any of level, filter, gain, fade: samples not as they come
    bool cut = false;                      // the score is longer than max_seconds
    std::uint64_t measured = 0;            // with normalize_peak: the frames it gives, counted
    std::uint8_t heard = 0xFF;             // bit n: channel n reaches the outputs

    bool keep_points = true;
    std::vector<SeekPoint> points;         // in time order; points[0] is the start
    bool prepared_all = false;             // stream_prepare has reached the end

    std::int32_t wide[2 * kStreamBlock] = {};
    std::int16_t block[2 * kStreamBlock] = {};
};

// Starts playing `score` with `bank` (both must outlive the stream): the
// channels of options.channel_mask heard. With trim or normalize_peak it
// first plays ahead (to the first sound, or the whole song to measure its
// peak). `seek_points`: keep the points that make seeking fast (a program
// that reads once to the end keeps only the start). False for invalid
// options.
bool stream_start(Stream& s, const Score& score, const VoiceBank& bank, const RenderOptions& options,
                  bool seek_points = true);

// Up to `frames` stereo output frames into `out` (interleaved L, R); fewer
// only at the end, 0 once it is over. 16-bit samples are rounded and held
// within range; 24-bit ones are in an int32; floats are full scale at 1.0
// and keep what the integer forms would clip.
std::size_t stream_read(Stream& s, std::int16_t* out, std::size_t frames);
std::size_t stream_read_s24(Stream& s, std::int32_t* out, std::size_t frames);
std::size_t stream_read_float(Stream& s, float* out, std::size_t frames);

// The same frames unrounded and unclipped, in 16-bit units (full scale at
// 32768): for a writer that combines streams (stems) before it rounds.
std::size_t stream_read_units(Stream& s, double* out, std::size_t frames);

// How the reads above round a sample in 16-bit units into each format:
// to_s16, to_s24 and to_f32 (preview/mix.h).

// To output frame `frame` (the end at most): the next read gives what a
// reading from the start gives there. False only when memory runs out.
bool stream_seek(Stream& s, std::uint64_t frame);

// Plays ahead of the furthest seek point by up to `frames` output frames,
// keeping points, without changing what the next read gives; returns the
// output frame up to which seeks are fast.
std::uint64_t stream_prepare(Stream& s, std::uint64_t frames);

// Multiplies the gain from the next frame read on (after a seek to 0, the
// second pass of a loudness normalisation).
void stream_scale(Stream& s, double factor);

// Which channels reach the outputs, from the chip's next block on: at most
// kStreamBlock native frames (16 ms) after the last frame read.
void stream_set_heard(Stream& s, std::uint8_t mask);

// Output frames read so far (after a seek: the frame sought).
std::uint64_t stream_position(const Stream& s);

// A song converted as the tool converts it and played as a stream: what the
// page and the programs play. The song's bytes need not outlive it.
struct SongStream {
    std::unique_ptr<Conversion> run;   // holds the bank the stream plays
    Score score;
    Stream stream;
    bool cut_short = false;            // the score was cut to keep memory bounded
};

// Converts (the tool's messages on `log` as they come, the renderer's
// warnings after them) and starts playing.
PreviewResult song_stream_start(SongStream& s, const std::uint8_t* song, std::size_t size, const char* name,
                                const RenderOptions& options, const TrackLimits& limits, Log& log,
                                bool seek_points = true);

// A MIDI file played with the voices of a bank file.
struct FilesStream {
    std::unique_ptr<VoiceBank> bank;
    Score score;
    Stream stream;
};

// Reads both and starts playing; for a file that is not one, `problem` says
// why (a MIDI file's reason; null for the bank). The renderer's warnings go
// to `log`.
PreviewResult files_stream_start(FilesStream& s, const std::uint8_t* bank, std::size_t bank_size,
                                 const std::uint8_t* midi, std::size_t midi_size, const RenderOptions& options,
                                 Log& log, const char** problem);

// The renderer's warnings, known at the start: a score cut short, a song
// longer than max_seconds.
void stream_warnings(const Stream& s, bool cut_short, Log& log);

}  // namespace kelpo::preview

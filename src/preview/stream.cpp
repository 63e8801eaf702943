/*
 * Renders a score into stereo output frames, a little at a time. step moves a stream from events
 * through release to done, alternating blocks of native frames with the register writes due
 * between them; the blocks pass through the resampler into s.ready, which fill tops up once a
 * reader has emptied it. Readers count what they take in s.st.taken, trimmed frames included. What
 * moves lives in s.st, the resampler and s.ready, so a seek point that copies these three can
 * rewind the stream; stream_start has to succeed first.
 */
#include "preview/stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/messages.h"
#include "preview/song.h"

namespace kelpo::preview {

RenderOptions listening_options() {
    RenderOptions o;
    o.level = MixLevel::headroom;
    o.dc_filter = true;
    return o;
}

bool render_options_valid(const RenderOptions& o) {
    return (o.rate == 48000 || o.rate == 44100) && o.max_seconds >= 1 && o.max_seconds <= kMaxMaxSeconds &&
           std::isfinite(o.gain_db) && o.gain_db >= -kMaxGainDb && o.gain_db <= kMaxGainDb &&
           o.tail_ms <= kMaxTailMs && o.fade_ms <= kMaxMaxSeconds * 1000;
}

namespace {

bool is_connection(std::uint8_t address) { return address >= 0x20 && address < 0x20 + kChipChannels; }

// The player's value of 0x20 + c, with R and L cleared for a muted channel.
std::uint8_t gated(const Stream& s, int c) {
    const std::uint8_t value = s.st.connection[c];
    // Clears bits 6 and 7 and leaves the rest: 0xC7 becomes 0x07.
    return ((s.heard >> c) & 1) != 0 ? value : static_cast<std::uint8_t>(value & 0x3F);
}

void apply_writes(Stream& s) {
    for (const RegisterWrite& w : s.st.sequencer.writes) {
        if (is_connection(w.address)) {
            const int c = w.address - 0x20;
            // Keeps the player's own value, not the gated one, so that apply_heard can give a
            // muted channel its outputs back.
            s.st.connection[c] = w.value;
            opm::write(s.st.chip, w.address, gated(s, c));
        } else {
            opm::write(s.st.chip, w.address, w.value);
        }
    }
}

void apply_heard(Stream& s) {
    if (s.st.phase == StreamPhase::done) return;
    for (int c = 0; c < kChipChannels; ++c) opm::write(s.st.chip, static_cast<std::uint8_t>(0x20 + c), gated(s, c));
}

// One block of native frames up to `target` into the resampler, counting
// silence in the release.
void generate_block(Stream& s, std::uint64_t target, bool count_silence) {
    // The target must lie beyond st.now, as the unsigned difference would wrap; step makes sure of
    // it.
    const std::size_t frames = static_cast<std::size_t>(std::min<std::uint64_t>(kStreamBlock, target - s.st.now));
    generate_mixed(s.st.chip, s.options.level, s.wide, s.block, frames);
    if (count_silence) {
        for (std::size_t i = 0; i < frames; ++i) {
            // The OR is zero only when both samples are. One frame with sound restarts the count,
            // which otherwise carries over from block to block.
            s.st.silent_run = (s.block[2 * i] | s.block[2 * i + 1]) == 0 ? s.st.silent_run + 1 : 0;
        }
    }
    resampler_push(s.resampler, s.block, frames, s.ready);
    s.st.now += frames;
}

// One step of the loop: a block of frames, or the writes of an event, or
// the end.
void step(Stream& s) {
    StreamState& st = s.st;
    if (st.phase == StreamPhase::events) {
        // An event stays pending over several steps while blocks fill the time before it. With now
        // at 0 and an event at frame 2500, three steps generate 1024, 1024 and 452 frames, and the
        // fourth makes the writes.
        if (!st.have_event) {
            if (!sequencer_step(st.sequencer)) {
                st.silent_run = 0;
                st.phase = StreamPhase::release;
                return;
            }
            st.have_event = true;
        }
        const std::uint64_t target = std::min(st.sequencer.frame, s.cap);
        if (st.now < target) {
            generate_block(s, target, false);
            return;
        }
        if (st.sequencer.frame >= s.cap) {
            st.silent_run = 0;
            st.phase = StreamPhase::release;
            return;
        }
        apply_writes(s);
        st.have_event = false;
    } else if (st.phase == StreamPhase::release) {
        // Ends at release_end or after kSilentTail silent frames in a row, whichever comes first,
        // so a stream can end before s.length.
        if (st.now < st.release_end && st.silent_run < kSilentTail) {
            generate_block(s, std::min(st.release_end, st.now + kStreamBlock), true);
        } else {
            // Flushes what the resampler still holds. fill looks at s.ready before the phase, so
            // these last frames are still read.
            resampler_finish(s.resampler, s.ready);
            st.phase = StreamPhase::done;
        }
    }
}

void take_point(const Stream& s, SeekPoint& p) {
    p.state = s.st;
    resampler_copy_state(s.resampler, p.resampler);
    // Copies only the samples not yet taken, hence position 0 below. maybe_take_point finds none
    // here; stream_prepare may save a stream halfway through a block.
    p.ready.assign(s.ready.begin() + static_cast<std::ptrdiff_t>(s.ready_at), s.ready.end());
    p.ready_at = 0;
}

void restore(Stream& s, const SeekPoint& p) {
    s.st = p.state;
    resampler_copy_state(p.resampler, s.resampler);
    s.ready = p.ready;
    s.ready_at = p.ready_at;
    // The point's chip has the muting of the time it was taken. s.heard is not part of a point, so
    // the present mask is applied once the state is back.
    apply_heard(s);
}

// Before a step, with nothing ready: a seek point every kSeekPointSpacing
// native frames past the last one.
void maybe_take_point(Stream& s) {
    if (!s.keep_points || s.st.phase == StreamPhase::done) return;
    // Compares with the last point kept, so replaying a stretch after a seek back adds no
    // duplicates and the points stay in time order.
    if (!s.points.empty() && s.st.now < s.points.back().state.now + kSeekPointSpacing) return;
    s.points.emplace_back();
    take_point(s, s.points.back());
}

// Makes frames ready; false at the end.
bool fill(Stream& s) {
    while (s.ready_at == s.ready.size()) {
        if (s.st.phase == StreamPhase::done) return false;
        s.ready.clear();
        s.ready_at = 0;
        maybe_take_point(s);
        step(s);
    }
    return true;
}

// The output frame `raw` (counted from the true start) shaped: the filter,
// the gain, the fade. In 16-bit units.
void shape(Stream& s, std::uint64_t raw, std::int16_t left, std::int16_t right, double& l, double& r) {
    l = left;
    r = right;
    if (!s.shaped) return;
    StreamState& st = s.st;
    // The filter's last input and output are kept in st, so each frame must pass here once and in
    // order.
    if (s.options.dc_filter) {
        l = dc_block(l, s.dc_pole, st.dc_in[0], st.dc_out[0]);
        r = dc_block(r, s.dc_pole, st.dc_in[1], st.dc_out[1]);
    }
    double g = s.gain;
    if (raw >= s.fade_from) {
        // Falls in a straight line to zero at s.length: with fade_from 900 and length 1000, frame
        // 950 gets half the gain. Testing raw against length first prevents a wrapped difference
        // and a zero divisor.
        g *= raw >= s.length ? 0.0 : static_cast<double>(s.length - raw) / static_cast<double>(s.length - s.fade_from);
    }
    l *= g;
    r *= g;
}

// Up to `frames` shaped frames after the trim, each handed to put(i, l, r).
template <class Put>
std::size_t pull(Stream& s, std::size_t frames, Put&& put) {
    std::size_t done = 0;
    while (done < frames && fill(s)) {
        while (done < frames && s.ready_at < s.ready.size()) {
            const std::uint64_t raw = s.st.taken++;
            const std::int16_t* x = s.ready.data() + s.ready_at;
            s.ready_at += 2;
            if (raw < s.trim) continue;   // silence before the first sound
            double l = 0, r = 0;
            shape(s, raw, x[0], x[1], l, r);
            put(done++, l, r);
        }
    }
    return done;
}

// Plays on without output up to output frame `raw` from the true start.
void skip_to(Stream& s, std::uint64_t raw) {
    while (s.st.taken < raw && fill(s)) {
        while (s.st.taken < raw && s.ready_at < s.ready.size()) {
            const std::uint64_t at = s.st.taken++;
            const std::int16_t* x = s.ready.data() + s.ready_at;
            s.ready_at += 2;
            double l = 0, r = 0;
            // Shaped and thrown away: the DC filter must see the same frames as in a plain
            // reading, or the samples after a seek would differ.
            if (at >= s.trim) shape(s, at, x[0], x[1], l, r);
        }
    }
}

// The first output frame that is not silent; 0 when none is.
std::uint64_t first_sound(Stream& s) {
    while (fill(s)) {
        while (s.ready_at < s.ready.size()) {
            const std::int16_t* x = s.ready.data() + s.ready_at;
            // Leaves the frame untaken, so taken is its index. The stream has moved by then, and
            // the caller has to restore a point.
            if ((x[0] | x[1]) != 0) return s.st.taken;
            s.ready_at += 2;
            ++s.st.taken;
        }
    }
    return 0;
}

}  // namespace

bool stream_start(Stream& s, const Score& score, const VoiceBank& bank, const RenderOptions& options,
                  bool seek_points) {
    s.st.phase = StreamPhase::done;
    s.points.clear();
    s.prepared_all = false;
    if (!render_options_valid(options)) return false;
    s.options = options;
    StreamState& st = s.st;
    st = StreamState{};
    opm::reset(st.chip, opm::kDefaultClock);
    const std::uint32_t native = opm::native_rate(st.chip);
    if (!resampler_start(s.resampler, native, options.rate)) return false;
    s.cap = std::uint64_t{options.max_seconds} * native;
    const std::uint64_t end = score_end_frame(score, native);
    s.cut = end > s.cap;
    const std::uint64_t tail = std::uint64_t{options.tail_ms} * native / 1000;
    // A score that reaches the cap gets no tail; otherwise the tail is cut at the cap. With end
    // 600000, tail 125000 and cap 687500, the release ends at 687500, not 725000.
    st.release_end = end >= s.cap ? s.cap : std::min(s.cap, end + tail);
    s.length = st.release_end * s.resampler.up / s.resampler.down;
    s.song_end = std::min(end, s.cap) * s.resampler.up / s.resampler.down;
    s.trim = 0;
    s.heard = options.channel_mask;
    s.ready.clear();
    s.ready_at = 0;
    s.keep_points = seek_points;
    s.gain = std::pow(10.0, options.gain_db / 20);
    s.dc_pole = dc_pole(options.rate);
    const std::uint64_t fade = std::uint64_t{options.fade_ms} * options.rate / 1000;
    // The min keeps a fade longer than the song from wrapping: a fade of 96000 frames starts at
    // 384000 when length is 480000, and at 0 when it is 48000.
    s.fade_from = s.length - std::min(fade, s.length);
    if (fade == 0) s.fade_from = UINT64_MAX;
    // When false, stream_read copies samples untouched. normalize_peak counts because it changes
    // the gain further down.
    s.shaped = options.dc_filter || options.gain_db != 0 || fade != 0 || options.normalize_peak;
    // Every channel is keyed as the song keys it; muting is at the outputs.
    sequencer_start(st.sequencer, score, bank, 0xFF, native);
    apply_writes(s);
    st.phase = StreamPhase::events;
    // The start is always kept: a second pass and a seek to 0 go back to it.
    s.points.emplace_back();
    // Taken after the set-up writes, so going back here needs no new sequencer_start.
    take_point(s, s.points.back());
    if (options.trim) {
        s.trim = first_sound(s);
        restore(s, s.points.front());
    }
    if (options.normalize_peak) {
        double peak = 0;
        // Plays the whole song with filter, gain and fade, so the peak is that of the shaped
        // sound. Points kept on the way stay valid when the gain changes, as they do not hold it.
        s.measured = pull(s, SIZE_MAX, [&](std::size_t, double l, double r) {
            peak = std::max(peak, std::max(std::fabs(l), std::fabs(r)));
        });
        restore(s, s.points.front());
        // A silent song keeps its gain, which avoids dividing by zero. A peak of 16384 gives a
        // factor of 2, times that of kNormalizePeakDb.
        if (peak > 0) s.gain *= std::pow(10.0, kNormalizePeakDb / 20) * 32768 / peak;
    }
    return true;
}

std::size_t stream_read(Stream& s, std::int16_t* out, std::size_t frames) {
    if (!s.shaped) {
        // As they come: straight from the resampler.
        std::size_t done = 0;
        while (done < frames && fill(s)) {
            const std::size_t available = (s.ready.size() - s.ready_at) / 2;
            const std::uint64_t skip = s.st.taken < s.trim ? std::min<std::uint64_t>(available, s.trim - s.st.taken) : 0;
            if (skip > 0) {
                s.ready_at += 2 * static_cast<std::size_t>(skip);
                s.st.taken += skip;
                continue;
            }
            const std::size_t take = std::min(available, frames - done);
            std::memcpy(out + 2 * done, s.ready.data() + s.ready_at, take * 2 * sizeof(std::int16_t));
            s.ready_at += take * 2;
            s.st.taken += take;
            done += take;
        }
        return done;
    }
    return pull(s, frames, [&](std::size_t i, double l, double r) {
        out[2 * i] = to_s16(l);
        out[2 * i + 1] = to_s16(r);
    });
}

std::size_t stream_read_s24(Stream& s, std::int32_t* out, std::size_t frames) {
    return pull(s, frames, [&](std::size_t i, double l, double r) {
        out[2 * i] = to_s24(l);
        out[2 * i + 1] = to_s24(r);
    });
}

std::size_t stream_read_float(Stream& s, float* out, std::size_t frames) {
    return pull(s, frames, [&](std::size_t i, double l, double r) {
        out[2 * i] = to_f32(l);
        out[2 * i + 1] = to_f32(r);
    });
}

std::size_t stream_read_units(Stream& s, double* out, std::size_t frames) {
    return pull(s, frames, [&](std::size_t i, double l, double r) {
        out[2 * i] = l;
        out[2 * i + 1] = r;
    });
}

bool stream_seek(Stream& s, std::uint64_t frame) {
    if (s.points.empty()) return true;   // never started
    // The caller counts from the trim, s.st.taken from the true start. Holding the end to at least
    // the trim keeps the target out of the part left out.
    const std::uint64_t raw = std::min(frame + s.trim, std::max(s.length, s.trim));
    // The last point at or before the target; the position now, when it is nearer.
    std::size_t i = s.points.size();
    while (i > 1 && s.points[i - 1].state.taken > raw) --i;
    const SeekPoint& p = s.points[i - 1];
    // Plays on from the present position if it lies between the point and the target. With points
    // at 0 and 48000 and the position at 60000, a seek to 70000 goes straight on, while one to
    // 50000 restores 48000.
    if (!(s.st.taken <= raw && s.st.taken >= p.state.taken)) restore(s, p);
    skip_to(s, raw);
    return true;
}

std::uint64_t stream_prepare(Stream& s, std::uint64_t frames) {
    const auto reach = [&] {
        if (s.prepared_all) return s.length > s.trim ? s.length - s.trim : 0;
        const std::uint64_t at = s.points.empty() ? 0 : s.points.back().state.taken;
        return at > s.trim ? at - s.trim : 0;
    };
    if (s.points.empty() || !s.keep_points || s.prepared_all) return reach();
    SeekPoint here;
    // Saves the reader's place with its untaken output; the restore at the end puts it back.
    take_point(s, here);
    // Work resumes at the furthest point, wherever the reader is, and fill adds points on the way.
    restore(s, s.points.back());
    const std::size_t points = s.points.size();
    skip_to(s, s.st.taken + frames);
    // A step shorter than the points' spacing keeps no point, and a caller
    // preparing in such steps would never get further: go on to the next one.
    while (s.points.size() == points && s.st.phase != StreamPhase::done) skip_to(s, s.st.taken + 1024);
    if (s.st.phase == StreamPhase::done) s.prepared_all = true;
    restore(s, here);
    return reach();
}

void stream_scale(Stream& s, double factor) {
    s.gain *= factor;
    // Without this, stream_read could take its direct copy and ignore the gain.
    s.shaped = true;
}

void stream_set_heard(Stream& s, std::uint8_t mask) {
    // Stored first, since gated reads it. Frames already in s.ready keep the muting they were made
    // with.
    s.heard = mask;
    apply_heard(s);
}

std::uint64_t stream_position(const Stream& s) { return s.st.taken > s.trim ? s.st.taken - s.trim : 0; }

namespace {

void warn(const Stream& s, bool cut_short, Log& log) {
    if (cut_short) log_printf(log, "%s", msg::render_cut_short);
    if (s.cut) log_printf(log, msg::render_cut, static_cast<int>(s.options.max_seconds));
}

}  // namespace

void stream_warnings(const Stream& s, bool cut_short, Log& log) { warn(s, cut_short, log); }

PreviewResult song_stream_start(SongStream& s, const std::uint8_t* song, std::size_t size, const char* name,
                                const RenderOptions& options, const TrackLimits& limits, Log& log,
                                bool seek_points) {
    if (!render_options_valid(options)) return PreviewResult::bad_options;
    s.run = std::make_unique<Conversion>();
    if (!prepare_conversion(*s.run)) return PreviewResult::out_of_memory;
    s.run->state.limits = limits;
    if (name != nullptr) set_input_name(s.run->options, name);
    // The tool's messages go to the caller's log as they come.
    std::swap(s.run->log, log);
    const ScanResult read = song_score(*s.run, song, size, options.max_seconds, s.score);
    // Swapped back before the returns below, so that a failed conversion also leaves the caller
    // its own log.
    std::swap(s.run->log, log);
    if (read == ScanResult::no_header) return PreviewResult::no_header;
    if (read == ScanResult::read_error) return PreviewResult::read_error;
    s.cut_short = s.score.cut_short;
    if (!stream_start(s.stream, s.score, s.run->bank, options, seek_points)) return PreviewResult::out_of_memory;
    warn(s.stream, s.cut_short, log);
    return PreviewResult::ok;
}

}  // namespace kelpo::preview

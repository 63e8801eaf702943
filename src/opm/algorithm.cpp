#include "opm/algorithm.h"

#include "opm/envelope.h"
#include "opm/lfo.h"
#include "opm/noise.h"
#include "opm/operator.h"
#include "opm/phase.h"

namespace kelpo::opm {
namespace {

constexpr std::int32_t mask(bool on) { return on ? -1 : 0; }

// A sounding channel while a block runs: what the sample loop reads every
// sample, together, kept apart from the chip so that it stays close.
struct Lane {
    std::uint32_t phase[4];
    std::uint32_t increment[4];
    std::uint32_t attenuation[4];       // envelope, TL and tremolo, in log-sine units
    std::int32_t feedback[2];           // M1's last two outputs
    std::int32_t c1_last;               // C1's output of the last frame
    std::int32_t late[2];               // C1's and C2's carrier output of the last frame
    std::int32_t feedback_shift, feedback_on;
    std::int32_t to_left, to_right;     // all ones for an output the channel is on
    // Read on the envelope's steps and the LFO's changes only.
    Operator* op[4];
    Channel* channel;
    std::uint32_t base_attenuation[4];  // envelope level + TL, in envelope steps
    std::uint32_t tremolo_mask[4];      // all ones for operators with AMS-EN
    std::uint32_t tremolo;              // the channel's tremolo now, in envelope steps
    std::uint32_t eg_mask;              // steps none of its operators moves on: counter & mask != 0
    std::int32_t pitch_offset;          // the vibrato the increments were computed for
};

// The sounding channels, in runs of the same connection (and channel 8
// apart, whose C2 is late on both outputs and may play the noise), so that
// each run's loop knows its connection; the runs' chains of operators
// overlap one another.
enum RunKind : int { kPlain, kEighth, kNoise };
struct Lanes {
    Lane lane[8];
    int count = 0;
    struct Run {
        int con, begin, end;
        RunKind kind;
    };
    Run run[9];
    int runs = 0;
};

// An idle channel: every envelope resting at silence outside an attack. It
// stays silent until a key on, which starts its phases afresh: nothing to run.
// Channel 8 with the noise on is never idle: its C2 still gives 0 or -8 at
// silence, as on the chip, and passing it over would make the output depend
// on where a block of frames starts.
bool idle(const Chip& chip, int channel) {
    if (channel == 7 && chip.noise.ne) return false;
    for (int s = 0; s < 4; ++s) {
        const Operator& op = chip.op[s * 8 + channel];
        if (op.level < kSilent || op.state == kAttack) return false;
    }
    return true;
}

// The envelope clock's steps on which none of the lane's operators moves
// are those where counter & (the AND of their rates' masks) is not 0.
std::uint32_t lane_eg_mask(const Lane& lane) {
    std::uint32_t m = 0xFFFFFFFF;
    for (const Operator* op : lane.op) m &= kEgRates.rate[op->rate].mask;
    return m;
}

// An operator's attenuation with the tremolo, clipped at silence.
inline void update_attenuation(Lane& lane, int s) {
    const std::uint32_t steps = lane.base_attenuation[s] + (lane.tremolo & lane.tremolo_mask[s]);
    lane.attenuation[s] = (steps > 1023 ? 1023 : steps) << 2;
}

void update_tremolo(Lanes& lanes, std::uint32_t am_depth) {
    for (int l = 0; l < lanes.count; ++l) {
        Lane& lane = lanes.lane[l];
        lane.tremolo = tremolo(am_depth, *lane.channel);
        for (int s = 0; s < 4; ++s) update_attenuation(lane, s);
    }
}

void add_lane(Chip& chip, Lanes& lanes, int index, std::int32_t pm_depth) {
    Channel& ch = chip.ch[index];
    const int l = lanes.count++;
    Lane& lane = lanes.lane[l];
    lane.channel = &ch;
    const std::uint32_t keycode = key_code(ch);
    const std::int32_t offset = pitch_offset(pm_depth, ch);
    lane.pitch_offset = offset;
    for (int s = 0; s < 4; ++s) {
        Operator& op = chip.op[s * 8 + index];
        op.key_scale = key_scale_offset(op, keycode);
        update_eg_rate(op);
        lane.op[s] = &op;
        lane.phase[s] = op.phase;
        lane.increment[s] = phase_increment(ch, op, offset);
        lane.base_attenuation[s] = op.level + (std::uint32_t{op.tl} << 3);
        lane.tremolo_mask[s] = op.ams_en ? 0xFFFFFFFF : 0;
    }
    lane.feedback[0] = ch.feedback[0];
    lane.feedback[1] = ch.feedback[1];
    lane.c1_last = ch.c1_last;
    lane.late[0] = ch.late[0];
    lane.late[1] = ch.late[1];
    lane.feedback_shift = 10 - ch.fl;
    lane.feedback_on = mask(ch.fl != 0);
    lane.to_left = mask(ch.rl & 1);
    lane.to_right = mask(ch.rl & 2);
    lane.eg_mask = lane_eg_mask(lane);
    const RunKind kind = index != 7 ? kPlain : chip.noise.ne ? kNoise : kEighth;
    Lanes::Run* last = lanes.runs > 0 ? &lanes.run[lanes.runs - 1] : nullptr;
    if (last != nullptr && last->con == ch.con && last->kind == kPlain && kind == kPlain) {
        last->end = l + 1;
    } else {
        lanes.run[lanes.runs++] = {ch.con, l, l + 1, kind};
    }
}

// `count` samples of the lanes [begin, end), all on connection Con (see
// algorithm.h), added to the outputs they are on. Within the stretch
// nothing but the phases and M1's feedback changes; `noise` holds the noise
// generator's bits for it.
template <int Con, RunKind Kind>
inline void run_stretch(Lane* begin, Lane* end, std::size_t count, const std::uint8_t* noise, std::int32_t* left,
                        std::int32_t* right) {
    for (Lane* lane = begin; lane != end; ++lane) {
        // The lane's state in locals for the stretch: the stores to the
        // outputs could otherwise be taken to reach it.
        std::uint32_t phase[4], increment[4], attenuation[4];
        for (int s = 0; s < 4; ++s) {
            phase[s] = lane->phase[s];
            increment[s] = lane->increment[s];
            attenuation[s] = lane->attenuation[s];
        }
        std::int32_t fb0 = lane->feedback[0], fb1 = lane->feedback[1], c1_last = lane->c1_last;
        std::int32_t c1_late = lane->late[0], c2_late = lane->late[1];
        const std::int32_t fb_shift = lane->feedback_shift, fb_on = lane->feedback_on;
        const std::int32_t to_left = lane->to_left, to_right = lane->to_right;
        auto op = [&](int slot, std::int32_t modulator) {
            return operator_output(phase[slot], modulation(modulator), attenuation[slot]);
        };
        for (std::size_t k = 0; k < count; ++k) {
            auto carrier2 = [&](std::int32_t modulator) {
                if constexpr (Kind == kNoise) {
                    (void)modulator;
                    return noise_output(noise[k], attenuation[kC2]);
                } else {
                    return op(kC2, modulator);
                }
            };
            // M1 with its feedback: the last two outputs' sum, shifted by FL.
            const std::int32_t m1_last = fb0;
            const std::int32_t m1 = operator_output(phase[kM1], ((fb0 + fb1) >> fb_shift) & fb_on, attenuation[kM1]);
            fb1 = fb0;
            fb0 = m1;
            // In CON 0..3 a link from C1 (and in CON 1 from M1 too) takes the
            // modulator's output of the last frame. The carriers: M1 and M2
            // (`now`), C1 and C2 apart, which the left output takes a frame
            // late.
            std::int32_t now = 0, c1 = 0, c2;
            if constexpr (Con == 0) {
                c2 = carrier2(op(kM2, c1_last));
                c1_last = op(kC1, m1);
            } else if constexpr (Con == 1) {
                c2 = carrier2(op(kM2, m1_last + c1_last));
                c1_last = op(kC1, 0);
            } else if constexpr (Con == 2) {
                c2 = carrier2(m1 + op(kM2, c1_last));
                c1_last = op(kC1, 0);
            } else if constexpr (Con == 3) {
                c2 = carrier2(c1_last + op(kM2, 0));
                c1_last = op(kC1, m1);
            } else if constexpr (Con == 4) {
                c1 = op(kC1, m1);
                c2 = carrier2(op(kM2, 0));
            } else if constexpr (Con == 5) {
                c1 = op(kC1, m1);
                now = op(kM2, m1_last);
                c2 = carrier2(m1);
            } else if constexpr (Con == 6) {
                c1 = op(kC1, m1);
                now = op(kM2, 0);
                c2 = carrier2(0);
            } else {
                c1 = op(kC1, 0);
                now = m1 + op(kM2, 0);
                c2 = carrier2(0);
            }
            if constexpr (Con == 4 || Con >= 6) (void)m1_last;
            left[k] += (now + c1_late + c2_late) & to_left;
            right[k] += (now + c1 + (Kind == kPlain ? c2 : c2_late)) & to_right;
            c1_late = c1;
            c2_late = c2;
            for (int s = 0; s < 4; ++s) phase[s] += increment[s];
        }
        for (int s = 0; s < 4; ++s) lane->phase[s] = phase[s];
        lane->feedback[0] = fb0;
        lane->feedback[1] = fb1;
        lane->c1_last = c1_last;
        lane->late[0] = c1_late;
        lane->late[1] = c2_late;
    }
}

template <RunKind Kind>
inline void run_connection(Lanes& lanes, const Lanes::Run& r, std::size_t count, const std::uint8_t* noise,
                           std::int32_t* left, std::int32_t* right) {
    Lane* const b = lanes.lane + r.begin;
    Lane* const e = lanes.lane + r.end;
    switch (r.con) {
        case 0: run_stretch<0, Kind>(b, e, count, noise, left, right); break;
        case 1: run_stretch<1, Kind>(b, e, count, noise, left, right); break;
        case 2: run_stretch<2, Kind>(b, e, count, noise, left, right); break;
        case 3: run_stretch<3, Kind>(b, e, count, noise, left, right); break;
        case 4: run_stretch<4, Kind>(b, e, count, noise, left, right); break;
        case 5: run_stretch<5, Kind>(b, e, count, noise, left, right); break;
        case 6: run_stretch<6, Kind>(b, e, count, noise, left, right); break;
        default: run_stretch<7, Kind>(b, e, count, noise, left, right); break;
    }
}

// The envelope generator's step for every lane with an operator that moves on it.
void envelope_step(Lanes& lanes, std::uint32_t counter, std::uint32_t& all_mask) {
    all_mask = 0xFFFFFFFF;
    for (int l = 0; l < lanes.count; ++l) {
        Lane& lane = lanes.lane[l];
        if ((counter & lane.eg_mask) == 0) {
            for (int s = 0; s < 4; ++s) {
                Operator& op = *lane.op[s];
                const std::uint32_t increment = eg_increment(op.rate, counter);
                if (increment == 0) continue;
                eg_advance(op, increment);
                lane.base_attenuation[s] = op.level + (std::uint32_t{op.tl} << 3);
                update_attenuation(lane, s);
            }
            lane.eg_mask = lane_eg_mask(lane);
        }
        all_mask &= lane.eg_mask;
    }
}

void update_vibrato(Lanes& lanes, std::int32_t pm_depth) {
    for (int l = 0; l < lanes.count; ++l) {
        Lane& lane = lanes.lane[l];
        // At small PMS many of the LFO's values give the same pitch.
        const std::int32_t offset = pitch_offset(pm_depth, *lane.channel);
        if (offset == lane.pitch_offset) continue;
        lane.pitch_offset = offset;
        for (int s = 0; s < 4; ++s) lane.increment[s] = phase_increment(*lane.channel, *lane.op[s], offset);
    }
}

}  // namespace

void render_channels(Chip& chip, const Block& block, std::int32_t* left, std::int32_t* right) {
    Lanes lanes;
    for (int index = 0; index < 8; ++index) {
        if (idle(chip, index)) {
            Channel& ch = chip.ch[index];
            ch.feedback[0] = ch.feedback[1] = ch.c1_last = ch.late[0] = ch.late[1] = 0;
        }
    }
    for (int con = 0; con < 8; ++con) {
        for (int index = 0; index < 8; ++index) {
            if (chip.ch[index].con == con && !idle(chip, index)) add_lane(chip, lanes, index, block.pm_depth[0]);
        }
    }
    if (lanes.count == 0) return;
    update_tremolo(lanes, block.am_depth[0]);
    std::uint32_t eg_mask = 0xFFFFFFFF;  // steps on which no lane's envelope moves: counter & mask != 0
    for (int l = 0; l < lanes.count; ++l) eg_mask &= lanes.lane[l].eg_mask;

    // Whether anything but the phases changes before sample i: an envelope
    // step that moves some operator, or a new LFO value.
    auto changes = [&](std::size_t i) {
        return (block.eg_step[i] != kNoStep && (block.eg_step[i] & eg_mask) == 0) ||
               (i > 0 && (block.am_depth[i] != block.am_depth[i - 1] || block.pm_depth[i] != block.pm_depth[i - 1]));
    };
    constexpr std::size_t kStretch = 8;
    for (std::size_t i = 0; i < block.frames;) {
        // 1. The envelopes on the generator's steps, the LFO's changes.
        if (i > 0 && block.am_depth[i] != block.am_depth[i - 1]) update_tremolo(lanes, block.am_depth[i]);
        if (block.eg_step[i] != kNoStep && (block.eg_step[i] & eg_mask) == 0) {
            envelope_step(lanes, block.eg_step[i], eg_mask);
        }
        if (i > 0 && block.pm_depth[i] != block.pm_depth[i - 1]) update_vibrato(lanes, block.pm_depth[i]);

        // 2. The operators, M1 (with its feedback), C1, M2, C2, each channel
        //    by its connection, up to the next change; on channel 8 the noise
        //    may stand for C2.
        std::size_t count = 1;
        while (count < kStretch && i + count < block.frames && !changes(i + count)) ++count;
        for (int r = 0; r < lanes.runs; ++r) {
            const Lanes::Run& run = lanes.run[r];
            const std::uint8_t* const bits = block.noise + i;
            if (run.kind == kPlain) {
                run_connection<kPlain>(lanes, run, count, bits, left + i, right + i);
            } else if (run.kind == kEighth) {
                run_connection<kEighth>(lanes, run, count, bits, left + i, right + i);
            } else {
                run_connection<kNoise>(lanes, run, count, bits, left + i, right + i);
            }
        }
        i += count;
    }

    for (int l = 0; l < lanes.count; ++l) {
        Lane& lane = lanes.lane[l];
        for (int s = 0; s < 4; ++s) lane.op[s]->phase = lane.phase[s];
        lane.channel->feedback[0] = lane.feedback[0];
        lane.channel->feedback[1] = lane.feedback[1];
        lane.channel->c1_last = lane.c1_last;
        lane.channel->late[0] = lane.late[0];
        lane.channel->late[1] = lane.late[1];
    }
}

void write_connection_register(Chip& chip, std::uint8_t address, std::uint8_t value) {
    Channel& ch = chip.ch[address & 7];
    ch.rl = value >> 6;
    ch.fl = (value >> 3) & 7;
    ch.con = value & 7;
}

}  // namespace kelpo::opm

#include "opm/algorithm.h"

#include "base/compiler.h"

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
    std::int32_t feedback_shift;
    std::int32_t to_left, to_right;     // all ones for an output the channel is on
    // Read on the envelope's steps and the LFO's changes only.
    Operator* op[4];
    Channel* channel;
    std::uint32_t base_attenuation[4];  // envelope level + TL, in envelope steps
    std::uint32_t tremolo_mask[4];      // all ones for operators with AMS-EN
    std::uint32_t tremolo;              // the channel's tremolo now, in envelope steps
    std::uint32_t eg_mask;              // steps none of its operators moves on: counter & mask != 0
    std::int32_t pitch_offset;          // the vibrato the increments were computed for
    PhaseSetting setting[4];            // the increments but for the vibrato
};

// The sounding channels. Those with feedback run side by side, sample by
// sample, in runs of the same connection (channel 8 apart, whose C2 is late
// on both outputs and may play the noise), so that each run's loop knows its
// connection and the runs' chains of operators (M1 waits for its own last
// output) overlap one another; they are lanes [0, together). Those without
// feedback, [together, count), have no such chain and run one by one over
// the whole block, each up to its own next change.
enum RunKind : int { kPlain, kEighth, kNoise };
struct Lanes {
    Lane lane[8];
    int count = 0;
    int together = 0;
    struct Run {
        int con, begin, end;
        RunKind kind;
    };
    Run run[8];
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
// are those where counter & (the AND of their rates' masks) is not 0. An
// operator at silence in its release or sustain stays there: it moves on none.
std::uint32_t lane_eg_mask(const Lane& lane) {
    std::uint32_t m = 0xFFFFFFFF;
    for (const Operator* op : lane.op) {
        const bool resting = op->level == kSilent && (op->state == kRelease || op->state == kSustain);
        if (resting) continue;
        m &= kEgRates.rate[op->rate].mask;
        if (op->rate_step != kNoStep) m &= kEgRates.rate[op->held_rate].mask;
    }
    return m;
}

// An operator's attenuation with the tremolo, clipped at silence.
inline void update_attenuation(Lane& lane, int s) {
    const std::uint32_t steps = lane.base_attenuation[s] + (lane.tremolo & lane.tremolo_mask[s]);
    lane.attenuation[s] = (steps > 1023 ? 1023 : steps) << 2;
}

void update_tremolo(Lane& lane, std::uint32_t am_depth) {
    lane.tremolo = tremolo(am_depth, *lane.channel);
    for (int s = 0; s < 4; ++s) update_attenuation(lane, s);
}

// Whether the LFO reaches the lane: a channel at AMS 0 takes no tremolo, and
// one at PMS 0 no vibrato (its offset is 0 for every LFO value).
bool takes_tremolo(const Lane& lane) {
    return lane.channel->ams != 0 && (lane.tremolo_mask[0] | lane.tremolo_mask[1] | lane.tremolo_mask[2] |
                                      lane.tremolo_mask[3]) != 0;
}
bool takes_vibrato(const Lane& lane) { return lane.channel->pms != 0; }

RunKind run_kind(const Chip& chip, int index) { return index != 7 ? kPlain : chip.noise.ne ? kNoise : kEighth; }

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
        lane.setting[s] = phase_setting(ch, op);
        lane.increment[s] = phase_increment(lane.setting[s], offset);
        lane.base_attenuation[s] = op.level + (std::uint32_t{op.tl} << 3);
        lane.tremolo_mask[s] = op.ams_en ? 0xFFFFFFFF : 0;
    }
    lane.feedback[0] = ch.feedback[0];
    lane.feedback[1] = ch.feedback[1];
    lane.c1_last = ch.c1_last;
    lane.late[0] = ch.late[0];
    lane.late[1] = ch.late[1];
    lane.feedback_shift = 10 - ch.fl;
    lane.to_left = mask(ch.rl & 1);
    lane.to_right = mask(ch.rl & 2);
    lane.eg_mask = lane_eg_mask(lane);
    if (ch.fl == 0) return;
    lanes.together = l + 1;
    const RunKind kind = run_kind(chip, index);
    Lanes::Run* last = lanes.runs > 0 ? &lanes.run[lanes.runs - 1] : nullptr;
    if (last != nullptr && last->con == ch.con && last->kind == kPlain && kind == kPlain) {
        last->end = l + 1;
    } else {
        lanes.run[lanes.runs++] = {ch.con, l, l + 1, kind};
    }
}

// A lane's state in locals while a stretch runs (the stores to the outputs
// could otherwise be taken to reach it), and one sample of it on connection
// Con (see algorithm.h), added to the outputs it is on.
template <int Con, RunKind Kind, bool Feedback>
struct Voice {
    std::uint32_t phase[4], increment[4];
    const std::int16_t* level[4];  // the output table at each one's attenuation
    std::uint32_t noise_attenuation;
    std::int32_t fb0, fb1, c1_last, c1_late, c2_late;
    std::int32_t fb_shift, to_left, to_right;

    KELPO_ALWAYS_INLINE explicit Voice(const Lane& lane) {
        for (int s = 0; s < 4; ++s) {
            phase[s] = lane.phase[s];
            increment[s] = lane.increment[s];
            level[s] = kLevel + lane.attenuation[s];
        }
        noise_attenuation = lane.attenuation[kC2];
        fb0 = lane.feedback[0];
        fb1 = lane.feedback[1];
        c1_last = lane.c1_last;
        c1_late = lane.late[0];
        c2_late = lane.late[1];
        fb_shift = lane.feedback_shift;
        to_left = lane.to_left;
        to_right = lane.to_right;
    }

    KELPO_ALWAYS_INLINE void save(Lane& lane) const {
        for (int s = 0; s < 4; ++s) lane.phase[s] = phase[s];
        lane.feedback[0] = fb0;
        lane.feedback[1] = fb1;
        lane.c1_last = c1_last;
        lane.late[0] = c1_late;
        lane.late[1] = c2_late;
    }

    KELPO_ALWAYS_INLINE std::int32_t op(int slot, std::int32_t modulator) const {
        return operator_output(phase[slot], modulation(modulator), level[slot]);
    }
    KELPO_ALWAYS_INLINE std::int32_t carrier2(std::int32_t modulator, std::uint8_t noise) const {
        if constexpr (Kind == kNoise) {
            (void)modulator;
            return noise_output(noise, noise_attenuation);
        } else {
            (void)noise;
            return op(kC2, modulator);
        }
    }

    KELPO_ALWAYS_INLINE void sample(std::uint8_t noise, std::int32_t* out) {
        // M1 with its feedback (Feedback: FL is not 0): the last two
        // outputs' sum, shifted by FL.
        const std::int32_t m1_last = fb0;
        const std::int32_t m1 = operator_output(phase[kM1], Feedback ? (fb0 + fb1) >> fb_shift : 0, level[kM1]);
        fb1 = fb0;
        fb0 = m1;
        // In CON 0..3 a link from C1 (and in CON 1 from M1 too) takes the
        // modulator's output of the last frame. The carriers: M1 and M2
        // (`now`), C1 and C2 apart, which the left output takes a frame
        // late.
        std::int32_t now = 0, c1 = 0, c2;
        if constexpr (Con == 0) {
            c2 = carrier2(op(kM2, c1_last), noise);
            c1_last = op(kC1, m1);
        } else if constexpr (Con == 1) {
            c2 = carrier2(op(kM2, m1_last + c1_last), noise);
            c1_last = op(kC1, 0);
        } else if constexpr (Con == 2) {
            c2 = carrier2(m1 + op(kM2, c1_last), noise);
            c1_last = op(kC1, 0);
        } else if constexpr (Con == 3) {
            c2 = carrier2(c1_last + op(kM2, 0), noise);
            c1_last = op(kC1, m1);
        } else if constexpr (Con == 4) {
            c1 = op(kC1, m1);
            c2 = carrier2(op(kM2, 0), noise);
        } else if constexpr (Con == 5) {
            c1 = op(kC1, m1);
            now = op(kM2, m1_last);
            c2 = carrier2(m1, noise);
        } else if constexpr (Con == 6) {
            c1 = op(kC1, m1);
            now = op(kM2, 0);
            c2 = carrier2(0, noise);
        } else {
            c1 = op(kC1, 0);
            now = m1 + op(kM2, 0);
            c2 = carrier2(0, noise);
        }
        if constexpr (Con == 4 || Con >= 6) (void)m1_last;
        out[0] += (now + c1_late + c2_late) & to_left;
        out[1] += (now + c1 + (Kind == kPlain ? c2 : c2_late)) & to_right;
        c1_late = c1;
        c2_late = c2;
        for (int s = 0; s < 4; ++s) phase[s] += increment[s];
    }
};

// `count` samples of the lanes [begin, end), all on connection Con, added
// to the outputs they are on. Within the stretch nothing but the phases and
// M1's feedback changes; `noise` holds the noise generator's bits for it.
// With feedback, two lanes at a time: their chains of M1 overlap.
template <int Con, RunKind Kind, bool Feedback>
inline void run_stretch(Lane* begin, Lane* end, std::size_t count, const std::uint8_t* noise, std::int32_t* out) {
    using V = Voice<Con, Kind, Feedback>;
    Lane* lane = begin;
    if constexpr (Feedback) {
        for (; end - lane >= 2; lane += 2) {
            V a(lane[0]), b(lane[1]);
            for (std::size_t k = 0; k < count; ++k) {
                a.sample(noise[k], out + 2 * k);
                b.sample(noise[k], out + 2 * k);
            }
            a.save(lane[0]);
            b.save(lane[1]);
        }
    }
    for (; lane != end; ++lane) {
        V a(*lane);
        for (std::size_t k = 0; k < count; ++k) a.sample(noise[k], out + 2 * k);
        a.save(*lane);
    }
}

template <RunKind Kind, bool Feedback>
inline void run_connection(int con, Lane* b, Lane* e, std::size_t count, const std::uint8_t* noise,
                           std::int32_t* out) {
    switch (con) {
        case 0: run_stretch<0, Kind, Feedback>(b, e, count, noise, out); break;
        case 1: run_stretch<1, Kind, Feedback>(b, e, count, noise, out); break;
        case 2: run_stretch<2, Kind, Feedback>(b, e, count, noise, out); break;
        case 3: run_stretch<3, Kind, Feedback>(b, e, count, noise, out); break;
        case 4: run_stretch<4, Kind, Feedback>(b, e, count, noise, out); break;
        case 5: run_stretch<5, Kind, Feedback>(b, e, count, noise, out); break;
        case 6: run_stretch<6, Kind, Feedback>(b, e, count, noise, out); break;
        default: run_stretch<7, Kind, Feedback>(b, e, count, noise, out); break;
    }
}

template <bool Feedback>
inline void run_lanes(RunKind kind, int con, Lane* b, Lane* e, std::size_t count, const std::uint8_t* noise,
                      std::int32_t* out) {
    if (kind == kPlain) {
        run_connection<kPlain, Feedback>(con, b, e, count, noise, out);
    } else if (kind == kEighth) {
        run_connection<kEighth, Feedback>(con, b, e, count, noise, out);
    } else {
        run_connection<kNoise, Feedback>(con, b, e, count, noise, out);
    }
}

// The envelope generator's step for a lane with an operator that moves on it.
void envelope_step(Lane& lane, std::uint32_t counter) {
    for (int s = 0; s < 4; ++s) {
        Operator& op = *lane.op[s];
        // A write on this step's frame came too late for it: the step moves
        // the envelope as it was before (a key change: and not as after).
        const bool held = counter == op.rate_step;
        if (!held) op.rate_step = kNoStep;
        if (!held && counter == op.key_step) continue;
        const std::uint32_t rate = held ? op.held_rate : op.rate;
        const std::uint32_t increment = eg_increment(rate, counter);
        if (increment == 0) continue;
        eg_advance(op, held ? op.held_state : op.state, rate, increment);
        lane.base_attenuation[s] = op.level + (std::uint32_t{op.tl} << 3);
        update_attenuation(lane, s);
    }
    lane.eg_mask = lane_eg_mask(lane);
}

void update_vibrato(Lane& lane, std::int32_t pm_depth) {
    // At small PMS many of the LFO's values give the same pitch.
    const std::int32_t offset = pitch_offset(pm_depth, *lane.channel);
    if (offset == lane.pitch_offset) return;
    lane.pitch_offset = offset;
    for (int s = 0; s < 4; ++s) lane.increment[s] = phase_increment(lane.setting[s], offset);
}

// The lanes with feedback, side by side, in stretches of at most kStretch
// samples up to the next change of any of them.
void run_together(Lanes& lanes, const Block& block, std::int32_t* out) {
    Lane* const lane = lanes.lane;
    const int n = lanes.together;
    bool tremolo_on = false, vibrato_on = false;
    std::uint32_t eg_mask = 0xFFFFFFFF;  // steps on which no lane's envelope moves: counter & mask != 0
    for (int l = 0; l < n; ++l) {
        tremolo_on = tremolo_on || takes_tremolo(lane[l]);
        vibrato_on = vibrato_on || takes_vibrato(lane[l]);
        eg_mask &= lane[l].eg_mask;
    }
    const std::uint32_t* const eg_step = block.eg_step;
    const std::uint32_t* const am = block.am_depth;
    const std::int32_t* const pm = block.pm_depth;
    // Whether anything but the phases changes before sample i: an envelope
    // step that moves some operator, or a new LFO value one of them takes.
    auto changes = [&](std::size_t i) {
        return (eg_step[i] != kNoStep && (eg_step[i] & eg_mask) == 0) || (tremolo_on && am[i] != am[i - 1]) ||
               (vibrato_on && pm[i] != pm[i - 1]);
    };
    constexpr std::size_t kStretch = 16;
    for (std::size_t i = 0; i < block.frames;) {
        // 1. The envelopes on the generator's steps, the LFO's changes.
        if (i > 0 && tremolo_on && am[i] != am[i - 1]) {
            for (int l = 0; l < n; ++l) update_tremolo(lane[l], am[i]);
        }
        if (eg_step[i] != kNoStep && (eg_step[i] & eg_mask) == 0) {
            eg_mask = 0xFFFFFFFF;
            for (int l = 0; l < n; ++l) {
                if ((eg_step[i] & lane[l].eg_mask) == 0) envelope_step(lane[l], eg_step[i]);
                eg_mask &= lane[l].eg_mask;
            }
        }
        if (i > 0 && vibrato_on && pm[i] != pm[i - 1]) {
            for (int l = 0; l < n; ++l) update_vibrato(lane[l], pm[i]);
        }

        // 2. The operators, M1 (with its feedback), C1, M2, C2, each channel
        //    by its connection, up to the next change; on channel 8 the noise
        //    may stand for C2.
        std::size_t count = 1;
        while (count < kStretch && i + count < block.frames && !changes(i + count)) ++count;
        for (int r = 0; r < lanes.runs; ++r) {
            const Lanes::Run& run = lanes.run[r];
            run_lanes<true>(run.kind, run.con, lane + run.begin, lane + run.end, count, block.noise + i, out + 2 * i);
        }
        i += count;
    }
}

// A lane without feedback over the whole block, up to each of its own
// changes in turn.
void run_alone(Lane& lane, RunKind kind, const Block& block, std::int32_t* out) {
    const bool tremolo_on = takes_tremolo(lane), vibrato_on = takes_vibrato(lane);
    const int con = lane.channel->con;
    const std::uint32_t* const eg_step = block.eg_step;
    const std::uint32_t* const am = block.am_depth;
    const std::int32_t* const pm = block.pm_depth;
    auto changes = [&](std::size_t i) {
        return (eg_step[i] != kNoStep && (eg_step[i] & lane.eg_mask) == 0) || (tremolo_on && am[i] != am[i - 1]) ||
               (vibrato_on && pm[i] != pm[i - 1]);
    };
    for (std::size_t i = 0; i < block.frames;) {
        if (i > 0 && tremolo_on && am[i] != am[i - 1]) update_tremolo(lane, am[i]);
        if (eg_step[i] != kNoStep && (eg_step[i] & lane.eg_mask) == 0) envelope_step(lane, eg_step[i]);
        if (i > 0 && vibrato_on && pm[i] != pm[i - 1]) update_vibrato(lane, pm[i]);
        std::size_t count = 1;
        while (i + count < block.frames && !changes(i + count)) ++count;
        run_lanes<false>(kind, con, &lane, &lane + 1, count, block.noise + i, out + 2 * i);
        i += count;
    }
}

}  // namespace

void render_channels(Chip& chip, const Block& block, std::int32_t* out) {
    Lanes lanes;
    for (int index = 0; index < 8; ++index) {
        if (idle(chip, index)) {
            Channel& ch = chip.ch[index];
            ch.feedback[0] = ch.feedback[1] = ch.c1_last = ch.late[0] = ch.late[1] = 0;
        }
    }
    // Those with feedback first, by connection (the runs), then the others.
    for (int feedback = 1; feedback >= 0; --feedback) {
        for (int con = 0; con < 8; ++con) {
            for (int index = 0; index < 8; ++index) {
                const Channel& ch = chip.ch[index];
                if (ch.con == con && (ch.fl != 0) == (feedback != 0) && !idle(chip, index)) {
                    add_lane(chip, lanes, index, block.pm_depth[0]);
                }
            }
        }
    }
    if (lanes.count == 0) return;
    for (int l = 0; l < lanes.count; ++l) update_tremolo(lanes.lane[l], block.am_depth[0]);

    if (lanes.together > 0) run_together(lanes, block, out);
    for (int l = lanes.together; l < lanes.count; ++l) {
        Lane& lane = lanes.lane[l];
        run_alone(lane, run_kind(chip, static_cast<int>(lane.channel - chip.ch)), block, out);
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

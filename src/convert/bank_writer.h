// The event sink that writes the LFO and noise settings into the voice bank.
#pragma once

#include <cstddef>

#include "bank/voice_bank.h"
#include "base/compiler.h"
#include "interpret/events.h"
#include "interpret/operands.h"

namespace kelpo {

// LFO and noise settings into the voice they were made for; the bank file
// carries the last one made for each slot.
struct BankWriter {
    VoiceBank& bank;

    void start_track(int) {}

    KELPO_ALWAYS_INLINE void on_event(const Event& e) {
        if (e.kind == EventKind::lfo) {
            VoiceRecord& voice = bank.slots[e.a];
            voice.lfo_waveform = e.b;
            // A sensitivity of 0 leaves the bank's value as it is.
            if (lfo_ams(e.value) != 0) voice.AMS = lfo_ams(e.value);
            if (lfo_pms(e.value) != 0) voice.PMS = lfo_pms(e.value);
        } else if (e.kind == EventKind::noise) {
            VoiceRecord& voice = bank.slots[e.a];
            voice.noise_enable = noise_enable(e.b);
            voice.noise_freq = noise_frequency(e.b);
        }
    }

    static constexpr bool takes_commands = false;
    void on_command(const CommandRecord&) {}
    std::size_t chunk_bytes() const { return 0; }
    void end_track(ChannelEnd) {}
};

}  // namespace kelpo

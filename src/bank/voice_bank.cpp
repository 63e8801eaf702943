#include "bank/voice_bank.h"

#include <cstdio>
#include <cstring>

namespace kelpo {

void init_bank(VoiceBank& bank) {
    for (int slot = 0; slot < kBankSlots; ++slot) {
        VoiceRecord& v = bank.slots[slot];
        v.CON = 0;
        v.FL = 0;
        v.AMS = 0;
        v.PMS = 0;
        v.noise_enable = 0x00;
        v.slot_mask = 0x40;
        char text[kNameField];
        std::snprintf(text, sizeof text, "init-%d", slot);
        set_voice_name(v, text);
        v.extra6 = 127;
        v.extra7 = 64;
        v.extra8 = 64;
        v.lfo_waveform = 0;
        v.noise_freq = 0;
        for (OperatorParams& op : v.operators) {
            op = OperatorParams{.TL = 0, .D1L = 0, .AR = 31, .D1R = 0, .D2R = 0, .RR = 4,
                                .KS = 0, .DT1 = 0, .MUL = 1, .DT2 = 0, .AMS_EN = 0x00};
        }
    }
}

namespace {

std::uint8_t flag(std::uint8_t stored) { return stored == 0x80 ? 1 : 0; }

// Per-operator parameters in the plug-in's order: TL AR D1R D1L D2R RR KS MUL DT1 DT2 AMS-EN.
std::uint8_t operator_param(const OperatorParams& op, int index) {
    switch (index) {
        case 0: return op.TL;
        case 1: return op.AR;
        case 2: return op.D1R;
        case 3: return op.D1L;
        case 4: return op.D2R;
        case 5: return op.RR;
        case 6: return op.KS;
        case 7: return op.MUL;
        case 8: return op.DT1;
        case 9: return op.DT2;
        default: return flag(op.AMS_EN);
    }
}

}  // namespace

std::uint8_t bank_param(const VoiceBank& bank, int slot, int index) {
    const VoiceRecord& v = bank.slots[static_cast<std::size_t>(slot) % kBankSlots];
    switch (index) {
        case 0: return v.CON;
        case 1: return v.FL;
        case 2: return v.AMS;
        case 3: return v.PMS;
        case 4: return v.noise_freq;
        case 5: return flag(v.noise_enable);
        case 6: return v.extra6;
        case 7: return v.extra7;
        case 8: return v.extra8;
        case 9: return v.lfo_waveform;
        case 10: return v.slot_mask;
        default: break;
    }
    // 11..54: four blocks of eleven, for the operators M1, C1, M2, C2, which
    // are storage positions 0, 2, 1, 3.
    static constexpr int kOperatorOrder[4] = {0, 2, 1, 3};
    int block = (index - 11) / 11;
    if (block < 0 || block > 3) return 0;
    return operator_param(v.operators[kOperatorOrder[block]], (index - 11) % 11);
}

void set_voice_name(VoiceRecord& voice, const char* text) {
    std::size_t length = std::strlen(text);
    if (length > kNameField - 1) length = kNameField - 1;
    std::memcpy(voice.name.data(), text, length);
    voice.name[length] = '\0';
}

}  // namespace kelpo

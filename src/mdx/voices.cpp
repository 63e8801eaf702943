#include "mdx/voices.h"

#include <cstdio>
#include <cstring>

namespace kelpo {

void voice_name(const char* input_name, int number, char (&name)[kNameField], bool windows_paths) {
    char suffix[8];
    int suffix_length = std::snprintf(suffix, sizeof suffix, "-@%d", number);
    constexpr int room = kNameField - 1;
    const char* base = input_name;
    int base_length = static_cast<int>(std::strlen(base));
    if (base_length + suffix_length > room) {
        for (const char* c = input_name; *c != '\0'; ++c) {
            if (*c == '/' || (windows_paths && (*c == '\\' || (*c == ':' && c == input_name + 1)))) base = c + 1;
        }
        base_length = static_cast<int>(std::strlen(base));
        if (base_length + suffix_length > room) base_length = room - suffix_length;
    }
    std::memcpy(name, base, static_cast<std::size_t>(base_length));
    std::memcpy(name + base_length, suffix, static_cast<std::size_t>(suffix_length) + 1);
}

namespace {

// Which byte of the record comes next; the operator groups repeat four times.
enum DecoderState {
    VOICE_NUMBER,
    FL_CON,
    SLOT_MASK,
    DT1_MUL,
    TOTAL_LEVEL,
    KS_AR,
    AMSEN_D1R,
    DT2_D2R,
    D1L_RR,
};

}  // namespace

void decode_voices(const DataBlock& data, const MdxLayout& layout, const char* input_name, VoiceBank& bank) {
    int decoder_state = VOICE_NUMBER;
    int operator_counter = 0;
    VoiceRecord* voice = &bank.slots[0];
    for (std::int32_t pos = layout.voice_offset; pos <= data.last_index; ++pos) {
        std::uint8_t b = data.bytes[static_cast<std::size_t>(pos)];
        OperatorParams& op = voice->operators[static_cast<std::size_t>(operator_counter)];
        switch (decoder_state) {
            case VOICE_NUMBER: {
                voice = &bank.slots[b & 0x7F];
                char name[kNameField];
                voice_name(input_name, b, name);
                set_voice_name(*voice, name);
                break;
            }
            case FL_CON:
                voice->FL = (b >> 3) & 7;
                voice->CON = b & 7;
                break;
            case SLOT_MASK:
                voice->slot_mask = (b << 3) & 0x78;
                operator_counter = 0;
                break;
            case DT1_MUL:
                op.DT1 = (b >> 4) & 7;
                op.MUL = b & 0x0F;
                break;
            case TOTAL_LEVEL:
                op.TL = b;
                break;
            case KS_AR:
                op.KS = (b >> 6) & 3;
                op.AR = b & 0x1F;
                break;
            case AMSEN_D1R:
                op.AMS_EN = b & 0x80;
                op.D1R = b & 0x1F;
                break;
            case DT2_D2R:
                op.DT2 = (b >> 6) & 3;
                op.D2R = b & 0x1F;
                break;
            case D1L_RR:
                op.D1L = (b >> 4) & 0x0F;
                op.RR = b & 0x0F;
                break;
        }
        // The first three bytes are single; each later state covers four
        // bytes, one per operator.
        if (decoder_state < DT1_MUL) {
            ++decoder_state;
        } else if (operator_counter < 3) {
            ++operator_counter;
        } else {
            operator_counter = 0;
            decoder_state = decoder_state == D1L_RR ? VOICE_NUMBER : decoder_state + 1;
        }
    }
}

}  // namespace kelpo

#include "mdx/voices.h"

#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace kelpo {

#if defined(_WIN32)
namespace {
bool ansi_lead_byte(unsigned char byte) { return IsDBCSLeadByte(byte) != 0; }
}  // namespace

NameRules system_name_rules() {
    NameRules rules;
    rules.windows_paths = true;
    if (GetACP() != CP_UTF8) rules.is_lead_byte = ansi_lead_byte;
    return rules;
}
#else
NameRules system_name_rules() { return NameRules{}; }
#endif

namespace {

// Bytes of the character at `c`: two for a lead byte of a double-byte code
// page, a whole sequence in UTF-8, one otherwise (and for any stray byte).
std::size_t char_size(const char* c, const NameRules& rules) {
    unsigned char first = static_cast<unsigned char>(c[0]);
    if (rules.is_lead_byte != nullptr) return rules.is_lead_byte(first) && c[1] != '\0' ? 2 : 1;
    std::size_t expected = first >= 0xF0 && first <= 0xF7 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    if (first >= 0xF8) expected = 1;
    std::size_t size = 1;
    while (size < expected && (static_cast<unsigned char>(c[size]) & 0xC0) == 0x80) ++size;
    return size;
}

}  // namespace

void voice_name(const char* input_name, int number, char (&name)[kNameField], const NameRules& rules) {
    char suffix[8];
    std::size_t suffix_length = static_cast<std::size_t>(std::snprintf(suffix, sizeof suffix, "-@%d", number));
    constexpr std::size_t room = kNameField - 1;
    const char* base = input_name;
    std::size_t base_length = std::strlen(base);
    if (base_length + suffix_length > room) {
        for (const char* c = input_name; *c != '\0'; c += char_size(c, rules)) {
            bool separator = *c == '/' || (rules.windows_paths && (*c == '\\' || (*c == ':' && c == input_name + 1)));
            if (separator) base = c + 1;
        }
        // Whole characters of the file name, as many as leave room for the suffix.
        std::size_t keep = 0;
        for (const char* c = base; *c != '\0';) {
            std::size_t size = char_size(c, rules);
            if (keep + size + suffix_length > room) break;
            keep += size;
            c += size;
        }
        base_length = keep;
    }
    std::memcpy(name, base, base_length);
    std::memcpy(name + base_length, suffix, suffix_length + 1);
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
    const NameRules rules = system_name_rules();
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
                voice_name(input_name, b, name, rules);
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

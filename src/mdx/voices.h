// Decoding the song's voice records into the bank.
//
// Voice record, 27 bytes; each group of four from +3 on is for the operators
// in MDX order M1 M2 C1 C2:
//   +0       NNNNNNNN   voice number (slot = number & 0x7F)
//   +1       --FFFCCC   FL, CON
//   +2       ----MMMM   slot mask -> bits 6..3
//   +3..+6   -DDDMMMM   DT1, MUL
//   +7..+10  TTTTTTTT   TL
//   +11..+14 KK-AAAAA   KS, AR
//   +15..+18 E--DDDDD   AMS-EN, D1R
//   +19..+22 TT-DDDDD   DT2, D2R
//   +23..+26 LLLLRRRR   D1L, RR
#pragma once

#include "bank/voice_bank.h"
#include "mdx/header.h"

namespace kelpo {

// How a file name is read when a voice name is made from it.
struct NameRules {
    bool windows_paths = false;                    // '\' and a "C:" prefix end the directory too
    bool (*is_lead_byte)(unsigned char) = nullptr;  // a double-byte code page's lead bytes;
                                                   // null: the name is UTF-8 (or plain bytes)
};

// The rules of this system: on Windows the ANSI code page the names come in.
NameRules system_name_rules();

// Reads the records from voice_offset to the last loaded byte, writing each
// field into the bank as soon as its byte is read.
void decode_voices(const DataBlock& data, const MdxLayout& layout, const char* input_name, VoiceBank& bank);

// The name of voice `number` (0..255) of a song read from `input_name`:
// "<input_name>-@<number>" when that fits in 15 bytes; otherwise the
// directory part is dropped and, if need be, the file name cut, so that the
// "-@<number>" suffix always stays whole. A cut never splits a multi-byte
// character, and a byte inside one is never taken for a separator.
void voice_name(const char* input_name, int number, char (&name)[kNameField],
                const NameRules& rules = system_name_rules());

}  // namespace kelpo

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

#if defined(_WIN32)
inline constexpr bool kWindowsPaths = true;
#else
inline constexpr bool kWindowsPaths = false;
#endif

// Reads the records from voice_offset to the last loaded byte, writing each
// field into the bank as soon as its byte is read.
void decode_voices(const DataBlock& data, const MdxLayout& layout, const char* input_name, VoiceBank& bank);

// The name of voice `number` (0..255) of a song read from `input_name`:
// "<input_name>-@<number>" when that fits in 15 characters; otherwise the
// directory part is dropped and, if need be, the file name cut, so that the
// "-@<number>" suffix always stays whole. With `windows_paths` the directory
// part also ends at '\' or a drive prefix such as "C:".
void voice_name(const char* input_name, int number, char (&name)[kNameField],
                bool windows_paths = kWindowsPaths);

}  // namespace kelpo

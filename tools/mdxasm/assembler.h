// mdxasm: builds an MDX song from a readable description.
//
//   # comment (also ';')
//   title "Demo song"          title text; CR LF 0x1A is appended
//   pcm "drums.pdx"            PCM file name; the NUL is appended
//   track                      starts the next command stream (up to 16)
//     t 200                    tempo             FF 200
//     @1                       voice change      FD 01
//     v 15 | v 0x85            volume            FB 0F / FB 85
//     pan 3                    pan               FC 03
//     detune -32               detune            F3 FF E0
//     porta 256                portamento        F2 01 00
//     n c4 24                  note C4 (key 60) for 24 clocks
//     r 48                     rest of 48 clocks (split into rests of 128)
//     tie                      F7
//     [ 3   ...   / ... ]      repeat 3 times, '/' leaves on the last pass
//     lfo 2 160 16 32 0x11     EA 02 A0 10 20 11;  "lfo off" is EA 80
//     noise 0x9f               ED 9F
//     hex e7 01 02             raw bytes
//     end                      F1; appended at the end of every track that
//                              lacks one, unless the track says "track noend"
//   voice 1                    a voice record, fields given by name:
//     con 4 fl 6 mask 15
//     op m1 tl 30 ar 31 d1r 10 d2r 2 rr 5 d1l 3 ks 0 mul 1 dt1 0 dt2 0 amsen 0
//     (op m2 / c1 / c2 likewise; unset fields are 0)
//   data hex ...               raw bytes at the very end of the data block
//
// The data block holds the offset table, the tracks in order, then the
// voices, then the raw data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mdxasm {

// Returns true and fills `out`; otherwise false with "line N: what" in `error`.
bool assemble(const std::string& text, std::vector<std::uint8_t>& out, std::string& error);

}  // namespace mdxasm

// One call of the public API on a song, with the checks its fuzz target
// makes beyond the sanitizers. Shared by the fuzz target and the corpus
// replay test.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelpo::fuzz {

// Converts the song with MIDI on and off and aborts when a result breaks
// the API's promises: a status other than completed or no header, buffers
// that do not match it, a bank of the wrong size, malformed MIDI data, or a
// bank or log that depends on whether MIDI was asked for. Inspects it too:
// a header where the converter finds one, and JSON and SVG reports then.
void api_one(const std::uint8_t* song, std::size_t size, const char* name);

// A fuzzer input as a name and a song: byte 0 is the name's length (255:
// no name), then the name (up to its first NUL), then the song.
void api_input(const std::uint8_t* data, std::size_t size);

}  // namespace kelpo::fuzz

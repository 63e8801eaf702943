// The conversion of one song, as the tool, the library, the fuzz targets and
// the benchmarks run it: the steps in their fixed order, all state held in
// one Conversion. Where the song comes from and where the bank goes are the
// caller's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bank/voice_bank.h"
#include "base/io.h"
#include "convert/track.h"
#include "mdx/header.h"

namespace kelpo {

inline constexpr std::size_t kNameLimit = 63;   // characters of input_name kept

struct ConvertOptions {
    std::string input_name = "stdin";    // the input's name, at most 63 characters
    // The whole name as given: the voice names are made from it, so that a
    // long path still names them after the file, in whole characters.
    std::string input_path = "stdin";
    bool midi_output = false;
};

// Takes `name` (UTF-8, as a file argument is given) as the input's name, in
// this system's text: whole in input_path, cut to kNameLimit in input_name.
void set_input_name(ConvertOptions& options, const char* name);

struct Conversion {
    ConvertOptions options;
    InputReader input;
    MdxLayout layout;
    DataBlock data;
    VoiceBank bank;
    PassState state;
    TrackBuffer track;
    ByteOutput out;        // the MIDI data (and for the tool the bank, when no file takes it)
    Log log;        // every message
};

// Sets the bank to its defaults and reserves the buffers; false when memory
// runs out.
bool prepare_conversion(Conversion& conversion);

// Scans and loads the song from conversion.input, with the messages of the
// header: the first half of translate_song. Sets `track_count`.
ScanResult load_song(Conversion& conversion, int& track_count);

// The song's tracks as translate_song passes them when no MIDI is written,
// with `extra` fed every event: the song read once, for the bank and for a
// reader of its events. The chunk buffer is released afterwards.
template <class Extra>
void translate_loaded_with(Conversion& c, int track_count, Extra& extra) {
    TrackPass pass{c.data, c.track, c.state, c.bank, c.log};
    translate_tracks_with(pass, c.layout, track_count, extra);
    c.track = TrackBuffer{};
}

// Decodes the voices into the bank, as decode_and_write_bank does, without
// writing the bank file.
void decode_bank(Conversion& conversion);

// Scans and loads the song from conversion.input and runs the track pass:
// the MIDI data to conversion.out when midi_output. Everything up to the
// choice of the bank's output. Prints its own messages, not the stop message.
ScanResult translate_song(Conversion& conversion);

// The message that stops a run for `result`; null when the run goes on.
const char* stop_message(ScanResult result);

// Decodes the voices into the bank and writes the bank file to `bank_out`.
void decode_and_write_bank(Conversion& conversion, ByteOutput& bank_out);

// The whole conversion of the `size` bytes at `song`, as the tool runs it with
// a bank file that opens: the MIDI data goes to conversion.out, every message
// to conversion.log (the stop message included), the bank to `bank` when the
// song was read. The conversion must be prepared and its options set.
ScanResult convert_song(Conversion& conversion, const std::uint8_t* song, std::size_t size, ByteOutput& bank);

}  // namespace kelpo

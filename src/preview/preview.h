// The preview as the program and the library run it: a song, or a bank and
// a MIDI file, to samples, with the messages on a log.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/io.h"
#include "convert/conversion.h"
#include "interpret/channel_state.h"
#include "preview/render.h"

namespace kelpo::preview {

enum class PreviewResult {
    ok,
    no_header,      // the song has none: the tool's message is on the log
    read_error,
    not_bank,
    not_midi,
    bad_options,
    out_of_memory,
};

// Converts the song as the tool does, with its messages on `log` (the lines
// of "kelpo NAME -o BANK"), and plays it. `name` as the tool's input file
// name (null: "stdin"). A song longer than the options allow, or cut short,
// gets one warning line after the tool's messages.
PreviewResult render_song(const std::uint8_t* song, std::size_t size, const char* name, const RenderOptions& options,
                          const TrackLimits& limits, Log& log, Rendering& out);

// Plays a MIDI file with the voices of a bank file. For a file that is not
// one, `problem` says why (a MIDI file's reason; null for the bank).
PreviewResult render_files(const std::uint8_t* bank, std::size_t bank_size, const std::uint8_t* midi,
                           std::size_t midi_size, const RenderOptions& options, Log& log, Rendering& out,
                           const char** problem);

}  // namespace kelpo::preview

// Tempo, voice, volume, pan, detune, repeats, LFO and noise.
#pragma once

#include <cstdint>

#include "midi/track.h"

namespace kelpo {

// Handles pass.state.command, one of EA ED F3 F4 F5 F6 FB FC FD FF, with
// read_pos on its first operand byte.
void translate_command(TrackPass& pass);

// Controller 7 level for a level L of 0..127: 0.75 dB per step below 127.
std::int32_t volume_curve(std::int32_t level);

}  // namespace kelpo

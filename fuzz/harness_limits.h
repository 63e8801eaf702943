// The limits every harness runs the core with: smaller than the tool's, so
// that a runaway song is cut after milliseconds and a report stays short
// whatever the input. The cuts work the same at any limit, and each of them
// is reached by small inputs.
#pragma once

#include "inspect/inspect.h"
#include "interpret/channel_state.h"

namespace kelpo::fuzz {

inline TrackLimits track_limits() {
    TrackLimits limits;
    limits.max_fetches = 1u << 12;
    limits.max_chunk_bytes = 1u << 16;
    return limits;
}

inline InspectOptions inspect_limits() {
    InspectOptions options;
    options.limits = track_limits();
    options.max_lines = 16;
    options.max_notes = 256;
    options.max_warnings = 16;
    return options;
}

// The API's target checks the frame around the inspector (statuses, the
// buffers, the log), not what the reports say, which is the inspector's own
// target's work: its reports keep only a few lines, notes and warnings.
inline InspectOptions api_inspect_limits() {
    InspectOptions options = inspect_limits();
    options.max_lines = 2;
    options.max_notes = 8;
    options.max_warnings = 2;
    return options;
}

}  // namespace kelpo::fuzz

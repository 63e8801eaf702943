// Two event sinks fed as one.
#pragma once

#include <algorithm>
#include <cstddef>

#include "base/compiler.h"
#include "interpret/events.h"

namespace kelpo {

// The first is fed before the second; the cut looks at the larger of their
// chunks.
template <class First, class Second>
struct SinkPair {
    First& first;
    Second& second;

    void start_track(int channel) {
        first.start_track(channel);
        second.start_track(channel);
    }
    KELPO_ALWAYS_INLINE void on_event(const Event& e) {
        first.on_event(e);
        second.on_event(e);
    }
    static constexpr bool takes_commands = kelpo::takes_commands<First>() || kelpo::takes_commands<Second>();
    void on_command(const CommandRecord& c) {
        first.on_command(c);
        second.on_command(c);
    }
    std::size_t chunk_bytes() const { return std::max(first.chunk_bytes(), second.chunk_bytes()); }
    void end_track(ChannelEnd how) {
        first.end_track(how);
        second.end_track(how);
    }
};

}  // namespace kelpo

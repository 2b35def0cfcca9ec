// Where the JACK back end places an outgoing event inside a process cycle. An answer to a
// received event keeps that event's offset: in the cycle it arrived in when the program
// answered before that cycle's output was written, otherwise one period later. So the
// delay through a program is the same for every message whatever the moment the program
// got round to it; output that answers nothing goes at once.
#pragma once

#include <cstdint>

namespace vapi {

struct EventTime {
    bool timed = false;   // false: as soon as possible
    uint32_t frame = 0;   // when timed: JACK frame time the answered event arrived at
};

// The offset in the cycle that starts at cycle_start and lasts frames, no earlier than
// earliest (events of one cycle go in order); -1 when the event is due in a later cycle.
// answered_in_time: the program answered everything this cycle brought before its output
// is written, so an answer to an event of this cycle may go in this cycle. Frame times wrap
// at 2^32; differences are taken modulo that.
constexpr int64_t place_event(EventTime time, uint32_t cycle_start, uint32_t frames, uint32_t earliest,
                              bool answered_in_time = false) {
    int64_t offset = 0;
    if (time.timed) {
        int64_t delta = static_cast<int32_t>(time.frame - cycle_start);
        if (delta >= static_cast<int64_t>(frames)) return -1;
        if (delta < 0) delta += frames;  // arrived in an earlier cycle: due one period later
        else if (!answered_in_time) return -1;
        offset = delta < 0 ? 0 : delta;  // late: as soon as possible
    }
    if (offset < earliest) offset = earliest;
    if (offset >= frames) offset = frames == 0 ? 0 : frames - 1;
    return offset;
}

}  // namespace vapi

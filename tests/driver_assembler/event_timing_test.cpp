#include <gtest/gtest.h>

#include "event_timing.h"

namespace {

using vapi::EventTime;
using vapi::place_event;

TEST(EventTiming, AnswersKeepTheirOffsetOnePeriodLater) {
    struct Case {
        const char* name;
        EventTime time;
        uint32_t cycle_start, frames, earliest;
        int64_t offset;
    } cases[] = {
        {"at once", {false, 0}, 1000, 256, 0, 0},
        {"at once, after an earlier event", {false, 0}, 1000, 256, 40, 40},
        {"due inside this cycle", {true, 1100}, 1000, 256, 0, 100},
        {"due at its start", {true, 1000}, 1000, 256, 0, 0},
        {"due at its last frame", {true, 1255}, 1000, 256, 0, 255},
        {"due in the next cycle", {true, 1256}, 1000, 256, 0, -1},
        {"late", {true, 900}, 1000, 256, 0, 0},
        {"late behind an event placed at 30", {true, 900}, 1000, 256, 30, 30},
        {"never before an earlier event", {true, 1010}, 1000, 256, 50, 50},
        {"across the wrap of frame time", {true, 20}, 0xFFFFFFF0u, 256, 0, 36},
        {"late across the wrap", {true, 0xFFFFFFF0u}, 16, 256, 0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(place_event(c.time, c.cycle_start, c.frames, c.earliest), c.offset) << c.name;
}

}  // namespace

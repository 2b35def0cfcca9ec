/*
 * Checks by table that place_event keeps an answer as far into its cycle as the answered event was
 * into its own, in the same cycle or the next one.
 */
#include <gtest/gtest.h>

#include "event_timing.h"

namespace {

using vapi::EventTime;
using vapi::place_event;

TEST(EventTiming, AnswersKeepTheirOffset) {
    // time.frame is when the answered event arrived; the cycle below starts at 1000.
    struct Case {
        const char* name;
        // With the flag false the expected offset is simply earliest, 0 or 40 here.
        EventTime time;
        // Frame times wrap at 32 bits: 0xFFFFFFF0 plus 256 frames is 240, which is 140 past a
        // cycle start of 100.
        uint32_t cycle_start, frames, earliest;
        // Decides only for arrivals within this cycle: frame 744 gives 744 + 256 - 1000 = 0 even
        // when true.
        bool in_time;
        // -1 means no place in this cycle; otherwise never below earliest.
        int64_t offset;
    } cases[] = {
        {"at once", {false, 0}, 1000, 256, 0, false, 0},
        {"at once, after an earlier event", {false, 0}, 1000, 256, 40, false, 40},
        {"arrived in this cycle, answered in time", {true, 1100}, 1000, 256, 0, true, 100},
        {"arrived at its start, answered in time", {true, 1000}, 1000, 256, 0, true, 0},
        {"arrived at its last frame, answered in time", {true, 1255}, 1000, 256, 0, true, 255},
        {"arrived in this cycle, answered late: next cycle", {true, 1100}, 1000, 256, 0, false, -1},
        {"arrived in the previous cycle: same offset", {true, 844}, 1000, 256, 0, false, 100},
        {"previous cycle, whatever this cycle's answers", {true, 744}, 1000, 256, 0, true, 0},
        {"previous cycle's last frame", {true, 999}, 1000, 256, 0, false, 255},
        {"not yet arrived", {true, 1256}, 1000, 256, 0, true, -1},
        {"two cycles ago: late, at once", {true, 700}, 1000, 256, 0, false, 0},
        {"late behind an event placed at 30", {true, 700}, 1000, 256, 30, false, 30},
        {"never before an earlier event", {true, 1010}, 1000, 256, 50, true, 50},
        {"across the wrap of frame time", {true, 0xFFFFFFF0u}, 100, 256, 0, false, 140},
        {"in time across the wrap", {true, 20}, 0xFFFFFFF0u, 256, 0, true, 36},
        {"late across the wrap", {true, 0xFFFFFF00u}, 16, 256, 0, false, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(place_event(c.time, c.cycle_start, c.frames, c.earliest, c.in_time), c.offset) << c.name;
}

}  // namespace

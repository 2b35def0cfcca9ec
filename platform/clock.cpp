/*
 * Reads calendar and monotonic time, and turns pauses into waits for a monotonic deadline.
 */
#include "clock.h"

#include <ctime>

#include "wait.h"

namespace platform {

int64_t calendar_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

int64_t monotonic_us() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void sleep_until_us(int64_t deadline_us) { wait_until(deadline_us, kBreakOnSignals); }

// Widened before multiplying: 3000000 ms is 3000000000 us, too much for a 32-bit int.
void pause_ms(int ms) { sleep_until_us(monotonic_us() + static_cast<int64_t>(ms) * 1000); }

}  // namespace platform

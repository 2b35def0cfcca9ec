#pragma once

#include <cstdint>

namespace platform {

int64_t calendar_seconds();
// Monotonic microseconds from an arbitrary start.
int64_t monotonic_us();
// Sleeps until monotonic_us() >= deadline_us (no spinning). Returns at once on a quit
// signal, also one that came just before (wait.h).
void sleep_until_us(int64_t deadline_us);
void pause_ms(int ms);

}  // namespace platform

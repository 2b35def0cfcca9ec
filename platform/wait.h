// The one way the programs wait. A wait and the quit signals meet in the same call
// (signals.h): a quit signal that arrives at any moment before or during a wait ends it.
// A wait may also end when a quit key is typed (console.h). Job control (Ctrl-Z, fg) is
// handled while waiting, and what the program has printed reaches the screen first.
// While a call of the driver holds the program's thread, its waits serve the same, once
// open_keys has installed it (breakable_wait.h), but never wait for the screen: the
// driver itself knows none of it.
#pragma once

#include "breakable_wait.h"

namespace platform {

// Waits until one of fds is ready, timeout_us has passed (-1: no limit) or the wait is
// broken. fds may be null with count 0: a pause.
Woken wait_for(pollfd* fds, int count, int64_t timeout_us, int breaks = kBreakOnKeys);
// Until monotonic_us() >= deadline_us, unless broken.
Woken wait_until(int64_t deadline_us, int breaks);
// True when the program is to end now: a quit signal came, or a quit key is waiting.
// Cheap: a quit key is only looked for among keys already read.
bool interrupted();

// What the program's thread serves while a driver call waits: the keys (a quit key ends
// the wait), job control, and what the screen takes at once.
const WaitService& driver_wait_service();

}  // namespace platform

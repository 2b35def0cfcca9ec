// The one way the programs and the driver's program-thread side wait. A wait and the
// quit signals meet in the same call (signals.h): a quit signal that arrives at any
// moment before or during a wait ends it. A wait may also end when a quit key is typed
// (console.h). Job control (Ctrl-Z, fg) is handled while waiting.
#pragma once

#include <poll.h>

#include <cstdint>

namespace platform {

enum class Woken {
    ready,    // one of the descriptors is ready (see their revents)
    timeout,  // the time given has passed
    quit,     // a quit signal, or (with kBreakOnKeys) a quit key is waiting to be read
};

// What ends a wait besides its descriptors and its time. A quit signal always does.
enum WaitBreaks : int {
    kBreakOnSignals = 0,
    kBreakOnKeys = 1,   // also a quit key typed meanwhile (read into the key queue as it comes)
    kBreakOnInput = 2,  // also any key or byte of standard input read meanwhile (Woken::ready)
};

// Waits until one of fds is ready, timeout_us has passed (-1: no limit) or the wait is
// broken. fds may be null with count 0: a pause.
Woken wait_for(pollfd* fds, int count, int64_t timeout_us, int breaks = kBreakOnKeys);
// Until monotonic_us() >= deadline_us, unless broken.
Woken wait_until(int64_t deadline_us, int breaks);
// True when the program is to end now: a quit signal came, or a quit key is waiting.
// Cheap: a quit key is only looked for among keys already read.
bool interrupted();

}  // namespace platform

// The one wait under every other (wait.h's for the programs, the driver's on the program's
// thread): descriptors and a time, broken by the quit signals (signals.h) and by whatever
// the program installed to hear while a call of the driver holds its thread. It knows
// nothing of the console or the screen: the program hands them in as a WaitService, so the
// driver waits plainly, and only the program decides what its thread does meanwhile.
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

// What a waiting thread does for its program besides waiting. Every member runs on the
// waiting thread, which is the program's own (the driver's other threads never wait here).
struct WaitService {
    // Before each look: job control; before a wait that may block, the screen too.
    void (*before)(bool may_block);
    // True when a quit key is among the keys read; decide_at (monotonic us) is set when
    // what comes by then decides.
    bool (*quit_key)(int64_t& decide_at);
    // Its own descriptors to poll besides the caller's: fills at most room, says how many.
    int (*watch)(pollfd* fds, int room);
    struct Seen {
        bool input;       // keys or standard input's bytes were read
        bool look_again;  // something changed that the next look must see first
    };
    // What the poll found on the descriptors watch gave.
    Seen (*seen)(const pollfd* fds, int count);
    // How far ahead it must look again at the latest (us; -1: no limit).
    int64_t (*look_within)();
};

// The service the driver's waits run from now on (null: none, the quit signals only).
void install_wait_service(const WaitService* service);

// Waits until one of fds is ready, timeout_us has passed (-1: no limit) or the wait is
// broken; the installed service is served meanwhile. fds may be null with count 0: a pause.
Woken breakable_wait(pollfd* fds, int count, int64_t timeout_us, int breaks = kBreakOnKeys);
// The same with a service of the caller's choosing.
Woken wait_served(pollfd* fds, int count, int64_t timeout_us, int breaks, const WaitService* service);
// True when a breakable wait would end at once for a quit: a quit signal came, or the
// installed service has a quit key waiting. Cheap: no descriptor is looked at.
bool wait_broken();
bool wait_broken(const WaitService* service);

}  // namespace platform

#include "wait.h"

#include "clock.h"
#include "console_input.h"
#include "screen_wait.h"

namespace platform {

namespace {

void before(bool may_block) {
    console_service();
    // Nothing the user should see waits with us. First: writing the screen may wait
    // too, and read keys meanwhile, which the checks after it must see.
    if (may_block) screen_before_wait();
}

// In a wait of the driver's: the same, but the screen gets only what it takes at once,
// so that a held terminal holds no driver call (nor a lock it waits under).
void before_driver(bool may_block) {
    console_service();
    if (may_block) screen_offer();
}

int watch(pollfd* fds, int room) {
    int used = 0;
    if (used < room && console_input_fd() >= 0) fds[used++] = {console_input_fd(), POLLIN, 0};
    // A reader of standard output that leaves is seen while the program waits.
    if (used < room && screen_watch_fd() >= 0) fds[used++] = {screen_watch_fd(), 0, 0};
    return used;
}

WaitService::Seen seen(const pollfd* fds, int count) {
    const pollfd* keys = nullptr;
    for (int i = 0; i < count; ++i) {
        if (fds[i].fd == screen_watch_fd() && fds[i].events == 0) {
            if (fds[i].revents == 0) continue;
            screen_watched(fds[i].revents);
            return {false, true};
        }
        if (fds[i].revents != 0) keys = &fds[i];
    }
    if (keys == nullptr) return {false, false};
    console_take_input();
    return {true, false};
}

int64_t look_within() { return console_awaits_foreground() ? kForegroundLookUs : -1; }

const WaitService kProgramService{before, quit_key_queued, watch, seen, look_within};
const WaitService kDriverService{before_driver, quit_key_queued, watch, seen, look_within};
}  // namespace

const WaitService& driver_wait_service() { return kDriverService; }

Woken wait_for(pollfd* fds, int count, int64_t timeout_us, int breaks) {
    return wait_served(fds, count, timeout_us, breaks, &kProgramService);
}

Woken wait_until(int64_t deadline_us, int breaks) {
    const int64_t left = deadline_us - monotonic_us();
    return wait_for(nullptr, 0, left < 0 ? 0 : left, breaks);
}

bool interrupted() { return wait_broken(&kProgramService); }

}  // namespace platform

#include "wait.h"

#include <cerrno>
#include <ctime>

#include "clock.h"
#include "console_input.h"
#include "screen_wait.h"
#include "signals.h"

namespace platform {

namespace {
// A program in the background wakes this often to look whether it is in the foreground.
constexpr int64_t kForegroundLookUs = 100000;
}  // namespace

Woken wait_for(pollfd* fds, int count, int64_t timeout_us, int breaks) {
    constexpr int kMost = 8;
    if (count > kMost - 3) count = kMost - 3;
    const int64_t deadline = timeout_us < 0 ? -1 : monotonic_us() + timeout_us;
    for (;;) {
        console_service();
        // Nothing the user should see waits with us. First: writing the screen may wait
        // too, and read keys meanwhile, which the checks below must see.
        if (timeout_us != 0) screen_before_wait();
        if (quit_requested()) return Woken::quit;
        int64_t decide_at = -1;
        if ((breaks & kBreakOnKeys) != 0 && quit_key_queued(decide_at)) return Woken::quit;

        pollfd all[kMost];
        for (int i = 0; i < count; ++i) all[i] = {fds[i].fd, fds[i].events, 0};
        int n = count;
        const int wake_at = signal_wake_fd() >= 0 ? n : -1;
        if (wake_at >= 0) all[n++] = {signal_wake_fd(), POLLIN, 0};
        const int keys_at = console_input_fd() >= 0 ? n : -1;
        if (keys_at >= 0) all[n++] = {console_input_fd(), POLLIN, 0};
        // A reader of standard output that leaves is seen while the program waits.
        const int screen_at = screen_watch_fd() >= 0 ? n : -1;
        if (screen_at >= 0) all[n++] = {screen_watch_fd(), 0, 0};

        const int64_t now = monotonic_us();
        int64_t until = deadline;
        if (decide_at >= 0 && (until < 0 || decide_at < until)) until = decide_at;
        if (console_awaits_foreground() && (until < 0 || until > now + kForegroundLookUs)) until = now + kForegroundLookUs;
        int64_t left = until < 0 ? -1 : until - now;
        if (left < 0 && until >= 0) left = 0;
        timespec span{};
        if (left >= 0) span = {static_cast<time_t>(left / 1000000), static_cast<long>(left % 1000000) * 1000};
        const int got = ::ppoll(all, static_cast<nfds_t>(n), left < 0 ? nullptr : &span, nullptr);
        if (got < 0) {
            if (errno == EINTR) continue;
            return Woken::timeout;
        }
        if (wake_at >= 0 && all[wake_at].revents != 0) drain_signal_wakes();
        if (screen_at >= 0 && all[screen_at].revents != 0) {
            screen_watched(all[screen_at].revents);
            continue;  // a quit now, seen at the top
        }
        bool ready = false;
        if (keys_at >= 0 && all[keys_at].revents != 0) {
            console_take_input();
            ready = (breaks & kBreakOnInput) != 0;
        }
        for (int i = 0; i < count; ++i) {
            fds[i].revents = all[i].revents;
            ready = ready || all[i].revents != 0;
        }
        if (ready) return Woken::ready;
        if (deadline >= 0 && monotonic_us() >= deadline) {
            console_service();
            if (quit_requested()) return Woken::quit;
            return Woken::timeout;
        }
    }
}

Woken wait_until(int64_t deadline_us, int breaks) {
    const int64_t left = deadline_us - monotonic_us();
    return wait_for(nullptr, 0, left < 0 ? 0 : left, breaks);
}

bool interrupted() {
    if (quit_requested()) return true;
    int64_t decide_at = -1;
    return quit_key_queued(decide_at);
}

}  // namespace platform

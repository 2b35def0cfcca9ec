#include "breakable_wait.h"

#include <cerrno>
#include <ctime>

#include "clock.h"
#include "signals.h"

namespace platform {
namespace {

const WaitService* installed = nullptr;

// Descriptors in one poll: the caller's, the signal pipe and the service's.
constexpr int kMost = 8;
constexpr int kCallerMost = kMost - 3;

int64_t earliest(int64_t a, int64_t b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return a < b ? a : b;
}

// The caller's descriptors, then the signal pipe, then the service's.
class PollSet {
public:
    PollSet(const pollfd* fds, int count, const WaitService* service) : count_(count) {
        for (int i = 0; i < count; ++i) all_[i] = {fds[i].fd, fds[i].events, 0};
        used_ = count;
        if (signal_wake_fd() >= 0) {
            wake_at_ = used_;
            all_[used_++] = {signal_wake_fd(), POLLIN, 0};
        }
        service_at_ = used_;
        if (service != nullptr) used_ += service->watch(all_ + used_, kMost - used_);
    }

    // Until until_us (monotonic; -1: no limit). What ppoll answered.
    int poll(int64_t until_us) {
        int64_t left = until_us < 0 ? -1 : until_us - monotonic_us();
        if (left < 0 && until_us >= 0) left = 0;
        timespec span{};
        if (left >= 0) span = {static_cast<time_t>(left / 1000000), static_cast<long>(left % 1000000) * 1000};
        return ::ppoll(all_, static_cast<nfds_t>(used_), left < 0 ? nullptr : &span, nullptr);
    }

    // Hands the results out: the caller's revents into fds, the service's to it.
    WaitService::Seen hand_out(pollfd* fds, const WaitService* service, bool& ready) {
        if (wake_at_ >= 0 && all_[wake_at_].revents != 0) drain_signal_wakes();
        WaitService::Seen seen{false, false};
        if (service != nullptr && used_ > service_at_) seen = service->seen(all_ + service_at_, used_ - service_at_);
        ready = false;
        if (seen.look_again) return seen;
        for (int i = 0; i < count_; ++i) {
            fds[i].revents = all_[i].revents;
            ready = ready || all_[i].revents != 0;
        }
        return seen;
    }

private:
    pollfd all_[kMost]{};
    int count_;
    int used_ = 0;
    int wake_at_ = -1;
    int service_at_ = 0;
};

// A quit already there, with what the service owes done first (its screen may wait and
// read keys meanwhile, which the look must see).
bool broken_before(const WaitService* service, bool may_block, int breaks, int64_t& decide_at) {
    if (service != nullptr) service->before(may_block);
    if (quit_requested()) return true;
    return service != nullptr && (breaks & kBreakOnKeys) != 0 && service->quit_key(decide_at);
}

// The time of the next look: the caller's deadline, a key's decision, the service's own.
int64_t next_look(int64_t deadline, int64_t decide_at, const WaitService* service) {
    int64_t until = earliest(deadline, decide_at);
    if (service != nullptr) {
        const int64_t within = service->look_within();
        if (within >= 0) until = earliest(until, monotonic_us() + within);
    }
    return until;
}

}  // namespace

void install_wait_service(const WaitService* service) { installed = service; }

Woken wait_served(pollfd* fds, int count, int64_t timeout_us, int breaks, const WaitService* service) {
    if (count > kCallerMost) count = kCallerMost;
    const int64_t deadline = timeout_us < 0 ? -1 : monotonic_us() + timeout_us;
    for (;;) {
        int64_t decide_at = -1;
        if (broken_before(service, timeout_us != 0, breaks, decide_at)) return Woken::quit;
        PollSet set(fds, count, service);
        if (set.poll(next_look(deadline, decide_at, service)) < 0) {
            if (errno == EINTR) continue;
            return Woken::timeout;
        }
        bool ready = false;
        const WaitService::Seen seen = set.hand_out(fds, service, ready);
        if (seen.look_again) continue;  // a quit now, seen at the top
        if (ready || (seen.input && (breaks & kBreakOnInput) != 0)) return Woken::ready;
        if (deadline >= 0 && monotonic_us() >= deadline) {
            if (service != nullptr) service->before(false);
            return quit_requested() ? Woken::quit : Woken::timeout;
        }
    }
}

Woken breakable_wait(pollfd* fds, int count, int64_t timeout_us, int breaks) {
    return wait_served(fds, count, timeout_us, breaks, installed);
}

bool wait_broken(const WaitService* service) {
    if (quit_requested()) return true;
    int64_t decide_at = -1;
    return service != nullptr && service->quit_key(decide_at);
}

bool wait_broken() { return wait_broken(installed); }

}  // namespace platform

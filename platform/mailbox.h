// Messages from one thread that must not print (a processor on the driver's real-time
// thread) to the program's thread, which prints them. One sender, one receiver, no
// locks, no allocation; what does not fit is counted.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace platform {

template <typename T, std::size_t N>
class Mailbox {
    static_assert((N & (N - 1)) == 0, "N is a power of two");

public:
    Mailbox() = default;
    // Copying gives an empty box: a record that holds one is reset by assignment.
    Mailbox(const Mailbox& /*other*/) {}
    Mailbox& operator=(const Mailbox& /*other*/) {
        head_.store(0);
        tail_.store(0);
        missed_.store(0);
        return *this;
    }

    // Sender.
    void post(const T& message) {
        const uint64_t head = head_.load(std::memory_order_relaxed);
        if (head - tail_.load(std::memory_order_acquire) >= N) {
            missed_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        slots_[head % N] = message;
        head_.store(head + 1, std::memory_order_release);
    }
    // Receiver: the next message in order; false when there is none.
    bool receive(T& message) {
        const uint64_t tail = tail_.load(std::memory_order_relaxed);
        if (tail == head_.load(std::memory_order_acquire)) return false;
        message = slots_[tail % N];
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }
    // Receiver: how many messages found the box full since it last asked.
    uint64_t collect_missed() { return missed_.exchange(0, std::memory_order_relaxed); }

private:
    std::array<T, N> slots_{};
    alignas(64) std::atomic<uint64_t> head_{0};
    alignas(64) std::atomic<uint64_t> tail_{0};
    std::atomic<uint64_t> missed_{0};
};

}  // namespace platform

// Where received bytes were lost, for a receive ring with one producer (the thread that
// receives) and one consumer (the program's thread). The producer marks the ring's
// write position at a loss; the consumer, once it has read up to that position, answers
// VAPI_OVERRUN once and then the bytes that follow. Lock-free.
#pragma once

#include <atomic>
#include <cstdint>

namespace vapi {

class LossMark {
public:
    // Producer: bytes (0: not known, a missed cycle) were lost at position.
    void mark(uint64_t position, uint64_t bytes) {
        if (bytes == 0) unknown_.store(true, std::memory_order_relaxed);
        lost_.fetch_add(bytes, std::memory_order_relaxed);
        uint64_t none = 0;
        mark_.compare_exchange_strong(none, position + 1, std::memory_order_release, std::memory_order_relaxed);
    }
    // Consumer, before it reads at position: true once when a loss lies there; then
    // lost_bytes and unknown tell what it was.
    bool take(uint64_t position, uint64_t& lost_bytes, bool& unknown) {
        const uint64_t at = mark_.load(std::memory_order_acquire);
        if (at == 0 || position + 1 < at) return false;
        mark_.store(0, std::memory_order_relaxed);
        lost_bytes = lost_.exchange(0, std::memory_order_relaxed);
        unknown = unknown_.exchange(false, std::memory_order_relaxed);
        return true;
    }
    // Bytes lost that no take() has told yet (the program stopped reading before them).
    [[nodiscard]] uint64_t untold() const { return lost_.load(std::memory_order_relaxed); }
    // Whether such an untold loss is of a size not known (a missed cycle, a full pool).
    [[nodiscard]] bool untold_unknown() const { return unknown_.load(std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> mark_{0};  // position + 1; 0: nothing lost since the last take
    std::atomic<uint64_t> lost_{0};
    std::atomic<bool> unknown_{false};
};

}  // namespace vapi

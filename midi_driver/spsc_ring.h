// A byte ring between exactly one producer thread and one consumer thread, without
// locks: each side owns one index and publishes it with release ordering. The storage
// is allocated once, in the constructor, so neither side allocates afterwards (the JACK
// process callback may be either side).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace vapi {

class SpscRing {
public:
    explicit SpscRing(std::size_t capacity) : capacity_(capacity), data_(new uint8_t[capacity]) {}
    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    [[nodiscard]] std::size_t capacity() const { return capacity_; }

    // Producer side.
    [[nodiscard]] std::size_t free_space() const {
        const uint64_t head = head_.load(std::memory_order_relaxed);
        const uint64_t tail = tail_.load(std::memory_order_acquire);
        return capacity_ - static_cast<std::size_t>(head - tail);
    }
    // Writes all of both parts, published together, or nothing (false) when they do not fit.
    bool write(const uint8_t* a, std::size_t a_size, const uint8_t* b = nullptr, std::size_t b_size = 0) {
        if (a_size + b_size > free_space()) return false;
        const uint64_t head = head_.load(std::memory_order_relaxed);
        copy_in(head, a, a_size);
        copy_in(head + a_size, b, b_size);
        head_.store(head + a_size + b_size, std::memory_order_release);
        return true;
    }

    // Bytes ever written (producer) and ever read (consumer): positions in the stream.
    [[nodiscard]] uint64_t written() const { return head_.load(std::memory_order_relaxed); }
    [[nodiscard]] uint64_t consumed() const { return tail_.load(std::memory_order_relaxed); }

    // Consumer side.
    [[nodiscard]] std::size_t readable() const {
        const uint64_t tail = tail_.load(std::memory_order_relaxed);
        const uint64_t head = head_.load(std::memory_order_acquire);
        return static_cast<std::size_t>(head - tail);
    }
    // Copies size bytes from offset bytes past the read position without consuming them;
    // the caller has checked readable().
    void peek(uint8_t* out, std::size_t size, std::size_t offset = 0) const {
        const uint64_t from = tail_.load(std::memory_order_relaxed) + offset;
        std::size_t done = 0;
        while (done < size) {
            const std::size_t at = static_cast<std::size_t>((from + done) % capacity_);
            const std::size_t n = std::min(size - done, capacity_ - at);
            std::memcpy(out + done, data_.get() + at, n);
            done += n;
        }
    }
    void consume(std::size_t size) {
        tail_.store(tail_.load(std::memory_order_relaxed) + size, std::memory_order_release);
    }
    // -1 when empty.
    int read_byte() {
        if (readable() == 0) return -1;
        uint8_t byte = 0;
        peek(&byte, 1);
        consume(1);
        return byte;
    }

private:
    void copy_in(uint64_t position, const uint8_t* from, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            const std::size_t at = static_cast<std::size_t>((position + done) % capacity_);
            const std::size_t n = std::min(size - done, capacity_ - at);
            std::memcpy(data_.get() + at, from + done, n);
            done += n;
        }
    }

    const std::size_t capacity_;
    std::unique_ptr<uint8_t[]> data_;
    // Ever-growing counts of bytes written and read; 64 bits do not wrap in practice.
    alignas(64) std::atomic<uint64_t> head_{0};
    alignas(64) std::atomic<uint64_t> tail_{0};
};

}  // namespace vapi

// Received events that a processor could not finish within its share of a cycle, in the
// order they came, for the cycles that follow (JACK's process thread only: one thread
// puts and takes). The storage is allocated once, before the first cycle; an event that
// does not fit is not kept, and the caller tells the loss in its place.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "spsc_ring.h"

namespace vapi {

class DeferredEvents {
public:
    // What is known of the event being taken: its port, whether a loss lies just before
    // it (and how many bytes it was, 0 where that is not known), and how many of its
    // bytes are left.
    struct Entry {
        int port = -1;
        bool loss_before = false;
        uint32_t lost_bytes = 0;
        std::size_t left = 0;
    };

    explicit DeferredEvents(std::size_t capacity) : ring_(capacity) {}

    // Keeps the bytes as one event of port, whole or not at all.
    bool put(int port, bool loss_before, uint64_t lost_bytes, std::span<const uint8_t> bytes) {
        if (bytes.size() > UINT32_MAX) return false;
        uint8_t header[kHeader];
        header[0] = static_cast<uint8_t>(port);
        header[1] = loss_before ? 1 : 0;
        const auto lost = static_cast<uint32_t>(lost_bytes > UINT32_MAX ? UINT32_MAX : lost_bytes);
        const auto size = static_cast<uint32_t>(bytes.size());
        for (int i = 0; i < 4; ++i) {
            header[2 + i] = static_cast<uint8_t>(lost >> (8 * i));
            header[6 + i] = static_cast<uint8_t>(size >> (8 * i));
        }
        return ring_.write(header, kHeader, bytes.data(), bytes.size());
    }

    [[nodiscard]] bool empty() const { return current_.left == 0 && ring_.readable() == 0; }

    // The event being taken, starting the next one when the last is done; false when
    // nothing is held. A new entry's loss_before is seen once; an entry may be only that
    // (left 0: a loss where no bytes followed yet).
    bool current(Entry& entry) {
        if (current_.left == 0) {
            if (ring_.readable() < kHeader) return false;
            uint8_t header[kHeader];
            ring_.peek(header, kHeader);
            ring_.consume(kHeader);
            current_.port = header[0];
            current_.loss_before = header[1] != 0;
            current_.lost_bytes = 0;
            current_.left = 0;
            for (int i = 0; i < 4; ++i) {
                current_.lost_bytes |= static_cast<uint32_t>(header[2 + i]) << (8 * i);
                current_.left |= static_cast<std::size_t>(header[6 + i]) << (8 * i);
            }
            if (current_.left == 0 && !current_.loss_before) return current(entry);  // nothing in it
        }
        entry = current_;
        current_.loss_before = false;
        current_.lost_bytes = 0;
        return true;
    }

    // Up to max bytes of the current event, consumed; valid until the next call.
    std::span<const uint8_t> take(std::size_t max) {
        const std::size_t n = std::min({max, current_.left, sizeof chunk_});
        ring_.peek(chunk_, n);
        ring_.consume(n);
        current_.left -= n;
        return {chunk_, n};
    }

    // Drops everything held; returns how many bytes that was.
    std::size_t drop_all() {
        std::size_t dropped = current_.left;
        ring_.consume(current_.left);
        current_ = {};
        Entry entry;
        while (current(entry)) {
            dropped += entry.left;
            ring_.consume(entry.left);
            current_ = {};
        }
        return dropped;
    }

    static constexpr std::size_t kChunk = 1024;

private:
    static constexpr std::size_t kHeader = 10;
    SpscRing ring_;
    Entry current_;
    uint8_t chunk_[kChunk] = {};
};

}  // namespace vapi

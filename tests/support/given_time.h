// A deadline on the time the machine gave this process, for the waits that give a
// program a few seconds to start, answer or end. On two busy cores a stretch passes now
// and then in which none of our threads runs: real-time threads (a JACK server's and its
// clients', slow in a sanitizer's build) hold both cores, and whatever runs beside them
// stops for as long, the QEMU guest of the ALSA tests whole. The program waited for did
// not run then either, so such a stretch does not count. A program that hangs while the
// machine runs still meets the deadline after timeout_ms.
#pragma once

#include <chrono>

namespace testing_support {

class GivenDeadline {
public:
    using Clock = std::chrono::steady_clock;
    // Longer than any pause between two looks of a waiting loop: what passes beyond it
    // between two looks, the process was held off the cores. (A slow look still counts
    // this much: even a loop that looks slowly ends.)
    static constexpr auto kHeldOff = std::chrono::milliseconds(100);

    explicit GivenDeadline(int timeout_ms)
        : last_(Clock::now()), end_(last_ + std::chrono::milliseconds(timeout_ms)) {}

    // Call at least every few milliseconds.
    bool passed() {
        const auto now = Clock::now();
        if (now - last_ > kHeldOff) end_ += now - last_ - kHeldOff;
        last_ = now;
        return now > end_;
    }

private:
    Clock::time_point last_;
    Clock::time_point end_;
};

}  // namespace testing_support

// A line of progress on a terminal: rewritten in place at most ten times a second, and
// erased before the program says anything else. On a file or a pipe it shows nothing,
// so the program's texts stay exactly as they were.
#pragma once

#include <cstdint>
#include <string>

#include "clock.h"
#include "screen.h"

namespace platform {

class ProgressLine {
public:
    static constexpr int64_t kIntervalUs = 100000;

    // True when an update would be shown now: on a terminal, and a tenth of a second
    // after the line was first asked about or last shown (a quick job shows none).
    bool due() {
        if (!screen_is_terminal()) return false;
        const int64_t now = monotonic_us();
        if (next_us_ == 0) next_us_ = now + kIntervalUs;
        return now >= next_us_;
    }
    void show(const std::string& text) {
        const std::string line = "\r" + text + "\033[K";
        screen_write(line.data(), line.size());
        screen_flush();
        shown_ = true;
        next_us_ = monotonic_us() + kIntervalUs;
    }
    // Call before any other text; nothing to do when no progress is on the screen.
    void clear() {
        if (!shown_) return;
        screen_write("\r\033[K", 4);
        screen_flush();
        shown_ = false;
    }
    [[nodiscard]] bool shown() const { return shown_; }

private:
    int64_t next_us_ = 0;
    bool shown_ = false;
};

}  // namespace platform

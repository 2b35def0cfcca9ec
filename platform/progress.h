// A line of progress on a terminal: rewritten in place at most ten times a second, and
// erased before the program says anything else. On a file or a pipe it shows nothing,
// so the program's texts stay exactly as they were; nor from the background of a shell,
// where it would be drawn over the prompt and what the user types. It is cut to the
// terminal's width (read afresh at each redraw, so a resized window is followed), since
// a line that wraps is not redrawn in place by a carriage return.
#pragma once

#include <cstdint>
#include <string>

#include "clock.h"
#include "screen.h"

namespace platform {

class ProgressLine {
public:
    static constexpr int64_t kIntervalUs = 100000;

    // True when an update would be shown now: on a terminal, in the foreground, and a
    // tenth of a second after the line was first asked about or last shown (a quick job
    // shows none).
    bool due() {
        if (!screen_is_terminal()) return false;
        const int64_t now = monotonic_us();
        if (next_us_ == 0) next_us_ = now + kIntervalUs;
        return now >= next_us_ && screen_in_foreground();
    }
    void show(const std::string& text) {
        // The last column stays free: a line that fills it may wrap on some terminals.
        const int columns = screen_columns();
        const std::size_t fits = columns > 1 ? static_cast<std::size_t>(columns - 1) : text.size();
        const std::string line = "\r" + text.substr(0, fits) + "\033[K";
        screen_write(line.data(), line.size());
        screen_flush();
        shown_ = true;
        next_us_ = monotonic_us() + kIntervalUs;
    }
    // Call before any other text; nothing to do when no progress is on the screen.
    // A line left behind when the program went to the background is the shell's now.
    void clear() {
        if (!shown_) return;
        shown_ = false;
        if (!screen_in_foreground()) return;
        screen_write("\r\033[K", 4);
        screen_flush();
    }
    [[nodiscard]] bool shown() const { return shown_; }

private:
    int64_t next_us_ = 0;
    bool shown_ = false;
};

}  // namespace platform

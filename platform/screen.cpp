#include "screen.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace platform {
namespace {
struct Screen {
    std::string* capture = nullptr;
    bool dirty = false;
    int terminal = -1;  // unknown until asked
};
Screen screen;

bool terminal_now() {
    if (screen.terminal < 0) screen.terminal = isatty(STDOUT_FILENO) ? 1 : 0;
    return screen.terminal == 1;
}
}  // namespace

void screen_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (screen.capture != nullptr) {
        va_list copy;
        va_copy(copy, args);
        const int length = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        if (length > 0) {
            std::vector<char> text(static_cast<std::size_t>(length) + 1);
            std::vsnprintf(text.data(), text.size(), format, args);
            screen.capture->append(text.data(), static_cast<std::size_t>(length));
        }
    } else {
        std::vfprintf(stdout, format, args);
        screen.dirty = true;
    }
    va_end(args);
}

void screen_write(const char* text, std::size_t length) {
    if (screen.capture != nullptr) {
        screen.capture->append(text, length);
        return;
    }
    std::fwrite(text, 1, length, stdout);
    screen.dirty = true;
}

namespace {
// Out of line, so that screen_sync stays small enough to be inlined into a per-byte loop.
[[gnu::noinline]] void sync_dirty(bool idle) {
    if (idle || terminal_now()) screen_flush();
}
}  // namespace

void screen_sync(bool idle) {
    if (screen.dirty) [[unlikely]]
        sync_dirty(idle);
}

void screen_flush() {
    std::fflush(stdout);
    screen.dirty = false;
}

bool screen_is_terminal() { return terminal_now(); }

void screen_capture(std::string* sink) { screen.capture = sink; }

}  // namespace platform

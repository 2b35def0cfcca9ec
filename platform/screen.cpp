#include "screen.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "screen_wait.h"
#include "signals.h"
#include "wait.h"

namespace platform {
namespace {

constexpr std::size_t kBuffer = std::size_t{64} * 1024;
// How long a program that is ending waits for a screen that takes nothing.
constexpr int kEndingPatienceMs = 50;

struct Screen {
    std::string* capture = nullptr;
    int terminal = -1;      // unknown until asked
    std::size_t most = 0;   // bytes one write may take without blocking (0: unknown yet)
    int pipe_like = -1;     // a pipe or socket (whose reader may leave); unknown until asked
    bool lost = false;      // the output is closed or stalled while ending: drop from now on
    bool closed = false;    // its reader went away
    bool failed = false;    // a write failed otherwise (said once on stderr)
    bool writing = false;   // inside write_out (whose waits must not flush again)
    bool line_open = false; // the last text written left the cursor after text on its line
    std::size_t used = 0;
    char buffer[kBuffer];
};
Screen screen;

bool terminal_now() {
    if (screen.terminal < 0) screen.terminal = isatty(STDOUT_FILENO) ? 1 : 0;
    return screen.terminal == 1;
}

bool pipe_like() {
    if (screen.pipe_like < 0) {
        struct stat info {};
        screen.pipe_like = ::fstat(STDOUT_FILENO, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
    }
    return screen.pipe_like == 1;
}

// What one write may take once poll says there is room: a terminal promises little
// room, a pipe a page; a file or a device takes what it is given.
std::size_t write_limit() {
    if (screen.most == 0) screen.most = terminal_now() ? 256 : pipe_like() ? 4096 : kBuffer;
    return screen.most;
}

// The reader chose to stop reading: the program ends as on its quit key.
void reader_left() {
    screen.lost = true;
    screen.closed = true;
    request_quit();
}

// Nobody sees the screen any more, and nobody chose so: said once, and the run fails;
// the program's job goes on without it.
void write_failed(int error) {
    screen.lost = true;
    if (screen.failed) return;
    screen.failed = true;
    std::fprintf(stderr, "%s: cannot write standard output: %s\n", program_invocation_short_name, std::strerror(error));
}

void write_error(int error) {
    if (error == EPIPE || error == ECONNRESET) reader_left();
    else write_failed(error);
}

void write_out(const char* text, std::size_t length) {
    screen.writing = true;
    while (length > 0 && !screen.lost) {
        pollfd fd{STDOUT_FILENO, POLLOUT, 0};
        if (quit_requested()) {
            // Ending: a screen that takes nothing for a moment (a held terminal, a pipe
            // nobody reads) loses the rest.
            const int got = ::poll(&fd, 1, kEndingPatienceMs);
            if (got == 0 || (got < 0 && errno != EINTR)) screen.lost = true;
            if (got <= 0) continue;
        } else if (wait_for(&fd, 1, -1, kBreakOnSignals) != Woken::ready) {
            continue;
        }
        if ((fd.revents & (POLLOUT | POLLERR | POLLHUP)) == 0) continue;
        const std::size_t chunk = length < write_limit() ? length : write_limit();
        const ssize_t n = ::write(STDOUT_FILENO, text, chunk);
        if (n > 0) {
            text += n;
            length -= static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        } else {
            write_error(n < 0 ? errno : EIO);
        }
    }
    screen.writing = false;
}

void flush_buffer() {
    const std::size_t used = screen.used;
    screen.used = 0;
    write_out(screen.buffer, used);
}

void put(const char* text, std::size_t length) {
    if (screen.lost) return;
    if (length > kBuffer - screen.used) flush_buffer();
    if (length > kBuffer) {
        write_out(text, length);
        return;
    }
    std::memcpy(screen.buffer + screen.used, text, length);
    screen.used += length;
}

}  // namespace

void screen_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char small[512];
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length > 0) {
        const auto size = static_cast<std::size_t>(length);
        if (size < sizeof small) {
            screen_write(small, size);
        } else {
            std::vector<char> text(size + 1);
            std::vsnprintf(text.data(), text.size(), format, args);
            screen_write(text.data(), size);
        }
    }
    va_end(args);
}

namespace {
// Whether text leaves the cursor after text on its line. A progress line erased
// ("\r\033[K") leaves it at the start of an empty one.
void follow_line(const char* text, std::size_t length) {
    static constexpr std::string_view kErased = "\r\033[K";
    const std::string_view written(text, length);
    if (written.ends_with(kErased)) screen.line_open = false;
    else if (!written.empty()) screen.line_open = written.back() != '\n';
}
}  // namespace

void screen_write(const char* text, std::size_t length) {
    follow_line(text, length);
    if (screen.capture != nullptr) {
        screen.capture->append(text, length);
        return;
    }
    put(text, length);
}

namespace {
// Out of line, so that screen_sync stays small enough to be inlined into a per-byte loop.
[[gnu::noinline]] void sync_dirty(bool idle) {
    if (idle || terminal_now()) flush_buffer();
}
}  // namespace

void screen_sync(bool idle) {
    if (screen.used != 0) [[unlikely]]
        sync_dirty(idle);
}

void screen_flush() { flush_buffer(); }

void screen_end_line() {
    if (screen.line_open && screen.capture == nullptr && terminal_now()) put("\n", 1);
    screen.line_open = false;
}

void screen_start_line() {
    if (screen.line_open) screen_write("\n", 1);
}

void screen_line_echoed() { screen.line_open = false; }

void screen_before_wait() {
    if (screen.used != 0 && !screen.writing) flush_buffer();
}

void screen_offer() {
    if (screen.used == 0 || screen.writing || screen.lost) return;
    std::size_t done = 0;
    while (done < screen.used && !screen.lost) {
        pollfd fd{STDOUT_FILENO, POLLOUT, 0};
        if (::poll(&fd, 1, 0) <= 0 || (fd.revents & (POLLOUT | POLLERR | POLLHUP)) == 0) break;
        const std::size_t left = screen.used - done;
        const ssize_t n = ::write(STDOUT_FILENO, screen.buffer + done, left < write_limit() ? left : write_limit());
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            break;
        } else if (n == 0 || errno != EINTR) {
            write_error(n < 0 ? errno : EIO);
        }
    }
    if (screen.lost) done = screen.used;
    std::memmove(screen.buffer, screen.buffer + done, screen.used - done);
    screen.used -= done;
}

bool screen_is_terminal() { return terminal_now(); }
bool screen_closed() { return screen.closed; }
bool screen_failed() { return screen.failed; }

bool screen_in_foreground() {
    const pid_t group = ::tcgetpgrp(STDOUT_FILENO);
    return group < 0 || group == ::getpgrp();
}

int screen_columns() {
    winsize size{};
    return ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

int screen_watch_fd() { return screen.capture == nullptr && !screen.lost && pipe_like() ? STDOUT_FILENO : -1; }

void screen_watched(short revents) {
    if (screen.lost) return;
    if ((revents & (POLLERR | POLLHUP)) != 0) reader_left();
    else if ((revents & POLLNVAL) != 0) write_failed(EBADF);
}

void screen_capture(std::string* sink) { screen.capture = sink; }

}  // namespace platform

#include "console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "clock.h"
#include "console_input.h"
#include "screen.h"
#include "signals.h"
#include "wait.h"

namespace platform {
namespace {

// How long the rest of an arrow or function key sequence may take to follow its ESC.
constexpr int64_t kEscapeSequenceUs = 40000;
// A sequence longer than this is not one we know: taken as one key that stands for nothing.
constexpr std::size_t kLongestSequence = 16;
// Keys read and not yet handed out, at most: an input that never ends (/dev/zero, a
// huge file) is read no faster than the program takes its keys.
constexpr std::size_t kQueueMost = 256;

struct Console {
    int tty = -1;  // unknown until asked
    bool keys_open = false;
    bool raw = false;  // we hold the terminal: the settings found are saved in original
    bool line_mode = false;  // a line is being read: echo and line editing meanwhile
    bool saved = false;
    termios original{};
    bool ended = false;
    std::string queue;         // bytes read and not yet handed out
    int64_t last_input_us = 0;  // when the last bytes came
    std::string quit_keys;
    int64_t next_foreground_check = 0;
    // Standard input tells of keys as they arrive (O_ASYNC: SIGIO raises attention), as
    // a terminal, a pipe or a socket can; what it had before we asked, to put back.
    bool notice = false;
    int flags_found = 0;
    int owner_found = 0;
};
Console console;

bool tty_now() {
    if (console.tty < 0) console.tty = isatty(STDIN_FILENO) ? 1 : 0;
    return console.tty == 1;
}

// In the terminal's foreground process group, or on a terminal that is not our
// controlling one (no job control there).
bool foreground() {
    const pid_t group = tcgetpgrp(STDIN_FILENO);
    return group < 0 ? errno == ENOTTY : group == getpgrp();
}

void restore_at_exit() { restore_terminal(); }

// Raw keys, or the settings found while a line is read.
void apply_mode() {
    if (!console.raw) return;
    termios mode = console.original;
    if (!console.line_mode) {
        mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        mode.c_cc[VMIN] = 1;
        mode.c_cc[VTIME] = 0;
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &mode);
}

void enter_raw() {
    if (console.raw || !tty_now() || !foreground()) return;
    // Read afresh each time: the shell may have changed them while we were stopped.
    if (tcgetattr(STDIN_FILENO, &console.original) != 0) return;
    if (!console.saved) std::atexit(restore_at_exit);
    console.saved = true;
    console.raw = true;
    apply_mode();
}

bool reading_keys() { return console.keys_open && !console.ended && (!tty_now() || (console.raw && foreground())); }

// On a terminal nothing is read past a quit key: what the user typed after it (in the
// same burst, "qecho X") is the shell's. So keys are read there one byte at a time.
bool quit_pending() {
    int64_t decide_at = -1;
    return quit_requested() || quit_key_queued(decide_at);
}
bool byte_by_byte() { return tty_now() && !console.line_mode; }
bool may_read() {
    return reading_keys() && console.queue.size() < kQueueMost && !(byte_by_byte() && quit_pending());
}

// Asks standard input to tell of keys as they arrive, where it can: a terminal, a pipe
// or a socket. A file or a device always has bytes: for those the loops keep looking.
void notice_arrivals() {
    struct stat info {};
    if (console.notice || !console.keys_open || ::fstat(STDIN_FILENO, &info) != 0) return;
    if (!tty_now() && !S_ISFIFO(info.st_mode) && !S_ISSOCK(info.st_mode)) return;
    const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
    const int owner = ::fcntl(STDIN_FILENO, F_GETOWN);
    if (flags < 0 || ::fcntl(STDIN_FILENO, F_SETOWN, ::getpid()) != 0) return;
    if (::fcntl(STDIN_FILENO, F_SETFL, flags | O_ASYNC) != 0) {
        ::fcntl(STDIN_FILENO, F_SETOWN, owner);
        return;
    }
    console.notice = true;
    console.flags_found = flags;
    console.owner_found = owner;
    raise_attention();  // what came before we asked is looked at once
}

// Standard input's flags as they were found (they belong to the shell's terminal too).
void stop_notice() {
    if (!console.notice) return;
    console.notice = false;
    const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
    if (flags >= 0) ::fcntl(STDIN_FILENO, F_SETFL, (flags & ~O_ASYNC) | (console.flags_found & O_ASYNC));
    ::fcntl(STDIN_FILENO, F_SETOWN, console.owner_found);
}

// What a stream loop's next look must find: keys waiting, an input that cannot tell of
// new ones, or a terminal to look at for being given back (fg sends a running job no
// signal).
void keep_attention() {
    if (!console.queue.empty() || console_awaits_foreground() || (reading_keys() && !console.notice))
        raise_attention();
}

// The time rule for a lone ESC or a sequence begun: true while what comes next may still
// decide it, with when that is over in decide_at.
bool escape_undecided(int64_t& decide_at) {
    const int64_t due = console.last_input_us + kEscapeSequenceUs;
    if (monotonic_us() >= due || console.ended) return false;
    decide_at = due;
    return true;
}

// One decided key off the front of the queue, as scan_key and the time rule say.
KeyScan next_key(bool& undecided, int64_t& decide_at) {
    undecided = false;
    KeyScan scan = scan_key(console.queue, tty_now(), console.quit_keys);
    if (scan.length == 0 && !console.queue.empty()) {
        if (escape_undecided(decide_at)) {
            undecided = true;
            return scan;
        }
        // Nothing more came: a lone ESC is ESC, a sequence cut short stands for nothing.
        scan.length = console.queue.size() == 1 ? 1 : console.queue.size();
        if (console.queue.size() > 1) scan.key = KEY_NONE;
    }
    return scan;
}

}  // namespace

KeyScan scan_key(std::string_view queued, bool terminal, std::string_view quit_keys) {
    if (queued.empty()) return {KEY_NONE, 0};
    const auto first = static_cast<unsigned char>(queued[0]);
    if (first != KEY_ESC || !terminal) return {first, 1};
    if (queued.size() == 1) return {KEY_ESC, 0};
    const auto second = static_cast<unsigned char>(queued[1]);
    if (second == '[') {
        // CSI: parameters and intermediates up to a final byte 0x40..0x7E.
        for (std::size_t i = 2; i < queued.size() && i < kLongestSequence; ++i) {
            const auto byte = static_cast<unsigned char>(queued[i]);
            if (byte >= 0x40 && byte <= 0x7E) return {KEY_NONE, i + 1};
        }
        if (queued.size() >= kLongestSequence) return {KEY_NONE, kLongestSequence};
        return {KEY_NONE, 0};
    }
    if (second == 'O') return queued.size() >= 3 ? KeyScan{KEY_NONE, 3} : KeyScan{KEY_NONE, 0};
    if (second == KEY_ESC || quit_keys.find(static_cast<char>(second)) != std::string_view::npos) return {KEY_ESC, 1};
    return {KEY_NONE, 2};
}

void open_keys(std::string_view quit_keys) {
    console.keys_open = true;
    console.quit_keys = quit_keys;
    enter_raw();
    notice_arrivals();
    // From now on the driver's waits on this thread serve the keys and the screen too.
    install_wait_service(&driver_wait_service());
}

void set_quit_keys(std::string_view quit_keys) { console.quit_keys = quit_keys; }

void restore_terminal() {
    if (console.raw) tcsetattr(STDIN_FILENO, TCSANOW, &console.original);
    console.raw = false;
    stop_notice();
}

void console_service() {
    if (take_stop_request()) {
        // Ctrl-Z: the terminal as the shell wants it, then stop; we go on from here
        // when continued.
        restore_terminal();
        std::raise(SIGSTOP);
    }
    if (take_continued() && console.keys_open) {
        restore_terminal();  // whatever the terminal holds now is the shell's
        enter_raw();
        notice_arrivals();
    }
    if (console_awaits_foreground()) {
        const int64_t now = monotonic_us();
        if (now >= console.next_foreground_check) {
            console.next_foreground_check = now + kForegroundLookUs;
            enter_raw();
        }
    }
}

bool console_awaits_foreground() { return console.keys_open && !console.raw && tty_now(); }

int console_input_fd() { return may_read() ? STDIN_FILENO : -1; }

void console_take_input() {
    while (may_read()) {
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        if (::poll(&fd, 1, 0) <= 0) return;
        char bytes[kQueueMost];
        const std::size_t room = kQueueMost - console.queue.size();
        const ssize_t got = ::read(STDIN_FILENO, bytes, byte_by_byte() ? 1 : room);
        if (got > 0) {
            console.queue.append(bytes, static_cast<std::size_t>(got));
            console.last_input_us = monotonic_us();
            raise_attention();
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            console.ended = true;
        }
        if (got <= 0 || !byte_by_byte()) return;
    }
}

bool quit_key_queued(int64_t& decide_at) {
    if (console.queue.empty() || console.quit_keys.empty()) return false;
    const bool terminal = tty_now();
    std::string_view rest = console.queue;
    while (!rest.empty()) {
        KeyScan scan = scan_key(rest, terminal, console.quit_keys);
        if (scan.length == 0) {
            if (escape_undecided(decide_at)) return false;
            return rest.size() == 1 && console.quit_keys.find(static_cast<char>(KEY_ESC)) != std::string::npos;
        }
        if (scan.key >= 0 && console.quit_keys.find(static_cast<char>(scan.key)) != std::string::npos) return true;
        rest.remove_prefix(scan.length);
    }
    return false;
}

bool stdin_is_terminal() { return tty_now(); }
bool input_ended() { return console.ended && console.queue.empty(); }

bool key_waiting() {
    console_service();
    if (console.queue.empty()) console_take_input();
    keep_attention();
    return !console.queue.empty();
}

int read_key() {
    if (!key_waiting()) return KEY_NONE;
    bool undecided = false;
    int64_t decide_at = 0;
    KeyScan scan = next_key(undecided, decide_at);
    while (undecided) {
        // A lone ESC or a sequence begun: what follows within a moment decides.
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        if (wait_until(decide_at, kBreakOnSignals) == Woken::quit) break;
        if (::poll(&fd, 1, 0) > 0) console_take_input();
        scan = next_key(undecided, decide_at);
    }
    if (scan.length == 0) scan = {scan.key, 1};
    console.queue.erase(0, scan.length);
    keep_attention();
    // A quit key handed out is the program's quit: from now on it is ending, and no wait
    // (the last bytes to a device that takes no more) holds it.
    if (scan.key >= 0 && console.quit_keys.find(static_cast<char>(scan.key)) != std::string::npos) request_quit();
    return scan.key;
}

void discard_type_ahead() {
    if (!tty_now() || !foreground()) return;
    tcflush(STDIN_FILENO, TCIFLUSH);
    console.queue.clear();
}

bool read_line(std::string& line) {
    line.clear();
    console_service();
    console.line_mode = true;
    apply_mode();
    const bool keys_were_open = console.keys_open;
    console.keys_open = true;  // standard input comes through the queue meanwhile
    bool got_any = false;
    bool got_line_end = false;
    for (;;) {
        const auto end = console.queue.find('\n');
        const bool whole = end != std::string::npos;
        if (!console.queue.empty()) got_any = true;
        line.append(console.queue, 0, whole ? end : std::string::npos);
        console.queue.erase(0, whole ? end + 1 : std::string::npos);
        got_line_end = whole;
        if (whole || console.ended || quit_requested()) break;
        if (console_input_fd() < 0) {
            // In the background: wait to be brought back.
            if (wait_for(nullptr, 0, kForegroundLookUs, kBreakOnSignals) == Woken::quit) break;
            continue;
        }
        if (wait_for(nullptr, 0, -1, kBreakOnSignals | kBreakOnInput) == Woken::quit) break;
    }
    console.keys_open = keys_were_open;
    console.line_mode = false;
    apply_mode();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // On a terminal the line end typed was echoed: the screen's line is closed.
    if (got_line_end && tty_now()) screen_line_echoed();
    return got_any && !quit_requested();
}

}  // namespace platform

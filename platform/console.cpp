#include "console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "signals.h"

namespace platform {
namespace {

// How long the rest of an arrow or function key sequence may take to follow its ESC.
constexpr int kEscapeSequenceMs = 40;

struct Console {
    int tty = -1;  // unknown until asked
    bool saved = false;
    termios original{};
    int raw_depth = 0;
    bool ended = false;
    int pending = -1;  // a byte read by key_waiting and not yet handed out
};
Console console;

bool tty_now() {
    if (console.tty < 0) console.tty = isatty(STDIN_FILENO) ? 1 : 0;
    return console.tty == 1;
}

void restore_at_exit() { restore_terminal(); }

void enter_raw() {
    if (!tty_now()) return;
    if (!console.saved) {
        if (tcgetattr(STDIN_FILENO, &console.original) != 0) return;
        console.saved = true;
        std::atexit(restore_at_exit);
    }
    termios raw = console.original;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

bool readable(int timeout_ms) {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    int result = 0;
    do {
        result = ::poll(&fd, 1, timeout_ms);
    } while (result < 0 && errno == EINTR && timeout_ms == 0);
    return result > 0 && (fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// One byte, blocking; -1 at the end of input.
int read_byte() {
    unsigned char byte = 0;
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        if (got == 1) return byte;
        if (got < 0 && errno == EINTR) return -2;  // a signal: let the caller's loop look
        console.ended = true;
        return -1;
    }
}

// Swallows the rest of an escape sequence whose ESC has been read.
void skip_sequence(int first) {
    if (first == '[') {
        // CSI: parameters and intermediates up to a final byte 0x40..0x7E.
        while (readable(kEscapeSequenceMs)) {
            const int byte = read_byte();
            if (byte < 0 || (byte >= 0x40 && byte <= 0x7E)) return;
        }
    } else if (first == 'O') {
        if (readable(kEscapeSequenceMs)) read_byte();
    }
}

}  // namespace

KeyMode::KeyMode() {
    if (console.raw_depth++ == 0) enter_raw();
}

KeyMode::~KeyMode() {
    if (--console.raw_depth == 0) restore_terminal();
}

void restore_terminal() {
    if (console.saved) tcsetattr(STDIN_FILENO, TCSANOW, &console.original);
}

bool stdin_is_terminal() { return tty_now(); }
bool input_ended() { return console.ended && console.pending < 0; }

bool key_waiting() {
    if (console.pending >= 0) return true;
    if (console.ended || !readable(0)) return false;
    const int byte = read_byte();
    if (byte < 0) return false;
    console.pending = byte;
    return true;
}

int read_key() {
    if (!key_waiting()) return KEY_NONE;
    const int key = console.pending;
    console.pending = -1;
    if (key == KEY_ESC && tty_now() && readable(kEscapeSequenceMs)) {
        const int next = read_byte();
        skip_sequence(next);
        return KEY_NONE;
    }
    return key;
}

bool read_line(std::string& line) {
    line.clear();
    const bool cooked = tty_now() && console.raw_depth > 0 && console.saved;
    if (cooked) tcsetattr(STDIN_FILENO, TCSANOW, &console.original);
    bool got_any = false;
    for (;;) {
        int byte = console.pending;
        console.pending = -1;
        if (byte < 0) byte = read_byte();
        if (byte == -2) {
            if (quit_requested()) break;
            continue;
        }
        if (byte < 0) break;
        got_any = true;
        if (byte == '\n') break;
        line += static_cast<char>(byte);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (cooked) enter_raw();
    return got_any;
}

}  // namespace platform

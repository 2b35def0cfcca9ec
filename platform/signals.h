// Signals. SIGINT, SIGTERM, SIGHUP and SIGQUIT ask the program to quit; SIGTSTP and
// SIGCONT are job control, acted on by the console (terminal restored before a stop, raw
// mode back after it). Every handler only sets a flag and writes one byte to a pipe
// that every wait polls (wait.h), so a signal that lands just before a wait still ends
// it at once. SIGHUP, SIGINT, SIGQUIT and SIGTSTP found ignored at start (nohup, a
// script's background job, a shell without job control) stay ignored; SIGTERM is
// always taken. SIGIO (keys arriving, console.h) only raises attention().
#pragma once

#include <csignal>

namespace platform {

void install_quit_signals();
// One load: call it as often as a loop likes.
bool quit_requested();
// One load, for a loop that takes a stream byte by byte: true when something besides
// the stream wants a look: a quit or job-control signal, or keys (the console raises it
// when keys arrive or wait to be read). take_attention() lowers it just before the look;
// whatever the look leaves undone raises it again.
bool attention();
void take_attention();
void raise_attention();
// The program's own quit, for a reason no signal gives (its screen output was closed).
void request_quit();
void clear_quit_request();  // for tests

// Read end of the wake-up pipe (-1 before install_quit_signals).
int signal_wake_fd();
// Empties the wake-up pipe; the flags stay as they are.
void drain_signal_wakes();
// True (once per event) after a SIGTSTP or a SIGCONT.
bool take_stop_request();
bool take_continued();

// While one lives, the calling thread does not take the signals above, nor does any
// thread it starts meanwhile: the driver's threads (JACK's, ALSA's input thread) leave
// them to the program's thread, whose blocking calls they must interrupt.
class SignalsBlocked {
public:
    SignalsBlocked();
    ~SignalsBlocked();
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t saved_;
};

}  // namespace platform

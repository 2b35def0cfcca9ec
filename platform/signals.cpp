#include "signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <initializer_list>

namespace platform {
namespace {

volatile std::sig_atomic_t quit_flag = 0;
volatile std::sig_atomic_t stop_flag = 0;
volatile std::sig_atomic_t continued_flag = 0;
// Up at the start: the first look finds what was there before anything could raise it.
volatile std::sig_atomic_t attention_flag = 1;
int wake_pipe[2] = {-1, -1};

constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kJobSignals[] = {SIGTSTP, SIGCONT};
// Those a program started with them ignored keeps ignored: its starter has said that
// they are not for it (nohup; a background job of a script; a shell without job control,
// which could never continue a program that stopped).
constexpr int kKeptIgnored[] = {SIGHUP, SIGINT, SIGQUIT, SIGTSTP};

void wake() {
    if (wake_pipe[1] < 0) return;
    const int saved = errno;
    const char byte = 1;
    (void)!::write(wake_pipe[1], &byte, 1);  // a full pipe is awake already
    errno = saved;
}

extern "C" void on_quit_signal(int /*signo*/) {
    quit_flag = 1;
    attention_flag = 1;
    wake();
}

extern "C" void on_job_signal(int signo) {
    if (signo == SIGTSTP) stop_flag = 1;
    else continued_flag = 1;
    attention_flag = 1;
    wake();
}

// Input arrived where the console asked to hear of it: a wait polls for it anyway, so
// only the stream loops need telling.
extern "C" void on_input_signal(int /*signo*/) { attention_flag = 1; }

bool ignored_at_start(int signo) {
    struct sigaction found {};
    if (sigaction(signo, nullptr, &found) != 0) return false;
    if ((found.sa_flags & SA_SIGINFO) != 0) return false;
    if (found.sa_handler != SIG_IGN) return false;
    for (int kept : kKeptIgnored)
        if (kept == signo) return true;
    return false;
}

// flags 0 (no SA_RESTART): a blocking call returns so the loop sees the flag.
void handle(int signo, void (*handler)(int), int flags = 0) {
    if (ignored_at_start(signo)) return;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(signo, &action, nullptr);
}

}  // namespace

void install_quit_signals() {
    if (wake_pipe[0] < 0 && ::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe[0] = wake_pipe[1] = -1;
    for (int signo : kQuitSignals) handle(signo, on_quit_signal);
    for (int signo : kJobSignals) handle(signo, on_job_signal);
    // Nothing needs to break off for it: blocking calls go on (SA_RESTART).
    handle(SIGIO, on_input_signal, SA_RESTART);
    // A closed output is reported by write(): the screen treats its own as a quit, the
    // driver a MIDI output as an output error.
    std::signal(SIGPIPE, SIG_IGN);
}

bool quit_requested() { return quit_flag != 0; }

bool attention() { return attention_flag != 0; }
void take_attention() { attention_flag = 0; }
void raise_attention() { attention_flag = 1; }

void request_quit() {
    quit_flag = 1;
    attention_flag = 1;
    wake();
}

void clear_quit_request() { quit_flag = 0; }

int signal_wake_fd() { return wake_pipe[0]; }

void drain_signal_wakes() {
    if (wake_pipe[0] < 0) return;
    char bytes[64];
    while (::read(wake_pipe[0], bytes, sizeof bytes) > 0) {
    }
}

bool take_stop_request() {
    if (stop_flag == 0) return false;
    stop_flag = 0;
    return true;
}

bool take_continued() {
    if (continued_flag == 0) return false;
    continued_flag = 0;
    return true;
}

SignalsBlocked::SignalsBlocked() {
    sigset_t block;
    sigemptyset(&block);
    for (int signo : kQuitSignals) sigaddset(&block, signo);
    for (int signo : kJobSignals) sigaddset(&block, signo);
    sigaddset(&block, SIGIO);
    pthread_sigmask(SIG_BLOCK, &block, &saved_);
}

SignalsBlocked::~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace platform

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
int wake_pipe[2] = {-1, -1};

constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kJobSignals[] = {SIGTSTP, SIGCONT};

void wake() {
    if (wake_pipe[1] < 0) return;
    const int saved = errno;
    const char byte = 1;
    (void)!::write(wake_pipe[1], &byte, 1);  // a full pipe is awake already
    errno = saved;
}

extern "C" void on_quit_signal(int /*signo*/) {
    quit_flag = 1;
    wake();
}

extern "C" void on_job_signal(int signo) {
    if (signo == SIGTSTP) stop_flag = 1;
    else continued_flag = 1;
    wake();
}

void handle(int signo, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocking call returns so the loop sees the flag
    sigaction(signo, &action, nullptr);
}

}  // namespace

void install_quit_signals() {
    if (wake_pipe[0] < 0 && ::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe[0] = wake_pipe[1] = -1;
    for (int signo : kQuitSignals) handle(signo, on_quit_signal);
    for (int signo : kJobSignals) handle(signo, on_job_signal);
    // A closed output is reported by write(): the screen treats its own as a quit, the
    // driver a MIDI output as an output error.
    std::signal(SIGPIPE, SIG_IGN);
}

bool quit_requested() { return quit_flag != 0; }

void request_quit() {
    quit_flag = 1;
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
    pthread_sigmask(SIG_BLOCK, &block, &saved_);
}

SignalsBlocked::~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace platform

#include "signals.h"

#include <csignal>
#include <initializer_list>

namespace platform {
namespace {
volatile std::sig_atomic_t quit_flag = 0;

extern "C" void on_quit_signal(int /*signo*/) { quit_flag = 1; }
}  // namespace

void install_quit_signals() {
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocking call returns so the loop sees the flag
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) sigaction(signo, &action, nullptr);
    // A closed output pipe is reported by write(), not by dying with files unfinished.
    std::signal(SIGPIPE, SIG_IGN);
}

bool quit_requested() { return quit_flag != 0; }
void clear_quit_request() { quit_flag = 0; }

}  // namespace platform

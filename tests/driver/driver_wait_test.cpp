// The driver's waits on the program's thread: what the program installed is served there,
// but a screen that takes nothing holds none of them.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/screen.h"
#include "platform/wait.h"

namespace {

// In a child of its own: standard output and the screen's buffer are the process's.
int wait_with_a_full_screen() {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return 2;
    ::fcntl(out[1], F_SETPIPE_SZ, 4096);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        // Full: nobody reads the pipe.
        const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
        ::fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK);
        char filler[4096] = {};
        while (::write(STDOUT_FILENO, filler, sizeof filler) > 0) {
        }
        ::fcntl(STDOUT_FILENO, F_SETFL, flags);
        platform::install_wait_service(&platform::driver_wait_service());
        platform::screen_printf("%s", "a line nobody reads yet\n");
        ::alarm(10);  // a wait that the screen holds would never end
        const platform::Woken woken = platform::breakable_wait(nullptr, 0, 1000, platform::kBreakOnKeys);
        ::_exit(woken == platform::Woken::timeout ? 0 : 1);
    }
    ::close(out[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(out[0]);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

TEST(DriverWait, AScreenThatTakesNothingHoldsNoWaitOfTheDriver) { EXPECT_EQ(wait_with_a_full_screen(), 0); }

}  // namespace

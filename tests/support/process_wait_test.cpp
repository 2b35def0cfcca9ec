// The wait that gives a program a few seconds to end counts only the time the machine
// gave the test: a stretch in which neither ran (here both are stopped, as a starved
// guest or two cores held by real-time threads stop them) does not use up the program's
// time; a program that does not end in the time it was given is still killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/run_program.h"

using testing_support::Process;

namespace {

using namespace std::chrono_literals;

TEST(ProcessWait, AStretchInWhichNothingRanDoesNotCount) {
    // The waiter and its program, in a process group of their own that is stopped whole.
    const pid_t waiter = ::fork();
    ASSERT_GE(waiter, 0);
    if (waiter == 0) {
        ::setpgid(0, 0);
        // One second of its own after the stop (the first sleep ends during it).
        Process program("/bin/sh", {"-c", "sleep 1; sleep 1"});
        const auto result = program.wait(2000);
        ::_exit(result.timed_out ? 2 : result.exit_code);
    }
    ::setpgid(waiter, waiter);
    std::this_thread::sleep_for(300ms);
    ::kill(-waiter, SIGSTOP);
    std::this_thread::sleep_for(3s);
    ::kill(-waiter, SIGCONT);
    int status = 0;
    ASSERT_EQ(::waitpid(waiter, &status, 0), waiter);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the program was killed as if it had had its time";
}

TEST(ProcessWait, AProgramThatDoesNotEndInItsTimeIsKilled) {
    Process program("/bin/sleep", {"30"});
    const auto start = std::chrono::steady_clock::now();
    const auto result = program.wait(1000);
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.exit_code, 128 + SIGKILL);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace

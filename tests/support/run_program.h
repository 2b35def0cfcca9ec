// Runs a built program the way a user would: arguments, environment, keys on
// standard input; collects its screen text and exit code.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

// Path of a program in the build's bin folder ("korval" -> ".../build/bin/korval").
std::string bin(const std::string& program);
std::string source_path(const std::string& relative);

struct RunResult {
    int exit_code = -1;  // 128 + signal when killed by one
    std::string out;     // standard output
    std::string err;     // standard error
    bool timed_out = false;
};

struct RunOptions {
    std::vector<std::string> env;  // "NAME=VALUE", added to (or replacing in) the environment
    std::string input;             // written to standard input, which is then closed
    std::string cwd;               // working directory ("" = inherit)
    int timeout_ms = 20000;
};

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// A running program whose standard input stays open for keys sent later.
class Process {
public:
    Process(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    void send(const std::string& keys);
    void close_input();
    void signal(int signo);
    // Waits for the end (killing it after timeout_ms of the time the machine gave us:
    // given_time.h) and returns what it printed.
    RunResult wait(int timeout_ms = 20000);
    // Output read so far (reads what is available, waits up to wait_ms for more).
    const std::string& poll_output(int wait_ms = 0);
    // Standard error read so far, the same way.
    const std::string& poll_errors(int wait_ms = 0);
    [[nodiscard]] pid_t pid() const { return pid_; }

private:
    void pump(int wait_ms);
    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    RunResult result_;
    bool done_ = false;
};

}  // namespace testing_support

// Runs a built program on a pseudo-terminal, as from an interactive shell: keys typed,
// Ctrl-C through the terminal's own signal keys, and the terminal settings readable
// before and after.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <vector>

#include "run_program.h"

namespace testing_support {

class PtyProcess {
public:
    // options.input is typed before the program starts: it is waiting in the terminal.
    PtyProcess(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});
    ~PtyProcess();
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    void type(const std::string& keys);
    void signal(int signo);
    // The terminal's size, as a window resized by the user (the program gets SIGWINCH).
    void resize(int columns, int rows);
    [[nodiscard]] pid_t pid() const { return pid_; }
    // Waits until the screen text holds needle (or timeout); returns all the text so far.
    const std::string& wait_for(const std::string& needle, int timeout_ms = 10000);
    // Waits for the end, as Process::wait.
    RunResult wait(int timeout_ms = 10000);
    // The terminal's settings now (the line discipline the program sees).
    [[nodiscard]] termios settings() const;
    // The settings the terminal had before the program started.
    [[nodiscard]] const termios& original() const { return original_; }
    // Waits (at most timeout_ms) until the program has left the original settings, as it
    // does when it starts reading keys raw; false when it never did.
    bool wait_until_raw(int timeout_ms = 3000) const;

private:
    void pump(int wait_ms);
    pid_t pid_ = -1;
    int master_ = -1;
    termios original_{};
    RunResult result_;
    bool done_ = false;
};

// Same terminal settings, field by field (flags, control characters, speeds).
bool same_settings(const termios& a, const termios& b);

}  // namespace testing_support

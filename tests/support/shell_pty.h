// An interactive bash on a pseudo-terminal, as a user's terminal window: job control
// (&, Ctrl-Z, fg, jobs), the terminal's own signal keys, and its settings readable.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <vector>

namespace testing_support {

class ShellPty {
public:
    // env: "NAME=VALUE" added to the shell's environment; cwd: where it starts.
    ShellPty(const std::vector<std::string>& env, const std::string& cwd);
    ~ShellPty();
    ShellPty(const ShellPty&) = delete;
    ShellPty& operator=(const ShellPty&) = delete;

    void type(const std::string& keys);
    // Waits until the screen holds needle at or after from; the position after it, or npos.
    std::size_t wait_for(const std::string& needle, int timeout_ms = 10000, std::size_t from = 0);
    // Types a command and waits until the shell has run it: its exit status, -1 when it
    // did not come back in time. The screen text it printed is in `printed`.
    int run(const std::string& command, std::string* printed = nullptr, int timeout_ms = 10000);
    [[nodiscard]] const std::string& screen() const { return screen_; }
    // The terminal's settings now (at a prompt, the shell's line editor has its own).
    [[nodiscard]] termios settings() const;
    // The settings a command run from the shell finds: `stty -g`.
    std::string command_settings();

private:
    void pump(int wait_ms);
    pid_t pid_ = -1;
    int master_ = -1;
    std::string screen_;
    int commands_ = 0;
};

}  // namespace testing_support

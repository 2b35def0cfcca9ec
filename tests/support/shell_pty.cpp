/*
 * Runs bash on a pseudo-terminal and drives it through the master side: keys are written there,
 * and the text that comes back collects in screen_. Waiting and reading are one loop, in which
 * wait_for searches screen_ and lets pump add more until the text is found or the time is over.
 * screen_ is appended to and not cut, so a position from one search can start the next. run types
 * a marker command behind the caller's command and reads the exit status out of that marker.
 */
#include "shell_pty.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "given_time.h"

namespace testing_support {

ShellPty::ShellPty(const std::vector<std::string>& env, const std::string& cwd) {
    std::vector<std::string> env_store(env.begin(), env.end());
    env_store.emplace_back("PS1=$ ");
    env_store.emplace_back("TERM=dumb");
    for (char** entry = environ; *entry != nullptr; ++entry) env_store.emplace_back(*entry);
    std::vector<char*> envp;
    // The pointers are taken once env_store is complete; a later emplace_back could move the
    // strings and leave them dangling.
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string bash = "/bin/bash";
    std::string norc = "--norc";
    std::string noprofile = "--noprofile";
    std::string interactive = "-i";
    char* argv[] = {bash.data(), norc.data(), noprofile.data(), interactive.data(), nullptr};
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) {
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execve(bash.c_str(), argv, envp.data());
        _exit(127);
    }
    wait_for("$ ", 10000);
}

std::string ShellPty::command_settings() {
    std::string printed;
    if (run("stty -g", &printed) != 0) return "(stty failed)";
    std::smatch settings;
    if (!std::regex_search(printed, settings, std::regex("[0-9a-f]+(:[0-9a-f]+){20,}"))) return "(no stty -g line)";
    return settings[0];
}

ShellPty::~ShellPty() {
    ::kill(pid_, SIGHUP);  // the shell hangs up its jobs as a closed terminal window does
    // At most 200 rounds of up to 10 ms; SIGKILL comes at round 150, which leaves 49 more to reap
    // the child. Reading on meanwhile keeps a shell that still prints from blocking on a full
    // terminal buffer.
    for (int i = 0; i < 200; ++i) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) break;
        pump(10);
        if (i == 150) ::kill(pid_, SIGKILL);
    }
    if (master_ >= 0) ::close(master_);
}

void ShellPty::type(const std::string& keys) {
    if (::write(master_, keys.data(), keys.size()) < 0) throw std::runtime_error("cannot type");
}

void ShellPty::pump(int wait_ms) {
    pollfd fd{master_, POLLIN, 0};
    if (::poll(&fd, 1, wait_ms) <= 0) return;
    char chunk[4096];
    const ssize_t got = ::read(master_, chunk, sizeof chunk);
    if (got > 0) screen_.append(chunk, static_cast<std::size_t>(got));
}

std::size_t ShellPty::wait_for(const std::string& needle, int timeout_ms, std::size_t from) {
    GivenDeadline deadline(timeout_ms);
    for (;;) {
        const auto at = screen_.find(needle, from);
        if (at != std::string::npos) return at + needle.size();
        if (deadline.passed()) return std::string::npos;
        pump(10);
    }
}

int ShellPty::run(const std::string& command, std::string* printed, int timeout_ms) {
    // The marker is made by the shell (the echo of the command line does not hold it).
    const std::string number = std::to_string(++commands_);
    const std::string marker = "<done " + number + " ";
    const std::size_t from = screen_.size();
    // For a first command of false the shell prints <done 1 1>: the command's number, then its
    // status.
    type(command + "; echo \"<done\" " + number + " \"$?>\"\n");
    const auto at = wait_for(marker, timeout_ms, from + command.size());
    if (at == std::string::npos) return -1;
    const auto end = wait_for(">", 2000, at);
    if (printed != nullptr) {
        const auto start = screen_.find('\n', from);
        *printed = start == std::string::npos || start >= at ? "" : screen_.substr(start + 1, at - marker.size() - start - 1);
    }
    // atoi stops at the closing >, whose arrival shows that the status has come in whole.
    return end == std::string::npos ? -1 : std::atoi(screen_.c_str() + at);
}

termios ShellPty::settings() const {
    termios now{};
    tcgetattr(master_, &now);
    return now;
}

}  // namespace testing_support

/*
 * Starts a program on the slave end of a new pseudo-terminal and plays the user at the master end.
 * The constructor forks; after that the screen text is gathered only while a caller is inside
 * wait_for or wait, which both loop over pump and append to result_.out. wait also reaps the child
 * and sets done_, so that later calls return the stored result.
 */
#include "pty_process.h"

#include <poll.h>
#include <pty.h>
#include <utmp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "given_time.h"

namespace testing_support {

PtyProcess::PtyProcess(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
    // argv_store owns the characters and is complete before the pointers are taken: a later
    // insertion could move the strings and leave argv dangling.
    std::vector<std::string> argv_store{program};
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The given variables first: getenv takes the first of a name.
    std::vector<std::string> env_store(options.env.begin(), options.env.end());
    for (char** entry = environ; *entry != nullptr; ++entry) env_store.emplace_back(*entry);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The settings are read before the program exists: read after the fork, they could
    // already be the program's own (a busy machine runs the child first).
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    tcgetattr(master_, &original_);
    if (!options.input.empty() && ::write(master_, options.input.data(), options.input.size()) < 0)
        throw std::runtime_error("cannot type ahead");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    // The child leaves by _exit, so the test's exit handlers and copied stdio buffers do not run
    // twice; 125, 126 and 127 tell which step failed.
    if (pid_ == 0) {
        ::close(master_);
        // Makes the slave the controlling terminal of a new session and its stdin, stdout and
        // stderr, so Ctrl-C typed at the master can become SIGINT.
        if (login_tty(slave) != 0) _exit(125);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    ::close(slave);
}

PtyProcess::~PtyProcess() {
    if (!done_) {
        kill(pid_, SIGKILL);
        wait(1000);
    }
    if (master_ >= 0) close(master_);
}

void PtyProcess::type(const std::string& keys) {
    if (::write(master_, keys.data(), keys.size()) < 0) throw std::runtime_error("cannot type");
}

void PtyProcess::signal(int signo) { ::kill(pid_, signo); }

void PtyProcess::resize(int columns, int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    ::ioctl(master_, TIOCSWINSZ, &size);
}

void PtyProcess::pump(int wait_ms) {
    pollfd fd{master_, POLLIN, 0};
    if (::poll(&fd, 1, wait_ms) <= 0) return;
    char chunk[4096];
    const ssize_t got = ::read(master_, chunk, sizeof chunk);
    // Standard error arrives here too, mixed with standard output. A failed read, as Linux gives
    // once the slave is closed everywhere, adds nothing.
    if (got > 0) result_.out.append(chunk, static_cast<std::size_t>(got));
}

const std::string& PtyProcess::wait_for(const std::string& needle, int timeout_ms) {
    // The search covers all the text since the start: a needle already shown returns at once, and
    // one split between two reads is still found.
    GivenDeadline deadline(timeout_ms);
    while (result_.out.find(needle) == std::string::npos && !deadline.passed()) pump(10);
    return result_.out;
}

RunResult PtyProcess::wait(int timeout_ms) {
    if (done_) return result_;
    GivenDeadline deadline(timeout_ms);
    int status = 0;
    for (;;) {
        // Reading goes on while waiting: a program blocked on a full terminal buffer would never
        // reach its end.
        pump(5);
        if (waitpid(pid_, &status, WNOHANG) == pid_) break;
        if (deadline.passed()) {
            result_.timed_out = true;
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
    }
    pump(20);
    done_ = true;
    if (WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result_.exit_code = 128 + WTERMSIG(status);
    return result_;
}

bool PtyProcess::wait_until_raw(int timeout_ms) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (same_settings(settings(), original_)) {
        if (std::chrono::steady_clock::now() > end) return false;
        usleep(10000);
    }
    return true;
}

termios PtyProcess::settings() const {
    termios now{};
    tcgetattr(master_, &now);
    return now;
}

bool same_settings(const termios& a, const termios& b) {
    // c_cc is a plain byte array and can be compared whole; the struct itself may hold padding
    // that differs.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

}  // namespace testing_support

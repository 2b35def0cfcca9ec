/*
 * Runs a program with its three standard streams on pipes and gathers what it writes. The
 * constructor spawns it and sends the first input; poll_output, poll_errors and wait then drive
 * pump, which moves output into result_. Nothing is read between those calls, so a program that
 * fills a pipe stands still until the next one. wait reaps the child, drains the pipes and keeps
 * the result for later calls.
 */
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "given_time.h"

extern char** environ;

namespace testing_support {

std::string bin(const std::string& program) { return std::string(VAPI_BIN_DIR) + "/" + program; }
std::string source_path(const std::string& relative) { return std::string(VAPI_SOURCE_DIR) + "/" + relative; }

namespace {

// Names are compared up to the '=': with HOME=/x in extra, an inherited HOME=/root is left out and
// HOME=/x is appended, so the program does not see both.
std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string item(*entry);
        const std::string name = item.substr(0, item.find('='));
        bool replaced = false;
        for (const auto& add : extra) replaced = replaced || add.substr(0, add.find('=')) == name;
        if (!replaced) env.push_back(item);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// One write may take only part of the data, so this goes on from done. It blocks while the pipe is
// full and the program is not reading.
void write_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the program has gone; what it read is what counts
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

Process::Process(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
    // A program that ends before reading all its keys must not kill the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    int in_pipe[2];
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps the test's ends out of the child; a child holding the write end of its
    // own input would never see it end. The copies made by dup2 do not carry the flag.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

    std::vector<std::string> argv_store{program};
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_store = merged_environment(options.env);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);

    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    // The child's ends are closed next in this process: while it still held a write end, pump
    // could never read end-of-file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // posix_spawn returns the error number itself, so rc and not errno goes to strerror.
    if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    in_fd_ = in_pipe[1];
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    if (!options.input.empty()) send(options.input);
}

Process::~Process() {
    // A program still running is killed first, so that wait can reap it soon and leave no zombie.
    if (!done_) {
        ::kill(pid_, SIGKILL);
        wait(1000);
    }
    for (int fd : {in_fd_, out_fd_, err_fd_})
        if (fd >= 0) ::close(fd);
}

void Process::send(const std::string& keys) {
    if (in_fd_ >= 0) write_all(in_fd_, keys);
}

void Process::close_input() {
    if (in_fd_ >= 0) ::close(in_fd_);
    // With -1 here, a later send or second close does nothing.
    in_fd_ = -1;
}

void Process::signal(int signo) { ::kill(pid_, signo); }

void Process::pump(int wait_ms) {
    // poll skips a negative descriptor, so a stream that has ended can stay in the array as -1.
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    const int n = ::poll(fds, 2, wait_ms);
    if (n <= 0) return;
    char chunk[65536];
    for (int i = 0; i < 2; ++i) {
        // POLLHUP may come without POLLIN; the read must still happen, since its 0 is what closes
        // the stream.
        if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
        const ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
        if (got > 0) (i == 0 ? result_.out : result_.err).append(chunk, static_cast<std::size_t>(got));
        if (got == 0) {
            ::close(fds[i].fd);
            (i == 0 ? out_fd_ : err_fd_) = -1;
        }
    }
}

const std::string& Process::poll_output(int wait_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    // Pumps at least once, even for a wait of 0, and otherwise lasts the whole wait_ms whether or
    // not output comes.
    do {
        pump(10);
    } while (std::chrono::steady_clock::now() < end);
    return result_.out;
}

const std::string& Process::poll_errors(int wait_ms) {
    poll_output(wait_ms);
    return result_.err;
}

RunResult Process::wait(int timeout_ms) {
    if (done_) return result_;
    GivenDeadline deadline(timeout_ms);
    int status = 0;
    for (;;) {
        pump(5);
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) break;
        if (deadline.passed()) {
            result_.timed_out = true;
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
    }
    // Drain what is left in the pipes.
    while (out_fd_ >= 0 || err_fd_ >= 0) {
        // An unchanged pair of descriptors means that no stream ended in this round. The loop then
        // goes on only if more data is ready: a background process that inherited a pipe could
        // hold it open long after the program's end.
        const int before_out = out_fd_;
        const int before_err = err_fd_;
        pump(50);
        if (before_out == out_fd_ && before_err == err_fd_) {
            pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
            if (::poll(fds, 2, 0) <= 0) break;
        }
    }
    done_ = true;
    // Follows the shell's convention: exit code 3 stays 3, and death by SIGKILL (9) gives 137.
    if (WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result_.exit_code = 128 + WTERMSIG(status);
    return result_;
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
    Process process(program, args, options);
    // The constructor has already sent options.input, so the program reads that and then
    // end-of-file.
    process.close_input();
    return process.wait(options.timeout_ms);
}

}  // namespace testing_support

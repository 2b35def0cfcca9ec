#include "jack_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

using testing_support::Process;
using testing_support::RunOptions;

namespace jack_testing {

namespace {

constexpr const char* kJackd = "/usr/bin/jackd";
// Debian's Python, where python3-rtmidi lives; a python3 earlier on PATH may lack it.
constexpr const char* kPython = "/usr/bin/python3";

void quiet(const char* /*message*/) {}

bool sleep_until(const std::chrono::steady_clock::time_point& deadline) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return true;
}

RunOptions with_env(const std::vector<std::string>& env) {
    RunOptions options;
    options.env = env;
    return options;
}

}  // namespace

std::size_t wait_for(Process& process, const std::string& needle, int timeout_ms, std::size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const std::string& out = process.poll_output(10);
        const auto at = out.find(needle, from);
        if (at != std::string::npos) return at + needle.size();
        if (std::chrono::steady_clock::now() >= deadline) return std::string::npos;
    }
}

std::string peer_sysex_hex(std::size_t length, int clock_every) {
    std::string hex;
    char byte[4];
    std::size_t pieces = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned value = i == 0 ? 0xF0 : i + 1 == length ? 0xF7 : (i - 1) % 128;
        std::snprintf(byte, sizeof byte, "%02x ", value);
        hex += byte;
        const bool piece_ends = i + 1 == 256 || (i + 1 > 256 && (i + 1 - 256) % 3 == 0);
        if (piece_ends && i + 1 < length && clock_every > 0 && ++pieces % clock_every == 0) hex += "f8 ";
    }
    if (!hex.empty()) hex.pop_back();
    return hex;
}

std::size_t peer_sysex_bytes(std::size_t length, int clock_every) {
    if (clock_every <= 0 || length <= 256) return length;
    const std::size_t pieces = 1 + (length - 256 + 2) / 3;
    return length + (pieces - 1) / static_cast<std::size_t>(clock_every);
}

Peer::Peer(const std::string& name, const std::vector<std::string>& env)
    : process_(kPython, {testing_support::source_path("tests/jack/peer.py"), name}, with_env(env)) {
    read_to_ = wait_for(process_, "ready\n", 10000);
    if (read_to_ == std::string::npos) {
        process_.signal(SIGTERM);
        const auto result = process_.wait(2000);
        ADD_FAILURE() << "the RtMidi peer " << name << " did not start: " << result.out << result.err;
    }
}

Peer::~Peer() {
    command("quit");
    process_.close_input();
    process_.wait(3000);
}

std::string Peer::received(std::size_t count, double timeout_s) {
    command("wait " + std::to_string(count) + " " + std::to_string(timeout_s));
    const auto waited = wait_for(process_, "have ", static_cast<int>(timeout_s * 1000) + 5000, read_to_);
    if (waited == std::string::npos) return "(peer did not answer)";
    command("received");
    const auto start = wait_for(process_, "bytes", 10000, waited);
    if (start == std::string::npos) return "(peer did not answer)";
    const auto end = wait_for(process_, "\n", 10000, start);
    if (end == std::string::npos) return "(peer did not answer)";
    read_to_ = end;
    const std::string& out = process_.poll_output();
    std::string hex = out.substr(start, end - 1 - start);
    if (!hex.empty() && hex[0] == ' ') hex.erase(0, 1);
    return hex;
}

void JackServer::SetUp() {
    if (::access(kJackd, X_OK) != 0) GTEST_SKIP() << "jackd (Debian package jackd2) is not installed";
    if (::access(kPython, X_OK) != 0) GTEST_SKIP() << kPython << " is not installed";
    // JACK keeps at most 8 servers in its registry and reclaims the entry of one that died
    // without cleaning up only for a server of the same name, so names come from a small
    // set, each held by a lock file while a test runs on it (tests may run in parallel).
    for (int slot = 0; slot < 32 && lock_fd_ < 0; ++slot) {
        const std::string lock = "/tmp/vapi-jack-test-" + std::to_string(slot) + ".lock";
        const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            lock_fd_ = fd;
            server_name_ = "vapi-test-" + std::to_string(slot);
        } else {
            ::close(fd);
        }
    }
    ASSERT_GE(lock_fd_, 0) << "no free JACK server name";
    // Through a shell only to send jackd's chatter to /dev/null: a full pipe would stall it.
    const std::string command = std::string("exec ") + kJackd + " -n " + server_name_ +
                                " -d dummy -r 48000 -p 256 >/dev/null 2>&1";
    jackd_ = std::make_unique<Process>("/bin/sh", std::vector<std::string>{"-c", command});
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        jack_status_t status{};
        probe_ = jack_client_open("probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                                  server_name_.c_str());
    } while (probe_ == nullptr && sleep_until(deadline));
    ASSERT_NE(probe_, nullptr) << "jackd -n " << server_name_ << " -d dummy did not start";
}

void JackServer::TearDown() {
    stop_server();
    if (lock_fd_ >= 0) ::close(lock_fd_);
    lock_fd_ = -1;
}

void JackServer::stop_server() {
    if (probe_ != nullptr) jack_client_close(probe_);
    probe_ = nullptr;
    if (jackd_) {
        jackd_->signal(SIGTERM);
        jackd_->wait(10000);
        jackd_.reset();
    }
}

void JackServer::signal_server() {
    if (jackd_) jackd_->signal(SIGTERM);
}

std::vector<std::string> JackServer::env(const std::vector<std::string>& extra) const {
    std::vector<std::string> all{"JACK_DEFAULT_SERVER=" + server_name_};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

bool JackServer::port_exists(const std::string& port) const {
    return probe_ != nullptr && jack_port_by_name(probe_, port.c_str()) != nullptr;
}

std::vector<std::string> JackServer::connections(const std::string& port) const {
    std::vector<std::string> names;
    if (probe_ == nullptr) return names;
    jack_port_t* p = jack_port_by_name(probe_, port.c_str());
    if (p == nullptr) return names;
    const char** list = jack_port_get_all_connections(probe_, p);
    for (const char** name = list; name != nullptr && *name != nullptr; ++name) names.emplace_back(*name);
    if (list != nullptr) jack_free(static_cast<void*>(list));
    return names;
}

bool JackServer::wait_for_ports(const std::vector<std::string>& names, int timeout_ms) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
        bool all = true;
        for (const auto& name : names) all = all && port_exists(name);
        if (all) return true;
    } while (sleep_until(deadline));
    return false;
}

bool JackServer::wait_for_connection(const std::string& from, const std::string& to, int timeout_ms) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
        for (const auto& name : connections(from))
            if (name == to) return true;
    } while (sleep_until(deadline));
    return false;
}

}  // namespace jack_testing

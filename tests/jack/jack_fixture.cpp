/*
 * Runs a private jackd on the dummy driver for a test and helps tell a program's loss of MIDI from
 * JACK's own. SetUp takes a machine-wide lock and a server name, starts the server and connects a
 * probe client; TearDown undoes this in reverse order. The probe's xrun callback feeds the counter
 * behind expect_whole_unless_xrun and err_without_xruns, and the port queries go through the same
 * client. Waits poll against a steady-clock deadline.
 */
#include "jack_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <regex>
#include <sstream>
#include <thread>

using testing_support::Process;
using testing_support::RunOptions;

namespace jack_testing {

// The count is taken anew before each try, so an earlier xrun cannot excuse a later loss. With
// tries at 3, a third mismatch fails even if an xrun came with it. The ASSERTs return from this
// function only, not from the calling test.
void JackServer::expect_whole_unless_xrun(const std::function<std::string()>& one_try, const std::string& expected,
                                          int tries) {
    for (int attempt = 1;; ++attempt) {
        const int xruns_before = xruns();
        const std::string got = one_try();
        if (got == expected) return;
        ASSERT_GT(xruns(), xruns_before) << "bytes lost with no xrun: " << (got.size() + 1) / 3 << " arrived";
        ASSERT_LT(attempt, tries) << "an xrun on every try";
    }
}

std::string JackServer::err_without_xruns(const std::string& err) const {
    if (xruns() == 0) return err;
    // Both patterns include the newline, so a stderr made of nothing but such lines becomes empty
    // and compares equal to "".
    static const std::regex missed(
        "vapi: JACK missed cycles on MIDI input [0-9]+( [0-9]+ more times)?: what they brought, if anything, is lost\n|"
        "vapi: (a JACK cycle|[0-9]+ more JACK cycles) ran past (its|their) period: what MIDI output [0-9]+ sent in (it|them) may be lost\n");
    return std::regex_replace(err, missed, "");
}

bool JackServer::server_saw_late(const std::string& client, std::size_t since) const {
    const std::string log = testing_support::read_file(server_dir_.file("jackd.log"));
    return log.find("client = " + client + " was not finished", since) != std::string::npos ||
           log.find("client " + client + " finished after current callback", since) != std::string::npos;
}

std::size_t JackServer::server_log_size() const {
    return testing_support::read_file(server_dir_.file("jackd.log")).size();
}

std::vector<DumpedEvent> parse_midi_dump(const std::string& text) {
    std::vector<DumpedEvent> events;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string frame;
        words >> frame;
        if (frame.empty() || frame.back() != ':') continue;
        // stol stops at the colon, so "480:" gives 480. The loop below ends at the first word that
        // is not two hex digits: "480: 90 3c 40 note" leaves "90 3c 40".
        DumpedEvent event{std::stol(frame), ""};
        std::string word;
        while (words >> word && word.size() == 2 && std::isxdigit(static_cast<unsigned char>(word[0])) &&
               std::isxdigit(static_cast<unsigned char>(word[1])))
            event.hex += (event.hex.empty() ? "" : " ") + word;
        events.push_back(event);
    }
    return events;
}

namespace {

constexpr const char* kJackd = "/usr/bin/jackd";
constexpr const char* kPython = "/usr/bin/python3";

void quiet(const char* /*message*/) {}

// Returns false without sleeping once the deadline has passed, so a do-while on it checks at least
// once, and once more after the last sleep.
bool sleep_until(const std::chrono::steady_clock::time_point& deadline) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return true;
}

}  // namespace

// GoogleTest calls TearDown even after a skip or a fatal assertion here; the null and -1 defaults
// of the members tell it what was acquired.
void JackServer::SetUp() {
    if (::access(kJackd, X_OK) != 0) GTEST_SKIP() << "jackd (Debian package jackd2) is not installed";
    if (::access(kPython, X_OK) != 0) GTEST_SKIP() << kPython << " is not installed";
    // One server at a time on the machine, whoever's tests start it (ctest's resource lock
    // only orders the tests that declare it): jackd2 copes badly with several at once.
    server_lock_fd_ = ::open("/tmp/vapi-jack-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(server_lock_fd_, 0) << "cannot open /tmp/vapi-jack-tests.lock";
    const auto lock_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(100);
    while (::flock(server_lock_fd_, LOCK_EX | LOCK_NB) != 0)
        ASSERT_TRUE(sleep_until(lock_deadline)) << "another test kept its JACK server for 100 s";
    // JACK keeps at most 8 servers in its registry and reclaims the entry of one that died
    // without cleaning up only for a server of the same name, so names come from a small
    // set, each held by a lock file while a test runs on it (tests may run in parallel).
    for (int slot = 0; slot < 32 && lock_fd_ < 0; ++slot) {
        const std::string lock = "/tmp/vapi-jack-test-" + std::to_string(slot) + ".lock";
        // Without O_CLOEXEC a started program could inherit the descriptor and keep the name
        // locked after this process had closed its own.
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
    // Through a shell only to send jackd's chatter to a file: a full pipe would stall it.
    const std::string command = std::string("exec ") + kJackd + " -n " + server_name_ + " -d dummy -r 48000 -p " +
                                std::to_string(period_frames()) + " >>" + server_dir_.file("jackd.log") + " 2>&1";
    // The exec in the command replaces the shell with jackd, so signals sent through jackd_ reach
    // the server itself.
    jackd_ = std::make_unique<Process>("/bin/sh", std::vector<std::string>{"-c", command});
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        // JackNoStartServer keeps libjack from launching a server of its own while jackd is still
        // starting; JackServerName makes it read the name passed as the extra last argument.
        jack_status_t status{};
        probe_ = jack_client_open("probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                                  server_name_.c_str());
    } while (probe_ == nullptr && sleep_until(deadline));
    ASSERT_NE(probe_, nullptr) << "jackd -n " << server_name_ << " -d dummy did not start";
    // JACK thread: counts missed cycles.
    jack_set_xrun_callback(
        probe_,
        [](void* arg) {
            // JACK calls this outside the test's thread, hence the atomic counter.
            static_cast<std::atomic<int>*>(arg)->fetch_add(1);
            return 0;
        },
        &xruns_);
    // JACK wants callbacks registered before activation, so this call comes last.
    jack_activate(probe_);
}

void JackServer::TearDown() {
    // The server goes first: releasing the locks while jackd still runs would let another test
    // start one under the same name.
    stop_server();
    for (int* fd : {&lock_fd_, &server_lock_fd_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void JackServer::stop_server() {
    // The probe leaves before the server is told to end. Clearing both members makes a second call
    // do nothing, as when TearDown follows a test that stopped the server itself.
    if (probe_ != nullptr) jack_client_close(probe_);
    probe_ = nullptr;
    if (jackd_) {
        jackd_->signal(SIGTERM);
        jackd_->wait(10000);
        jackd_.reset();
    }
}

testing_support::RunResult JackServer::stop_server_under(Process& program, int signal) {
    const auto start = std::chrono::steady_clock::now();
    // jackd_ stays set so that TearDown can still wait for the process. The 5 s below only bound a
    // hang; the limit to pass is 1 s, counted from just before the signal.
    if (jackd_) jackd_->signal(signal);
    testing_support::RunResult result = program.wait(5000);
    EXPECT_FALSE(result.timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    return result;
}

std::vector<std::string> JackServer::env(const std::vector<std::string>& extra) const {
    std::vector<std::string> all{"JACK_DEFAULT_SERVER=" + server_name_};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

RunOptions JackServer::program_options(const std::string& driver, const std::string& cwd) const {
    RunOptions options;
    options.env = env({"VAPI_DRIVER=" + driver});
    options.cwd = cwd;
    return options;
}

bool JackServer::port_exists(const std::string& port) const {
    return probe_ != nullptr && jack_port_by_name(probe_, port.c_str()) != nullptr;
}

std::vector<std::string> JackServer::connections(const std::string& port) const {
    std::vector<std::string> names;
    if (probe_ == nullptr) return names;
    jack_port_t* p = jack_port_by_name(probe_, port.c_str());
    if (p == nullptr) return names;
    // This variant also serves ports that belong to other clients. It gives null for a port
    // without connections, and the array must be released with jack_free.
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

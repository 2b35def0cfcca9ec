/*
 * Builds the rig out of external commands: ip makes the namespaces and the veth pair, jackd runs
 * in each, and JACK's own small tools list, load and connect. Setup runs in a fixed order, because
 * the servers need the namespaces, the namespaces are made under a lock shared by the whole
 * machine, and the far server needs the near one's netmanager. Readiness is found by running
 * jack_lsp again and again until a port or connection shows up or a deadline passes. Teardown goes
 * by what the members hold, so it also clears up after a setup that stopped halfway.
 */
#include "netjack_rig.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>
#include <tuple>

using testing_support::Process;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::run_program;

namespace netjack_testing {
namespace {

constexpr const char* kIp = "/sbin/ip";
constexpr const char* kJackd = "/usr/bin/jackd";
constexpr const char* kJackLsp = "/usr/bin/jack_lsp";
constexpr const char* kJackConnect = "/usr/bin/jack_connect";
constexpr const char* kJackLoad = "/usr/bin/jack_load";
constexpr const char* kNetDriver = "/usr/lib/x86_64-linux-gnu/jack/jack_net.so";
constexpr const char* kNetManager = "/usr/lib/x86_64-linux-gnu/jack/netmanager.so";
// netjack2's own multicast group, and addresses from a range kept for documentation:
// nothing outside the test's namespaces is ever reached.
constexpr const char* kGroup = "225.3.19.154";
constexpr const char* kNearAddress = "192.0.2.1/30";
constexpr const char* kFarAddress = "192.0.2.2/30";

RunResult ip(const std::vector<std::string>& args) {
    RunOptions options;
    options.timeout_ms = 10000;
    return run_program(kIp, args, options);
}

// The ASSERT leaves only this helper, not its caller: later commands still run, and SetUp has to
// ask HasFatalFailure afterwards.
void expect_ip(const std::vector<std::string>& args) {
    const RunResult result = ip(args);
    std::string command = "ip";
    for (const auto& arg : args) command += " " + arg;
    ASSERT_EQ(result.exit_code, 0) << command << ": " << result.err;
}

RunOptions on_server(const std::string& server) {
    RunOptions options;
    options.env = {"JACK_DEFAULT_SERVER=" + server};
    options.timeout_ms = 10000;
    return options;
}

// Callers try first and ask here afterwards, so even a timeout of 0 gets one try: the deadline has
// passed, this returns false at once and the loop ends.
bool sleep_until(const std::chrono::steady_clock::time_point& deadline) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return true;
}

// jack_lsp -c: a port a line, each port connected to it below, indented.
bool connected(const std::string& listing, const std::string& from, const std::string& to) {
    std::istringstream lines(listing);
    std::string line;
    bool in_from = false;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        // An unindented line opens a new port and ends the one before. With "a", "   b", "c", "
        // d", asking for a to d fails: "c" has cleared in_from before "   d" is read.
        if (line[0] != ' ') in_from = line == from;
        else if (in_from && line.find_first_not_of(' ') != std::string::npos && line.substr(line.find_first_not_of(' ')) == to)
            return true;
    }
    return false;
}

}  // namespace

void NetjackRig::SetUp() {
    for (const char* needed : {kIp, kJackd, kJackLsp, kJackConnect, kJackLoad, kNetDriver, kNetManager})
        if (::access(needed, R_OK) != 0) GTEST_SKIP() << needed << " is missing (Debian packages iproute2, jackd2)";
    if (::geteuid() != 0) GTEST_SKIP() << "the netjack2 rig makes network namespaces: it needs root";
    // One JACK rig at a time on the machine, as for the tests on one server (jack_fixture).
    lock_fd_ = ::open("/tmp/vapi-jack-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(lock_fd_, 0);
    const auto lock_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(100);
    // Polled with LOCK_NB because a blocking flock could not give up after 100 s. O_CLOEXEC
    // matters here: a jackd that inherited the descriptor would keep the lock for as long as it
    // ran.
    while (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0)
        ASSERT_TRUE(sleep_until(lock_deadline)) << "another test kept its JACK server for 100 s";
    make_namespaces();
    if (HasFatalFailure()) return;
    start_servers();
}

void NetjackRig::make_namespaces() {
    // Names of this process's own: tests of other trees may make theirs at the same time.
    const std::string id = std::to_string(::getpid());
    near_ns_ = "vapi-near-" + id;
    far_ns_ = "vapi-far-" + id;
    // Linux allows 15 characters in an interface name, which is why these are shorter than the
    // namespace names: a seven-digit pid gives "vn" + 7 + 1 = 10.
    near_if_ = "vn" + id + "a";
    far_if_ = "vn" + id + "b";
    expect_ip({"netns", "add", near_ns_});
    expect_ip({"netns", "add", far_ns_});
    namespaces_ = true;
    // Both ends are created straight inside their namespaces, so neither shows up among the
    // machine's own interfaces.
    expect_ip({"link", "add", near_if_, "netns", near_ns_, "type", "veth", "peer", "name", far_if_, "netns", far_ns_});
    for (const auto& [ns, iface, address] :
         {std::tuple{near_ns_, near_if_, kNearAddress}, std::tuple{far_ns_, far_if_, kFarAddress}}) {
        expect_ip({"-n", ns, "addr", "add", address, "dev", iface});
        expect_ip({"-n", ns, "link", "set", "lo", "up"});
        expect_ip({"-n", ns, "link", "set", iface, "up"});
        expect_ip({"-n", ns, "route", "add", "224.0.0.0/4", "dev", iface});
    }
}

// With exec the shell becomes ip, and ip becomes the command, so the signals TearDown sends reach
// jackd itself. The command is pasted in unquoted and the shell splits it at its spaces.
std::string NetjackRig::in_namespace(const std::string& ns, const std::string& command) const {
    // Through a shell only to send jackd's chatter to /dev/null: a full pipe would stall it.
    return "exec " + std::string(kIp) + " netns exec " + ns + " " + command + " >/dev/null 2>&1";
}

void NetjackRig::start_servers() {
    near_jackd_ = std::make_unique<Process>(
        "/bin/sh", std::vector<std::string>{
                       "-c", in_namespace(near_ns_, std::string(kJackd) + " -n " + near_server_ + " -d dummy -r 48000 -p 256")});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // jack_load needs a running server, and jack_lsp exits with 0 only once it can reach one.
    while (run_program(kJackLsp, {}, on_server(near_server_)).exit_code != 0)
        ASSERT_TRUE(sleep_until(deadline)) << "the near JACK server did not start";
    // "-a" and the group travel as one argument, the single string that -i hands to the module.
    const RunResult loaded = run_program(kJackLoad, {"netmanager", "-i", std::string("-a ") + kGroup}, on_server(near_server_));
    ASSERT_EQ(loaded.exit_code, 0) << "jack_load netmanager: " << loaded.out << loaded.err;
    // The group must be the one given to netmanager, or the two never meet. The second -n belongs
    // to the net driver: it names the slave, and "far" becomes the prefix of the ports in kToFar
    // and kFromFar.
    far_jackd_ = std::make_unique<Process>(
        "/bin/sh", std::vector<std::string>{
                       "-c", in_namespace(far_ns_, std::string(kJackd) + " -n " + far_server_ + " -d net -a " + kGroup +
                                                       " -C 0 -P 0 -i 1 -o 1 -n far")});
    ASSERT_TRUE(wait_for_port(far_server_, kFarCapture)) << "the netjack2 slave did not reach its master";
    ASSERT_TRUE(wait_for_port(near_server_, kToFar)) << "the master made no ports for its slave";
}

void NetjackRig::TearDown() {
    // The slave first: a master whose slave vanishes waits for it, and ends as well.
    for (auto* server : {&far_jackd_, &near_jackd_}) {
        // Null when setup was skipped or failed before this server was started.
        if (!*server) continue;
        (*server)->signal(SIGTERM);
        if ((*server)->wait(10000).timed_out) (*server)->signal(SIGKILL);
        server->reset();
    }
    if (namespaces_) {
        // Plain ip rather than expect_ip: a namespace that was never made must not stop the rest
        // of the cleanup.
        ip({"netns", "delete", near_ns_});  // the veth pair goes with them
        ip({"netns", "delete", far_ns_});
        namespaces_ = false;
    }
    // Closing the descriptor releases the lock. It comes last, so the next rig starts only when
    // these servers are gone.
    if (lock_fd_ >= 0) ::close(lock_fd_);
    lock_fd_ = -1;
}

std::vector<std::string> NetjackRig::near_env(const std::vector<std::string>& extra) const {
    std::vector<std::string> all{"JACK_DEFAULT_SERVER=" + near_server_};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

std::vector<std::string> NetjackRig::far_env(const std::vector<std::string>& extra) const {
    std::vector<std::string> all{"JACK_DEFAULT_SERVER=" + far_server_};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

RunOptions NetjackRig::near_program(const std::string& driver, const std::string& cwd) const {
    RunOptions options;
    options.env = near_env({"VAPI_DRIVER=" + driver});
    options.cwd = cwd;
    return options;
}

RunOptions NetjackRig::far_program(const std::string& driver, const std::string& cwd) const {
    RunOptions options;
    options.env = far_env({"VAPI_DRIVER=" + driver});
    options.cwd = cwd;
    return options;
}

bool NetjackRig::wait_for_port(const std::string& server, const std::string& port, int timeout_ms) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
        const RunResult listed = run_program(kJackLsp, {}, on_server(server));
        // The added newlines make this a whole-line match that works on the first line too:
        // "far:midi_to_slave_1" is not found in "far:midi_to_slave_10".
        if (("\n" + listed.out).find("\n" + port + "\n") != std::string::npos) return true;
    } while (sleep_until(deadline));
    return false;
}

bool NetjackRig::wait_for_connection(const std::string& server, const std::string& from, const std::string& to,
                                     int timeout_ms) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
        // The exit code is not looked at: a server that cannot be reached just counts as not
        // connected yet, and polling goes on.
        if (connected(run_program(kJackLsp, {"-c"}, on_server(server)).out, from, to)) return true;
    } while (sleep_until(deadline));
    return false;
}

// One attempt without waiting, so both ports must already exist.
bool NetjackRig::connect(const std::string& server, const std::string& from, const std::string& to) const {
    return run_program(kJackConnect, {from, to}, on_server(server)).exit_code == 0;
}

// Only the far end is set down; the near interface stays configured and keeps its route, so
// restore_link has just the far side to repair.
void NetjackRig::cut_link() const { expect_ip({"-n", far_ns_, "link", "set", far_if_, "down"}); }

void NetjackRig::restore_link() const {
    expect_ip({"-n", far_ns_, "link", "set", far_if_, "up"});
    // A link brought down loses its multicast route.
    ip({"-n", far_ns_, "route", "replace", "224.0.0.0/4", "dev", far_if_});
}

}  // namespace netjack_testing

/*
 * Runs the two ends of a network link as child processes and finds the sequencer port each one
 * opened. start() picks the engine's routine, which fills near_, far_ and link_; both routines get
 * their addresses from port_of_process(), which queries through seq_, so the base fixture must be
 * set up first. A port that never appears leaves its address empty, and start() turns that into
 * false. TearDown() stops whichever ends were started.
 */
#include "alsa_links.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using testing_support::Process;
using testing_support::RunOptions;
using testing_support::run_program;

namespace alsa_links {
namespace {

constexpr const char* kAseqnet = "/usr/bin/aseqnet";
constexpr const char* kQmidinet = "/usr/bin/qmidinet";
constexpr const char* kAconnect = "/usr/bin/aconnect";
constexpr const char* kIp = "/sbin/ip";
// A port of the tests' own, not aseqnet's default: a real aseqnet may be running.
constexpr const char* kAseqnetPort = "40102";

bool in_guest() {
    const char* record = std::getenv("VAPI_GUEST_RECORD");
    return record != nullptr && *record != '\0';
}

}  // namespace

void AlsaLink::TearDown() {
    for (auto* end : {&near_, &far_}) {
        // An end is null if the test was skipped or start() gave up before launching it.
        if (!*end) continue;
        (*end)->signal(SIGTERM);
        if ((*end)->wait(5000).timed_out) (*end)->signal(SIGKILL);
        end->reset();
    }
    Sequencer::TearDown();
}

std::string AlsaLink::unavailable(const std::string& engine) {
    if (engine == "aseqnet")
        return ::access(kAseqnet, X_OK) == 0 ? "" : "aseqnet (Debian package alsa-utils) is not installed";
    if (::access(kQmidinet, X_OK) != 0) return "qmidinet (Debian package qmidinet) is not installed";
    if (!in_guest()) return "qmidinet's test changes the loopback's multicast route: it runs in the ALSA guest only";
    return "";
}

bool AlsaLink::start(const std::string& engine) {
    link_.name = engine;
    // Any name other than "aseqnet" takes the qmidinet branch, so a new engine needs its own case
    // here and in unavailable().
    if (engine == "aseqnet") start_aseqnet();
    else start_qmidinet();
    EXPECT_NE(link_.near, "") << engine << ": no near port";
    EXPECT_NE(link_.far, "") << engine << ": no far port";
    return !link_.near.empty() && !link_.far.empty();
}

void AlsaLink::start_aseqnet() {
    far_ = std::make_unique<Process>(kAseqnet, std::vector<std::string>{"-p", kAseqnetPort});
    link_.far = port_of_process(far_->pid());
    // Without a server there is nothing to connect to: near_ stays null and link_.near empty, so
    // start() returns false.
    if (link_.far.empty()) return;
    // The server listens once its client is there; the client connects to it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    near_ = std::make_unique<Process>(kAseqnet, std::vector<std::string>{"-p", kAseqnetPort, "127.0.0.1"});
    link_.near = port_of_process(near_->pid());
}

void AlsaLink::start_qmidinet() {
    RunOptions ip;
    ip.timeout_ms = 5000;
    run_program(kIp, {"link", "set", "lo", "up"}, ip);
    run_program(kIp, {"link", "set", "lo", "multicast", "on"}, ip);
    // "replace" also succeeds when the route is already there, as it is from the second qmidinet
    // test on.
    run_program(kIp, {"route", "replace", "224.0.0.0/4", "dev", "lo"}, ip);
    RunOptions offscreen;
    offscreen.env = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=/run/tmp"};
    const std::vector<std::string> args{"-g", "-i", "lo"};
    near_ = std::make_unique<Process>(kQmidinet, args, offscreen);
    link_.near = port_of_process(near_->pid());
    far_ = std::make_unique<Process>(kQmidinet, args, offscreen);
    link_.far = port_of_process(far_->pid());
}

std::string AlsaLink::port_of_process(int pid, int timeout_ms) const {
    snd_seq_client_info_t* client = nullptr;
    snd_seq_client_info_alloca(&client);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        // The query returns the next client above the number held, so -1 starts each pass from
        // client 0.
        snd_seq_client_info_set_client(client, -1);
        while (snd_seq_query_next_client(seq_, client) >= 0) {
            if (snd_seq_client_info_get_pid(client) != pid) continue;
            const std::string address = std::to_string(snd_seq_client_info_get_client(client)) + ":0";
            // A client can be visible before its port is, so a match without port 0 keeps polling.
            // Client 128 with its port open gives "128:0".
            if (port_exists(address)) return address;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "no sequencer port of process " << pid << " appeared";
    return "";
}

bool AlsaLink::connect(const std::string& from, const std::string& to) const {
    RunOptions options;
    options.timeout_ms = 5000;
    const auto result = run_program(kAconnect, {from, to}, options);
    EXPECT_EQ(result.exit_code, 0) << "aconnect " << from << " " << to << ": " << result.err;
    return result.exit_code == 0;
}

}  // namespace alsa_links

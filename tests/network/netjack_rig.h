// Two machines joined by netjack2, on this one: network namespaces "near" and "far" of
// the test's own, joined by a veth pair, each with a JACK server. The near one runs the
// dummy driver and netjack2's netmanager (the master); the far one runs netjack2's net
// driver (the slave), with one MIDI port each way:
//
//   near: far:midi_to_slave_1    --link-->  far: system:midi_capture_1
//   near: far:midi_from_slave_1  <--link--  far: system:midi_playback_1
//
// Only the servers live in the namespaces; their clients (programs, peers) reach them
// through the file system as on one machine, each in a process of its own (libjack
// serves one server per process), so the test process opens no JACK client itself.
// Needs root (ip netns), iproute2 and jackd2's netmanager and net driver.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace netjack_testing {

// The port names the rig makes, as each side lists them.
inline const std::string kToFar = "far:midi_to_slave_1";         // near
inline const std::string kFromFar = "far:midi_from_slave_1";     // near
inline const std::string kFarCapture = "system:midi_capture_1";  // far: what near sent
inline const std::string kFarPlayback = "system:midi_playback_1";  // far: goes to near
// What a program that sends across the link needs: netjack2 carries events of at most
// 4 bytes, and its master fails on more than about 50 events in one cycle.
inline const std::string kLinkKeys = "maxevent=4,maxevents=32";

class NetjackRig : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Environment for a program or peer on one side: JACK_DEFAULT_SERVER, plus extra.
    [[nodiscard]] std::vector<std::string> near_env(const std::vector<std::string>& extra = {}) const;
    [[nodiscard]] std::vector<std::string> far_env(const std::vector<std::string>& extra = {}) const;
    // A program on one side with VAPI_DRIVER=driver, in cwd when one is given.
    [[nodiscard]] testing_support::RunOptions near_program(const std::string& driver, const std::string& cwd = "") const;
    [[nodiscard]] testing_support::RunOptions far_program(const std::string& driver, const std::string& cwd = "") const;

    // Waits until `from` is connected to `to` on the server (jack_lsp).
    bool wait_for_connection(const std::string& server, const std::string& from, const std::string& to,
                             int timeout_ms = 5000) const;
    bool wait_for_port(const std::string& server, const std::string& port, int timeout_ms = 10000) const;
    // jack_connect on the server; true when it connected.
    bool connect(const std::string& server, const std::string& from, const std::string& to) const;

    // Cuts the link (the far end's interface down) and restores it with its multicast
    // route, as a pulled and replugged cable does.
    void cut_link() const;
    void restore_link() const;

    std::string near_server_ = "vapi-net-near";
    std::string far_server_ = "vapi-net-far";

private:
    void make_namespaces();
    void start_servers();
    [[nodiscard]] std::string in_namespace(const std::string& ns, const std::string& command) const;

    std::string near_ns_;
    std::string far_ns_;
    std::string near_if_;
    std::string far_if_;
    bool namespaces_ = false;
    std::unique_ptr<testing_support::Process> near_jackd_;
    std::unique_ptr<testing_support::Process> far_jackd_;
    int lock_fd_ = -1;
};

}  // namespace netjack_testing

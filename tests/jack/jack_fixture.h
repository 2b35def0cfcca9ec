// A JACK server of the test's own (dummy driver, no sound hardware) and RtMidi peers
// on it, for live tests of programs that run with VAPI_DRIVER=jack.
#pragma once

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <memory>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace jack_testing {

// Waits until the process has printed needle (after from), up to timeout_ms; returns
// the position after it or npos.
std::size_t wait_for(testing_support::Process& process, const std::string& needle, int timeout_ms,
                     std::size_t from = 0);

// The RtMidi peer (tests/jack/peer.py) under Debian's own Python: ports NAME:out and
// NAME_in:in.
class Peer {
public:
    Peer(const std::string& name, const std::vector<std::string>& env);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    void command(const std::string& line) { process_.send(line + "\n"); }
    // Waits until count bytes have arrived (at most timeout_s), then returns them all.
    std::string received(std::size_t count, double timeout_s);
    testing_support::Process& process() { return process_; }

private:
    testing_support::Process process_;
    std::size_t read_to_ = 0;
};

// What the peer's "sysex N [CLOCK]" sends, in hex: F0, N-2 data bytes, F7, cut into the
// first 256 bytes and then 3-byte pieces, with an F8 after every clock_every pieces.
std::string peer_sysex_hex(std::size_t length, int clock_every = 0);
// Count of bytes (clock bytes included) that the command sends.
std::size_t peer_sysex_bytes(std::size_t length, int clock_every = 0);

class JackServer : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Stops the server now (SIGTERM, then waits for it).
    void stop_server();
    // Only sends the server SIGTERM; TearDown waits for it.
    void signal_server();
    // Environment for programs and peers: JACK_DEFAULT_SERVER=<ours>, plus extra.
    [[nodiscard]] std::vector<std::string> env(const std::vector<std::string>& extra = {}) const;
    // Full names of the ports of this kind connected to the named port.
    std::vector<std::string> connections(const std::string& port) const;
    [[nodiscard]] bool port_exists(const std::string& port) const;
    // Waits until every port in names exists and, when not empty, `from` is connected to `to`.
    bool wait_for_ports(const std::vector<std::string>& names, int timeout_ms = 5000) const;
    bool wait_for_connection(const std::string& from, const std::string& to, int timeout_ms = 5000) const;

    std::string server_name_;
    std::unique_ptr<testing_support::Process> jackd_;
    jack_client_t* probe_ = nullptr;
    int lock_fd_ = -1;
};

}  // namespace jack_testing

// A JACK server of the test's own (dummy driver, no sound hardware) and RtMidi peers
// on it, for live tests of programs that run with VAPI_DRIVER=jack.
#pragma once

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "midi_peer.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace jack_testing {

// What jack_midi_dump -a shows: one event a line, "FRAME: HEX HEX ... [words]".
struct DumpedEvent {
    long frame;
    std::string hex;  // the bytes as "90 3c 40"
    [[nodiscard]] std::size_t size() const { return (hex.size() + 1) / 3; }
};
std::vector<DumpedEvent> parse_midi_dump(const std::string& text);

class JackServer : public ::testing::Test {
protected:
    // The server's period in frames (at 48 kHz); a fixture may choose another.
    [[nodiscard]] virtual int period_frames() const { return 256; }
    void SetUp() override;
    void TearDown() override;

    // Stops the server now (SIGTERM, then waits for it).
    void stop_server();
    // Sends the server `signal` (SIGTERM: it shuts down; SIGKILL) and waits for the
    // program, which must end within a second; TearDown waits for the server.
    testing_support::RunResult stop_server_under(testing_support::Process& program, int signal);
    // Environment for programs and peers: JACK_DEFAULT_SERVER=<ours>, plus extra.
    [[nodiscard]] std::vector<std::string> env(const std::vector<std::string>& extra = {}) const;
    // How to run a program on this server: VAPI_DRIVER=driver, in cwd when one is given.
    [[nodiscard]] testing_support::RunOptions program_options(const std::string& driver,
                                                              const std::string& cwd = "") const;
    // Full names of the ports of this kind connected to the named port.
    std::vector<std::string> connections(const std::string& port) const;
    [[nodiscard]] bool port_exists(const std::string& port) const;
    // Waits until every port in names exists and, when not empty, `from` is connected to `to`.
    bool wait_for_ports(const std::vector<std::string>& names, int timeout_ms = 5000) const;
    bool wait_for_connection(const std::string& from, const std::string& to, int timeout_ms = 5000) const;
    // Cycles the server counted as missed (xruns) so far: MIDI in such a cycle is lost
    // by JACK itself, so only they may excuse a missing byte, and only for another try.
    [[nodiscard]] int xruns() const { return xruns_.load(); }
    // A program's stderr less the lines that tell of cycles JACK missed or that ran late,
    // where the server counted xruns during the test: JACK's own loss, which the driver
    // must tell and a test of something else may pass over. Without an xrun such a line
    // stays, and fails the test.
    [[nodiscard]] std::string err_without_xruns(const std::string& err) const;
    // Whether jackd said that the named client was late in a cycle ("was not finished",
    // "finished after current callback"), in what it logged after `since` bytes: an xrun
    // that hit that client. server_log_size() says where the log is now.
    [[nodiscard]] bool server_saw_late(const std::string& client, std::size_t since = 0) const;
    [[nodiscard]] std::size_t server_log_size() const;
    // Runs one try (which returns what arrived) until it gives expected; another try is
    // allowed only after a cycle JACK itself missed, at most `tries` in all.
    void expect_whole_unless_xrun(const std::function<std::string()>& one_try, const std::string& expected,
                                  int tries = 3);

    std::string server_name_;
    testing_support::TempDir server_dir_;  // jackd's log
    std::unique_ptr<testing_support::Process> jackd_;
    jack_client_t* probe_ = nullptr;
    int lock_fd_ = -1;
    int server_lock_fd_ = -1;
    std::atomic<int> xruns_{0};
};

}  // namespace jack_testing

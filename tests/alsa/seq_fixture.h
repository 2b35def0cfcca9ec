// The ALSA sequencer as the live tests see it: names and addresses of clients and ports,
// their connections, and a recording port of the test's own that keeps every event with
// its arrival time. Without /dev/snd/seq the fixture skips (and, run by ctest, reports
// what the guest recorded: see guest_main.cpp).
#pragma once

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"

namespace alsa_testing {

bool have_sequencer();

// A received event: its bytes as MIDI ("90 3c 40"; SysEx pieces as they came) and when.
struct Event {
    std::string hex;
    std::chrono::steady_clock::time_point at;
    [[nodiscard]] std::size_t size() const { return (hex.size() + 1) / 3; }
};

// Two clients of the test's own: NAME, whose port 0 records every event it is sent, and
// "NAME out", whose port 0 sends bytes as sequencer events.
class Recorder {
public:
    // input_pool: cells of its input pool (the sequencer's default is 200).
    explicit Recorder(const std::string& name, int input_pool = 2000);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    [[nodiscard]] std::string in_address() const { return std::to_string(client_) + ":0"; }
    [[nodiscard]] std::string out_address() const { return std::to_string(out_client_) + ":0"; }
    // Subscriptions: from `address` to our recording port; from our sending port to `address`.
    bool listen_to(const std::string& address);
    bool send_to(const std::string& address);
    // Sends the bytes (hex) as events, SysEx in pieces of at most piece bytes with pause_us
    // after each; a real-time byte inside SysEx goes between two pieces, where it stands.
    // after_piece, if given, is called with the count of SysEx pieces sent after each.
    void send(const std::string& hex, std::size_t piece = 256, int pause_us = 0,
              const std::function<void(std::size_t)>& after_piece = {});
    // Waits until count bytes have come (at most timeout_ms, less once they stop for 2 s).
    std::vector<Event> events(std::size_t count, int timeout_ms);
    // Every byte received, joined in hex.
    std::string received(std::size_t count, int timeout_ms);
    // Times the kernel had to drop events for the recorder (its input pool was full).
    [[nodiscard]] int overruns() const { return overruns_.load(); }
    // A receiver that does not read for a while (a busy synthesizer): held, the reader
    // leaves what comes in the pool.
    void hold(bool held) { held_.store(held); }

private:
    void loop();
    // What arrived as it came: each event's bytes end at its end and came at its time
    // (the reader does no more per event, so that it keeps up with a flood).
    struct Arrival {
        std::size_t end;
        std::chrono::steady_clock::time_point at;
    };
    snd_seq_t* seq_ = nullptr;  // the reader's (non-blocking)
    snd_seq_t* out_ = nullptr;  // the sender's (blocking: it waits for room)
    int client_ = -1;
    int out_client_ = -1;
    int stop_fd_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::string bytes_;
    std::vector<Arrival> arrivals_;
    std::atomic<int> overruns_{0};
    std::atomic<bool> held_{false};
};

class Sequencer : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // "client:port" names of the ports of the client with that name ("" if none).
    std::vector<std::string> ports_of(const std::string& client_name) const;
    // The address "20:0" of the port "client:port" ("" if none).
    std::string address_of(const std::string& port) const;
    // Whether a port has that address ("20:0").
    bool port_exists(const std::string& address) const;
    // Addresses of the ports that receive from the given one.
    std::vector<std::string> receivers_of(const std::string& address) const;
    // Waits until the port `from` ("client:port" or an address) sends to `to` (these two
    // count the time given: support/given_time.h).
    bool wait_for_connection(const std::string& from, const std::string& to, int timeout_ms = 5000) const;
    bool wait_for_port(const std::string& port, int timeout_ms = 5000) const;
    static testing_support::RunOptions program_options(const std::string& driver, const std::string& cwd = "");
    snd_seq_t* seq_ = nullptr;
};

// The peer's SysEx of length bytes (F0, data i % 128, F7), in hex, with an F8 after
// every `every` bytes of it.
std::string sysex_with_clock(std::size_t length, std::size_t every);

// The events' bytes joined in hex ("90 3c 40 f8"), as the peers print what they received.
std::string join_hex(const std::vector<Event>& events);

}  // namespace alsa_testing

// The RtMidi peer for live tests of the MIDI back ends, and what it sends.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace jack_testing {

// Waits until the process has printed needle (after from), up to timeout_ms of the time
// the machine gave us (support/given_time.h); returns the position after it or npos.
std::size_t wait_for(testing_support::Process& process, const std::string& needle, int timeout_ms,
                     std::size_t from = 0);
// The same on its standard error.
std::size_t wait_for_error(testing_support::Process& process, const std::string& needle, int timeout_ms,
                           std::size_t from = 0);

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC, as the peer's times
// Looks every millisecond (at most timeout_ms) until holds() is true: when it first was.
std::optional<Clock::time_point> first_seen(const std::function<bool()>& holds, int timeout_ms);

// The RtMidi peer (tests/jack/peer.py, or another script that takes its commands, such
// as tests/sysex/sysex_peer.py) under Debian's own Python: ports NAME:out and
// NAME_in:in, on JACK or, with api "alsa", on the ALSA sequencer.
class Peer {
public:
    Peer(const std::string& name, const std::vector<std::string>& env, const std::string& api = "jack",
         const std::string& script = "tests/jack/peer.py");
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    void command(const std::string& line) { process_.send(line + "\n"); }
    // Waits until count bytes have arrived (at most timeout_s), then returns them all.
    std::string received(std::size_t count, double timeout_s);
    // Sends each message (hex) in turn; returns them all as one hex text, as received() gives it.
    template <std::size_t N>
    std::string send_each(const std::string (&messages)[N]) {
        std::string all;
        for (const auto& m : messages) {
            command("send " + m);
            all += (all.empty() ? "" : " ") + m;
        }
        return all;
    }
    testing_support::Process& process() { return process_; }
    // When its port "in" or "out" last appeared, as the peer said.
    Clock::time_point appeared(const std::string& which);
    // Closes that port and opens it again; when it was there again.
    Clock::time_point reopen(const std::string& which);

private:
    testing_support::Process process_;
    std::size_t read_to_ = 0;
};

// What the peer's "sysex N [CLOCK]" sends, in hex: F0, N-2 data bytes, F7, cut into the
// first 256 bytes and then pieces of `piece` bytes (3 on JACK, 2 on ALSA: see peer.py),
// with an F8 after every clock_every pieces.
std::string peer_sysex_hex(std::size_t length, int clock_every = 0, std::size_t piece = 3);
// Count of bytes (clock bytes included) that the command sends.
std::size_t peer_sysex_bytes(std::size_t length, int clock_every = 0, std::size_t piece = 3);

}  // namespace jack_testing

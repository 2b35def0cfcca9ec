/*
 * Runs a Python peer as a child process and talks to it in text: commands go to its input as
 * lines, and answers are found by searching its accumulated output. Offsets into that output carry
 * the state: each wait returns the position just past its match, and the next search starts there,
 * so an old answer is not taken for a new one. The SysEx helpers compute what the peer should have
 * sent, for tests to compare with.
 */
#include "midi_peer.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "support/given_time.h"

using testing_support::Process;
using testing_support::RunOptions;

namespace jack_testing {

namespace {

// Debian's Python, where python3-rtmidi lives; a python3 earlier on PATH may lack it.
constexpr const char* kPython = "/usr/bin/python3";

RunOptions with_env(const std::vector<std::string>& env) {
    RunOptions options;
    options.env = env;
    return options;
}

}  // namespace

// The whole text from `from` is searched on each pass, so a needle that arrives in two parts is
// still found. The deadline is checked after the search, so output already there counts even with
// a timeout of 0.
std::size_t wait_for(Process& process, const std::string& needle, int timeout_ms, std::size_t from) {
    testing_support::GivenDeadline deadline(timeout_ms);
    for (;;) {
        const std::string& out = process.poll_output(10);
        const auto at = out.find(needle, from);
        if (at != std::string::npos) return at + needle.size();
        if (deadline.passed()) return std::string::npos;
    }
}

std::size_t wait_for_error(Process& process, const std::string& needle, int timeout_ms, std::size_t from) {
    testing_support::GivenDeadline deadline(timeout_ms);
    for (;;) {
        const std::string& err = process.poll_errors(10);
        const auto at = err.find(needle, from);
        if (at != std::string::npos) return at + needle.size();
        if (deadline.passed()) return std::string::npos;
    }
}

std::optional<Clock::time_point> first_seen(const std::function<bool()>& holds, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Taken before holds() runs, so a slow check does not make the reported time later.
        const auto now = Clock::now();
        if (holds()) return now;
        if (now >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::string peer_sysex_hex(std::size_t length, int clock_every, std::size_t piece) {
    std::string hex;
    char byte[4];
    std::size_t pieces = 0;
    for (std::size_t i = 0; i < length; ++i) {
        // Data bytes count 00 to 7f and start over, which keeps them below the status bytes.
        const unsigned value = i == 0 ? 0xF0 : i + 1 == length ? 0xF7 : (i - 1) % 128;
        std::snprintf(byte, sizeof byte, "%02x ", value);
        hex += byte;
        // With piece 3, pieces end after 256, 259, 262 bytes and so on; no clock follows the last
        // byte.
        const bool piece_ends = i + 1 == 256 || (i + 1 > 256 && (i + 1 - 256) % piece == 0);
        if (piece_ends && i + 1 < length && clock_every > 0 && ++pieces % clock_every == 0) hex += "f8 ";
    }
    if (!hex.empty()) hex.pop_back();
    return hex;
}

std::size_t peer_sysex_bytes(std::size_t length, int clock_every, std::size_t piece) {
    if (clock_every <= 0 || length <= 256) return length;
    // Rounds up for a short last piece. For 262 bytes, piece 3 and a clock after every piece: 3
    // pieces, 2 clocks between them, 264 bytes.
    const std::size_t pieces = 1 + (length - 256 + piece - 1) / piece;
    return length + (pieces - 1) / static_cast<std::size_t>(clock_every);
}

Peer::Peer(const std::string& name, const std::vector<std::string>& env, const std::string& api,
           const std::string& script)
    : process_(kPython, {testing_support::source_path(script), name, api}, with_env(env)) {
    read_to_ = wait_for(process_, "ready\n", 10000);
    if (read_to_ == std::string::npos) {
        // A constructor cannot use a fatal assertion, so the failure is recorded and the test goes
        // on; with read_to_ at npos, received() then finds no answer.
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

Clock::time_point Peer::appeared(const std::string& which) {
    const std::string& out = process_.poll_output();
    const auto at = out.rfind(which + " at ");
    if (at == std::string::npos) return {};
    const double seconds = std::stod(out.substr(at + which.size() + 4));
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
}

Clock::time_point Peer::reopen(const std::string& which) {
    // Measured before the command, so an earlier report of the same port cannot match.
    const std::size_t before = process_.poll_output().size();
    command("reopen " + which);
    const auto said = wait_for(process_, which + " at ", 10000, before);
    // The newline shows that the whole number has arrived before appeared() parses it.
    if (said == std::string::npos || wait_for(process_, "\n", 10000, said) == std::string::npos) return {};
    return appeared(which);
}

std::string Peer::received(std::size_t count, double timeout_s) {
    command("wait " + std::to_string(count) + " " + std::to_string(timeout_s));
    // Allows 5 seconds beyond the time given to the peer, so that its own wait can end first.
    const auto waited = wait_for(process_, "have ", static_cast<int>(timeout_s * 1000) + 5000, read_to_);
    if (waited == std::string::npos) return "(peer did not answer)";
    command("received");
    const auto start = wait_for(process_, "bytes", 10000, waited);
    if (start == std::string::npos) return "(peer did not answer)";
    const auto end = wait_for(process_, "\n", 10000, start);
    if (end == std::string::npos) return "(peer did not answer)";
    read_to_ = end;
    const std::string& out = process_.poll_output();
    // `end` lies past the newline, hence the -1: "bytes 90 3c" gives " 90 3c", and the leading
    // space is dropped next.
    std::string hex = out.substr(start, end - 1 - start);
    if (!hex.empty() && hex[0] == ' ') hex.erase(0, 1);
    return hex;
}

}  // namespace jack_testing

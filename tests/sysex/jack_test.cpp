// dumaro and tossin live on JACK, against an RtMidi peer (tests/sysex/sysex_peer.py)
// and, for the spacing of tossin's packets, JACK's own jack_midi_dump.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jack/jack_fixture.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

using jack_testing::wait_for;
using testing_support::bin;
using testing_support::Process;
using testing_support::RunOptions;
using testing_support::TempDir;

namespace {

const bool kPipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kMidiDump = "/usr/bin/jack_midi_dump";
constexpr double kFramesPerMs = 48.0;  // the fixture's server runs at 48 kHz
constexpr int kPeriodFrames = 256;     // and 256 frames a cycle

// The peer's SysEx of n bytes: F0, data i % 128 from 0, F7.
std::string peer_sysex(std::size_t n) {
    std::string dump(1, '\xF0');
    for (std::size_t i = 0; i + 2 < n; ++i) dump += static_cast<char>(i % 128);
    return dump + '\xF7';
}

std::string hex_of(const std::string& bytes) { return testing_support::to_hex(bytes); }

class SensePeer {
public:
    SensePeer(const std::string& name, const std::vector<std::string>& env)
        : process_(kPython, {testing_support::source_path("tests/sysex/sysex_peer.py"), name}, options(env)) {
        read_to_ = wait_for(process_, "ready\n", 10000);
        EXPECT_NE(read_to_, std::string::npos) << "the RtMidi peer did not start";
    }
    ~SensePeer() {
        command("quit");
        process_.close_input();
        process_.wait(3000);
    }
    SensePeer(const SensePeer&) = delete;
    SensePeer& operator=(const SensePeer&) = delete;
    void command(const std::string& line) { process_.send(line + "\n"); }
    // Every byte received once count have come (or after timeout_s), in hex.
    std::string received(std::size_t count, double timeout_s) {
        command("wait " + std::to_string(count) + " " + std::to_string(timeout_s));
        const auto waited = wait_for(process_, "have ", static_cast<int>(timeout_s * 1000) + 5000, read_to_);
        if (waited == std::string::npos) return "(no answer)";
        command("received");
        const auto start = wait_for(process_, "bytes", 10000, waited);
        const auto end = start == std::string::npos ? start : wait_for(process_, "\n", 10000, start);
        if (end == std::string::npos) return "(no answer)";
        read_to_ = end;
        std::string hex = process_.poll_output().substr(start, end - 1 - start);
        if (!hex.empty() && hex[0] == ' ') hex.erase(0, 1);
        return hex;
    }

private:
    static RunOptions options(const std::vector<std::string>& env) {
        RunOptions o;
        o.env = env;
        return o;
    }
    Process process_;
    std::size_t read_to_ = 0;
};

// Counts the server's xruns: cycles some client missed, whose MIDI no one downstream
// ever reads. A byte lost in one is the machine's doing, not the program's.
class XrunCounter {
public:
    explicit XrunCounter(const std::string& server) {
        jack_status_t status{};
        client_ = jack_client_open("xruns", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                                   server.c_str());
        if (client_ == nullptr) return;
        jack_set_xrun_callback(client_, on_xrun, this);
        jack_activate(client_);
    }
    ~XrunCounter() {
        if (client_ != nullptr) jack_client_close(client_);
    }
    XrunCounter(const XrunCounter&) = delete;
    XrunCounter& operator=(const XrunCounter&) = delete;
    [[nodiscard]] int count() const { return count_.load(); }

private:
    static int on_xrun(void* arg) {
        static_cast<XrunCounter*>(arg)->count_.fetch_add(1);
        return 0;
    }
    jack_client_t* client_ = nullptr;
    std::atomic<int> count_{0};
};

constexpr int kAttempts = 3;

class SysexJack : public jack_testing::JackServer {
protected:
    [[nodiscard]] RunOptions in_dir(const std::string& driver) const { return program_options(driver, dir.path()); }
    TempDir dir;
};

TEST_F(SysexJack, DumaroCapturesALongDumpWithoutTheActiveSense) {
    XrunCounter xruns(server_name_);
    SensePeer src("cap", env());
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        SCOPED_TRACE(attempt);
        const int xruns_before = xruns.count();
        Process dumaro(bin("dumaro"), {"live"}, in_dir("jack:in1=cap:out"));
        ASSERT_NE(wait_for(dumaro, "** Please Initiate SYSEX Dump on the remote MIDI hardware\n", 10000),
                  std::string::npos);
        ASSERT_TRUE(wait_for_connection("cap:out", "dumaro:in 1"));
        // An active sense before the dump and one after every 50 pieces (about 850 in all).
        src.command("sysex 128000 50");
        const std::string prompt = "   Press either F (file write) or ESC (abort) to finish\n";
        const std::string lost = "v1_get Error -> -108\nSYSEX Get aborted - no data retained\n";
        for (int waited = 0; waited < 600; ++waited) {
            const std::string& out = dumaro.poll_output(100);
            if (out.find(prompt) != std::string::npos || out.find(lost) != std::string::npos) break;
        }
        if (dumaro.poll_output().find(lost) != std::string::npos) {
            // A cycle JACK dropped is a hole in the dump, which is never saved as whole.
            const auto r = dumaro.wait(5000);
            EXPECT_EQ(r.exit_code, 1);
            ASSERT_GT(xruns.count(), xruns_before) << "an overrun with no xrun: " << r.out << r.err;
            ASSERT_LT(attempt, kAttempts) << "an xrun on every try";
            // The peer's commands run in turn: once it answers, the dump has been sent
            // whole, and nothing of it can reach the next try's dumaro.
            src.received(0, 0.1);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            continue;
        }
        ASSERT_NE(dumaro.poll_output().find(prompt), std::string::npos) << dumaro.poll_output();
        dumaro.send("Fn\n");
        const auto r = dumaro.wait(20000);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_NE(r.out.find("Exiting - File saved\n"), std::string::npos);
        EXPECT_EQ(err_without_xruns(r.err), "");  // the driver lost nothing
        const std::string saved = dir.read("live.SYX");
        if (saved == peer_sysex(128000)) {
            EXPECT_NE(r.out.find(">> SYSEX completed - Number of Bytes : 128000\n"), std::string::npos) << r.out;
            return;
        }
        // Only a cycle the server dropped may excuse a difference, and only for another try.
        ASSERT_GT(xruns.count(), xruns_before) << "bytes lost with no xrun: " << saved.size() << " saved";
        ASSERT_LT(attempt, kAttempts) << "an xrun on every try";
        // Let the peer's rest arrive and be ignored before the next try.
        src.received(0, 0.1);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
}

// Whole packets of 128 bytes (the last 127), one event each, spaced by the pause as
// well as JACK's cycles of 256 frames can show it; empty when they are.
std::string spacing_faults(const std::vector<jack_testing::DumpedEvent>& seen, double delay_ms) {
    std::ostringstream faults;
    if (seen.size() < 900) faults << "only " << seen.size() << " packets seen; ";
    if (seen.empty() || seen.back().size() != 127) faults << "the last packet is not 127 bytes; ";
    double total_ms = 0;
    for (std::size_t i = 1; i < seen.size(); ++i) {
        if (i + 1 < seen.size() && seen[i].size() != 128) faults << "packet " << i << " has " << seen[i].size() << "; ";
        const double gap_ms = static_cast<double>(seen[i].frame - seen[i - 1].frame) / kFramesPerMs;
        if (std::fabs(gap_ms - delay_ms) > kPeriodFrames / kFramesPerMs + 1.0)
            faults << "gap " << i << " is " << gap_ms << " ms; ";
        total_ms += gap_ms;
    }
    if (seen.size() > 1 && std::fabs(total_ms / static_cast<double>(seen.size() - 1) - delay_ms) > 0.25)
        faults << "mean gap " << total_ms / static_cast<double>(seen.size() - 1) << " ms; ";
    return faults.str();
}

TEST_F(SysexJack, TossinSendsALongDumpByteExactInSpacedPackets) {
    if (::access(kMidiDump, X_OK) != 0) GTEST_SKIP() << kMidiDump << " (Debian package jackd2) is not installed";
    const std::string dump = peer_sysex(128000);
    dir.write("big.SYX", dump);
    XrunCounter xruns(server_name_);
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        SCOPED_TRACE(attempt);
        const int xruns_before = xruns.count();
        const std::string n = std::to_string(attempt);
        SensePeer dst("dst" + n, env());
        // To a file: a pipe nobody reads for the ten seconds of the send would fill and stall it.
        const std::string seen_file = dir.file("spacing" + n + ".txt");
        RunOptions quiet;
        quiet.env = env();
        Process monitor("/bin/sh", {"-c", std::string("exec ") + kMidiDump + " -a spacing" + n + " >" + seen_file},
                        quiet);
        ASSERT_TRUE(wait_for_ports({"spacing" + n + ":input"}));

        Process tossin(bin("tossin"), {"big", "10"}, in_dir("jack:out1=dst" + n + "_in:in"));
        ASSERT_TRUE(wait_for_ports({"tossin:out 1"}));
        // The second listener joins a moment after the start; it sees all but the first packets.
        ASSERT_EQ(jack_connect(probe_, "tossin:out 1", ("spacing" + n + ":input").c_str()), 0);
        const std::string got = dst.received(dump.size(), 60);
        const auto r = tossin.wait(30000);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_NE(r.out.find("   >> MIDI SYSEX transmission completed: 128000 bytes transmitted.\n"),
                  std::string::npos);
        EXPECT_EQ(r.err, "");  // the driver lost nothing
        monitor.poll_output(300);
        monitor.signal(SIGTERM);
        monitor.wait(5000);
        const std::string faults = spacing_faults(jack_testing::parse_midi_dump(testing_support::read_file(seen_file)), 10);
        const bool exact = got == hex_of(dump);
        if (exact && faults.empty()) return;
        // Only a cycle the server dropped may excuse a fault, and only for another try.
        ASSERT_GT(xruns.count(), xruns_before) << (exact ? "" : "bytes differ; ") << faults << "with no xrun";
        ASSERT_LT(attempt, kAttempts) << "an xrun on every try: " << faults;
    }
}

}  // namespace

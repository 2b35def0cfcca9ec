// dumaro and tossin live on JACK, against an RtMidi peer (tests/sysex/sysex_peer.py)
// and, for the spacing of tossin's packets, JACK's own jack_midi_dump.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "jack_fixture.h"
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

class SysexJack : public jack_testing::JackServer {
protected:
    RunOptions program_options(const std::string& driver) const {
        RunOptions o;
        o.env = env({"VAPI_DRIVER=" + driver});
        o.cwd = dir.path();
        return o;
    }
    TempDir dir;
};

TEST_F(SysexJack, DumaroCapturesALongDumpWithoutTheActiveSense) {
    SensePeer src("cap", env());
    Process dumaro(bin("dumaro"), {"live"}, program_options("jack:in1=cap:out"));
    ASSERT_NE(wait_for(dumaro, "** Please Initiate SYSEX Dump on the remote MIDI hardware\n", 10000), std::string::npos);
    ASSERT_TRUE(wait_for_connection("cap:out", "dumaro:in 1"));
    // An active sense before the dump and one after every 50 pieces (about 850 in all).
    src.command("sysex 128000 50");
    ASSERT_NE(wait_for(dumaro, "   Press either F (file write) or ESC (abort) to finish\n", 60000), std::string::npos)
        << dumaro.poll_output();
    dumaro.send("Fn\n");
    const auto r = dumaro.wait(20000);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find(">> SYSEX completed - Number of Bytes : 128000\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Exiting - File saved\n"), std::string::npos);
    EXPECT_EQ(r.err, "");
    const std::string saved = dir.read("live.SYX");
    EXPECT_EQ(saved.size(), 128000U);
    EXPECT_TRUE(saved == peer_sysex(128000));
}

// jack_midi_dump -a: one line per event, "  FRAME: HEX HEX ...".
struct Event {
    long frame;
    std::size_t size;
};
std::vector<Event> events_of(const std::string& dump) {
    std::vector<Event> events;
    std::istringstream lines(dump);
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        Event e{std::stol(line.substr(0, colon)), 0};
        std::istringstream bytes(line.substr(colon + 1));
        std::string byte;
        while (bytes >> byte) ++e.size;
        events.push_back(e);
    }
    return events;
}

TEST_F(SysexJack, TossinSendsALongDumpByteExactInSpacedPackets) {
    if (::access(kMidiDump, X_OK) != 0) GTEST_SKIP() << kMidiDump << " (Debian package jackd2) is not installed";
    const std::string dump = peer_sysex(128000);
    dir.write("big.SYX", dump);
    SensePeer dst("dst", env());
    RunOptions quiet;
    quiet.env = env();
    // To a file: a pipe nobody reads for the ten seconds of the send would fill and stall it.
    const std::string seen_file = dir.file("spacing.txt");
    Process monitor("/bin/sh", {"-c", std::string("exec ") + kMidiDump + " -a spacing >" + seen_file}, quiet);
    ASSERT_TRUE(wait_for_ports({"spacing:input"}));

    constexpr double kDelayMs = 10;
    {
        Process tossin(bin("tossin"), {"big", "10"}, program_options("jack:out1=dst_in:in"));
        ASSERT_TRUE(wait_for_ports({"tossin:out 1"}));
        // The second listener joins a moment after the start; it sees all but the first packets.
        ASSERT_EQ(jack_connect(probe_, "tossin:out 1", "spacing:input"), 0);
        const std::string got = dst.received(dump.size(), 60);
        EXPECT_EQ(got.size(), dump.size() * 3 - 1);
        EXPECT_TRUE(got == hex_of(dump)) << "the peer's bytes differ from the file";
        const auto r = tossin.wait(30000);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_NE(r.out.find("   >> MIDI SYSEX transmission completed: 128000 bytes transmitted.\n"),
                  std::string::npos);
        EXPECT_EQ(r.err, "");
    }
    monitor.poll_output(300);
    monitor.signal(SIGTERM);
    monitor.wait(5000);
    const auto seen = events_of(testing_support::read_file(seen_file));
    // Whole packets of 128 bytes (the last 127), one event each, spaced by the pause as
    // well as JACK's cycles of 256 frames can show it.
    ASSERT_GT(seen.size(), 900U);
    EXPECT_EQ(seen.back().size, 127U);
    double total_ms = 0;
    for (std::size_t i = 1; i < seen.size(); ++i) {
        if (i + 1 < seen.size()) {
            EXPECT_EQ(seen[i].size, 128U) << i;
        }
        const double gap_ms = static_cast<double>(seen[i].frame - seen[i - 1].frame) / kFramesPerMs;
        EXPECT_NEAR(gap_ms, kDelayMs, kPeriodFrames / kFramesPerMs + 1.0) << i;
        total_ms += gap_ms;
    }
    EXPECT_NEAR(total_ms / static_cast<double>(seen.size() - 1), kDelayMs, 0.25);
}

}  // namespace

// korval live on JACK: an RtMidi peer plays into korval's input, a second peer port
// listens on its output, and what arrives must be what the processor's rules make of it.
#include <gtest/gtest.h>
#include <signal.h>

#include <unistd.h>

#include <regex>
#include <string>

#include "jack_fixture.h"
#include "korval_live_cases.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

using jack_testing::JackServer;
using jack_testing::Peer;
using jack_testing::wait_for;
using testing_support::bin;
using testing_support::run_program;
using testing_support::Process;
using testing_support::RunOptions;
using testing_support::TempDir;

namespace {

class KorvalOnJack : public JackServer {
protected:
    // Starts korval with the given words, wired to the peers "src" and "dst", and waits
    // until it processes.
    std::unique_ptr<Process> start_korval(const std::vector<std::string>& words) {
        dir_.write("live.KVF", korval_live::kDefinition);
        RunOptions options = program_options("jack:in1=src:out,out1=dst_in:in", dir_.path());
        auto korval = std::make_unique<Process>(bin("korval"), words, options);
        EXPECT_NE(wait_for(*korval, "Starting MIDI data processing", 10000), std::string::npos) << korval->poll_output();
        EXPECT_TRUE(wait_for_connection("src:out", "korval:in 1"));
        EXPECT_TRUE(wait_for_connection("korval:out 1", "dst_in:in"));
        return korval;
    }
    void quit(Process& korval) const {
        korval.send("\x1b");
        const auto result = korval.wait(5000);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_NE(result.out.find("Finished Korvaling MIDI port data"), std::string::npos) << result.out;
        EXPECT_EQ(err_without_xruns(result.err), "");
    }
    TempDir dir_;
};

TEST_F(KorvalOnJack, RewritesLiveMessagesByItsDefinitionFile) {
    Peer src("src", env());
    Peer dst("dst", env());
    auto korval = start_korval({"live"});
    // The program's own client, its ports named as the user sees them.
    EXPECT_EQ(connections("korval:in 1"), std::vector<std::string>{"src:out"});
    EXPECT_EQ(connections("korval:out 1"), std::vector<std::string>{"dst_in:in"});
    const auto& cases = korval_live::kCases;
    for (const auto& c : cases) src.command(std::string("send ") + c.in);
    const std::string expected = korval_live::expected_output();
    const std::string got = dst.received((expected.size() + 1) / 3, 5);
    EXPECT_EQ(got, expected);
    if (got != expected) {
        // Say which message went wrong: compare message by message in order.
        std::size_t at = 0;
        for (const auto& c : cases) {
            const std::string out = c.out;
            if (out.empty()) continue;
            if (got.compare(at, out.size(), out) != 0) {
                ADD_FAILURE() << "first difference at " << c.in << " (" << c.why << ")";
                break;
            }
            at += out.size() + 1;
        }
    }
    quit(*korval);
}

// 128,000 bytes of SysEx pass through korval byte-exact, and clock bytes sent between
// its pieces pass with it, where they were sent.
TEST_F(KorvalOnJack, PassesALongSysexByteExactAlsoWithClockBetweenItsPieces) {
    for (const int clock_every : {0, 50}) {
        SCOPED_TRACE(clock_every);
        expect_whole_unless_xrun(
            [&] {
                Peer src("src", env());
                Peer dst("dst", env());
                auto korval = start_korval({"-3"});
                src.command("sysex 128000 " + std::to_string(clock_every));
                const std::string got = dst.received(jack_testing::peer_sysex_bytes(128000, clock_every), 30);
                quit(*korval);  // also: the driver lost nothing
                return got;
            },
            jack_testing::peer_sysex_hex(128000, clock_every));
    }
}

// jack_midi_latency_test plays into korval and listens to it; the two form a loop, which
// JACK closes with a cycle of its own, so an answer that leaves in the cycle its event
// arrived in is measured as one period (256 frames here), one a period later as two.
// Frames, not milliseconds: the placement is exact whatever the machine's load.
struct LatencyFrames {
    int lowest = 0;
    double average = 0;
};

LatencyFrames measure_latency(const std::vector<std::string>& env) {
    RunOptions options;
    options.env = env;
    options.timeout_ms = 60000;
    // The tool sometimes stops at once with "timed out" when its own estimate of time
    // steps back; another run is then fair.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const auto result = run_program("/usr/bin/jack_midi_latency_test", {"-s", "300", "korval:in 1", "korval:out 1"}, options);
        std::smatch lowest;
        std::smatch average;
        if (std::regex_search(result.out, lowest, std::regex(R"(Lowest latency: [0-9.]+ ms \((\d+) frames\))")) &&
            std::regex_search(result.out, average, std::regex(R"(Average latency: [0-9.]+ ms \(([0-9.]+) frames\))")))
            return {std::stoi(lowest[1]), std::stod(average[1])};
    }
    ADD_FAILURE() << "jack_midi_latency_test gave no figures in 5 runs";
    return {};
}

// The processing runs inside JACK's process cycle: in the tool's loop (korval's input and
// output both wired to it) every answer takes exactly the loop's own period, which JACK
// adds to a feedback edge, and nothing more; with the trace on it runs in the program's
// thread and answers later.
TEST_F(KorvalOnJack, InTheCycleTheLoopTakesOnlyItsOwnPeriod) {
    if (::access("/usr/bin/jack_midi_latency_test", X_OK) != 0)
        GTEST_SKIP() << "jack_midi_latency_test (Debian package jackd2) is missing";
    RunOptions options;
    options.env = env({"VAPI_DRIVER=jack"});
    options.cwd = dir_.path();
    Process korval(bin("korval"), {"-t"}, options);
    ASSERT_NE(wait_for(korval, "Starting MIDI data processing", 10000), std::string::npos) << korval.poll_output();
    const LatencyFrames got = measure_latency(env());
    EXPECT_EQ(got.lowest, 256);    // the server's period: korval adds no frame
    EXPECT_LT(got.average, 256.5);  // and none ever later
    quit(korval);
}

// The MIDI service gone is a failure of the run: exit code 1, for a script to see.
TEST_F(KorvalOnJack, EndsWithExitCodeOneWhenTheServerStops) {
    Peer src("src", env());
    Peer dst("dst", env());
    auto korval = start_korval({"-3"});
    const auto result = stop_server_under(*korval, SIGTERM);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.out.find("++ Fatal MIDI Input Error : -109\n"), std::string::npos) << result.out;
}

}  // namespace

// korval live on JACK: an RtMidi peer plays into korval's input, a second peer port
// listens on its output, and what arrives must be what the processor's rules make of it.
#include <gtest/gtest.h>
#include <signal.h>

#include <unistd.h>

#include <regex>
#include <string>

#include "jack_fixture.h"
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

const char* const kDefinition =
    "* live test\n"
    "CB:CHAN05->CHAN06\n"
    "SC:CHAN01\n"
    "SP:CHAN03->0->59\n"
    "TR:CHAN03->+12\n"
    "CR:B1 07 7F->B2 0A 40\n"
    "CR:B0 40 7F->FA 00 00\n"
    "VS:100\n"
    "VC:CHAN07\n"
    "FL:CHAN08->P\n";

class KorvalOnJack : public JackServer {
protected:
    // Starts korval with the given words, wired to the peers "src" and "dst", and waits
    // until it processes.
    std::unique_ptr<Process> start_korval(const std::vector<std::string>& words) {
        dir_.write("live.KVF", kDefinition);
        RunOptions options = program_options("jack:in1=src:out,out1=dst_in:in", dir_.path());
        auto korval = std::make_unique<Process>(bin("korval"), words, options);
        EXPECT_NE(wait_for(*korval, "Starting MIDI data processing", 10000), std::string::npos) << korval->poll_output();
        EXPECT_TRUE(wait_for_connection("src:out", "korval:in 1"));
        EXPECT_TRUE(wait_for_connection("korval:out 1", "dst_in:in"));
        return korval;
    }
    static void quit(Process& korval) {
        korval.send("\x1b");
        const auto result = korval.wait(5000);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_NE(result.out.find("Finished Korvaling MIDI port data"), std::string::npos) << result.out;
        EXPECT_EQ(result.err, "");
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
    struct Case {
        const char* in;
        const char* out;
        const char* why;
    } cases[] = {
        {"94 3c 50", "95 3c 50", "channel bump 5 -> 6, velocity kept off channel 7"},
        {"c4 05", "c5 05", "program change bumped"},
        {"e4 00 40", "e5 00 40", "pitch bend bumped"},
        {"a4 3c 20", "a5 3c 20", "poly aftertouch bumped"},
        {"90 30 40", "92 3c 40", "split to channel 3, then transposed +12 there"},
        {"90 48 40", "90 48 40", "above the split: stays on channel 1, not transposed"},
        {"90 30 00", "92 3c 00", "velocity-0 note-on follows its note"},
        {"80 30 40", "82 3c 40", "note-off follows its note"},
        {"96 3c 10", "96 3c 64", "velocity centred on 100 on channel 7"},
        {"86 3c 10", "86 3c 64", "note-off velocity centred too"},
        {"96 3c 00", "96 3c 00", "velocity 0 never raised"},
        {"b1 07 7f", "b2 0a 40", "controller remapped, with its channel"},
        {"b1 07 10", "b1 07 10", "other values of that controller pass"},
        {"b0 40 7f", "fa", "controller remapped to a system byte"},
        {"e7 00 40", "", "pitch bend of channel 8 filtered"},
        {"e6 00 40", "e6 00 40", "pitch bend of other channels passes"},
        {"d0 30", "d0 30", "channel aftertouch"},
        {"f8", "f8", "clock"},
        {"fe", "fe", "active sense"},
        {"fa", "fa", "start"},
        {"fc", "fc", "stop"},
        {"f0 43 10 4c 00 00 7e 00 f7", "f0 43 10 4c 00 00 7e 00 f7", "SysEx"},
    };
    std::string expected;
    for (const auto& c : cases) {
        src.command(std::string("send ") + c.in);
        if (*c.out != '\0') expected += (expected.empty() ? "" : " ") + std::string(c.out);
    }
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

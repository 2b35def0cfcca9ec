// JACK's real-time path: korval's processing and pellix's thru run inside the process
// cycle, so an answer leaves in the frame its event came in, whatever the program's own
// thread is doing; a loss while that thread is held reaches the program.
//
// The chain tool (bench/jack_chain) is two JACK clients in one process, a sender and a
// receiver, with the program wired between them: no feedback loop, so the delay it
// measures is the program's own (0 frames for the direct wire).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "jack_fixture.h"
#include "support/pty_process.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

using jack_testing::JackServer;
using jack_testing::Peer;
using jack_testing::wait_for;
using testing_support::bin;
using testing_support::Process;
using testing_support::PtyProcess;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;

namespace {

const std::string kChain = std::string(VAPI_BIN_DIR) + "/../bench/jack_chain";

struct ChainResult {
    long sent = -1, received = -1, lost = -1, max_delay = -1, xruns = -1;
    std::string text;
};

ChainResult parse_chain(const std::string& text) {
    ChainResult r;
    r.text = text;
    std::smatch m;
    if (std::regex_search(text, m, std::regex(R"(sent (\d+) received (\d+) lost (\d+) .* max (-?\d+) frames .* xruns (\d+))"))) {
        r.sent = std::stol(m[1]);
        r.received = std::stol(m[2]);
        r.lost = std::stol(m[3]);
        r.max_delay = std::stol(m[4]);
        r.xruns = std::stol(m[5]);
    }
    return r;
}

// What a terminal shows, without the progress line's rewrites.
std::string plain(const std::string& screen) {
    std::string text = std::regex_replace(screen, std::regex("\r[^\r\n]*\x1b\\[K"), "");
    return std::regex_replace(text, std::regex("\r\n"), "\n");
}

class RealTimePath : public JackServer {
protected:
    [[nodiscard]] ChainResult chain(const std::string& in, const std::string& out, int notes, int per_cycle) const {
        RunOptions options;
        options.env = env();
        options.timeout_ms = 120000;
        return parse_chain(testing_support::run_program(kChain, {std::to_string(notes), std::to_string(per_cycle), in, out},
                                                        options).out);
    }
    // Runs the chain through the program's ports until one run is free of xruns (a cycle
    // JACK itself missed may delay or drop a note in any client), at most three times.
    void expect_same_frame_every_note(const std::string& in, const std::string& out) {
        for (int attempt = 1; attempt <= 3; ++attempt) {
            const ChainResult r = chain(in, out, 2000, 4);
            ASSERT_EQ(r.sent, 2000) << r.text;
            if (r.xruns > 0 && attempt < 3) continue;
            EXPECT_EQ(r.received, 2000) << r.text;
            EXPECT_EQ(r.lost, 0) << r.text;
            EXPECT_EQ(r.max_delay, 0) << r.text;  // every note in the frame it was sent
            return;
        }
    }
    TempDir dir;
};

TEST_F(RealTimePath, KorvalAndPellixAnswerInTheFrameTheEventCameIn) {
    if (::access(kChain.c_str(), X_OK) != 0) GTEST_SKIP() << kChain << " was not built";
    dir.write("every.KVF", testing_support::read_file(testing_support::source_path("bench/every_transform.KVF")));
    {
        Process korval(bin("korval"), {"every", "-t"}, program_options("jack", dir.path()));
        ASSERT_NE(wait_for(korval, "Starting MIDI data processing", 10000), std::string::npos) << korval.poll_output();
        expect_same_frame_every_note("korval:in 1", "korval:out 1");
        korval.send("q");
        EXPECT_EQ(korval.wait(5000).exit_code, 0);
    }
    {
        Process pellix(bin("pellix"), {"-r"}, program_options("jack", dir.path()));
        ASSERT_NE(wait_for(pellix, "Starting PELLIX monitor", 10000), std::string::npos) << pellix.poll_output();
        expect_same_frame_every_note("pellix:in 1", "pellix:out 1");
        pellix.send("q");
        EXPECT_EQ(pellix.wait(5000).exit_code, 0);
    }
}

// Clients that come and go (jack_lsp, a peer started and stopped) change the graph while
// notes pass through korval: that is no loss, so korval says none, unless jackd itself
// saw korval late in a cycle (an xrun that hit it); and every note arrives.
TEST_F(RealTimePath, KorvalSaysNoLossWhileClientsComeAndGo) {
    if (::access(kChain.c_str(), X_OK) != 0) GTEST_SKIP() << kChain << " was not built";
    Process korval(bin("korval"), {"-t"}, program_options("jack", dir.path()));
    ASSERT_NE(wait_for(korval, "Starting MIDI data processing", 10000), std::string::npos) << korval.poll_output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // its first cycles are behind it
    const std::size_t log_before = server_log_size();
    RunOptions options;
    options.env = env();
    options.timeout_ms = 120000;
    Process chain(kChain, {"4000", "4", "korval:in 1", "korval:out 1"}, options);
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 4; ++i) testing_support::run_program("/usr/bin/jack_lsp", {"-c"}, options);
        Peer comer("comer", env());
    }
    const ChainResult r = parse_chain(chain.wait(120000).out);
    korval.send("q");
    const RunResult done = korval.wait(5000);
    EXPECT_EQ(done.exit_code, 0);
    if (server_saw_late("korval", log_before)) GTEST_SKIP() << "jackd saw korval late in a cycle: a loss of its own";
    EXPECT_EQ(done.err, "");
    EXPECT_EQ(done.out.find("Overrun"), std::string::npos) << done.out;
    if (r.xruns == 0) {
        EXPECT_EQ(r.received, r.sent) << r.text;
    }
}

// dumaro's thread held (its terminal stopped with XOFF) while a dump arrives: the receive
// ring fills, and the dump with its hole is never offered for saving.
TEST_F(RealTimePath, DumaroHeldWhileADumpArrivesSaysSoAndKeepsTheOldFile) {
    dir.write("held.SYX", "old dump, kept");
    Peer src("src", env());
    PtyProcess dumaro(bin("dumaro"), {"held"}, program_options("jack:in1=src:out", dir.path()));
    dumaro.wait_for("** Please Initiate SYSEX Dump on the remote MIDI hardware");
    ASSERT_TRUE(wait_for_connection("src:out", "dumaro:in 1"));
    dumaro.type("\x13");  // XOFF: the terminal takes nothing more; dumaro's next line waits
    src.command("sysex 128000");
    std::this_thread::sleep_for(std::chrono::seconds(5));
    dumaro.type("\x11");  // XON
    const RunResult r = dumaro.wait(20000);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    // The terminal shows the driver's line (stderr) too, between the program's.
    const std::string out = plain(r.out);
    EXPECT_TRUE(std::regex_search(out, std::regex(">> SYSEX started... \n"
                                                  "vapi: [0-9]+ received bytes were lost on MIDI input 1: .*\n"
                                                  "v1_get Error -> -108\nSYSEX Get aborted - no data retained\n$")))
        << out;
    EXPECT_EQ(out.find("Press either F"), std::string::npos);
    EXPECT_EQ(dir.read("held.SYX"), "old dump, kept");
}

// pellix's thread held (its standard output a pipe that nobody reads) during a flood:
// the thru passes every note on in its own frame all the same, and once pellix can go on
// it says what its display lost.
TEST_F(RealTimePath, PellixHeldPassesEveryByteOnAndThenSaysWhatItsDisplayLost) {
    if (::access(kChain.c_str(), X_OK) != 0) GTEST_SKIP() << kChain << " was not built";
    for (int attempt = 1; attempt <= 3; ++attempt) {
        Process pellix(bin("pellix"), {"flood.log"}, program_options("jack", dir.path()));
        ASSERT_NE(wait_for(pellix, "Starting PELLIX monitor", 10000), std::string::npos) << pellix.poll_output();
        // Nothing reads pellix's screen while the chain runs: its pipe fills, then its ring.
        const ChainResult r = chain("pellix:in 1", "pellix:out 1", 8000, 16);
        ASSERT_EQ(r.sent, 8000) << r.text;
        if (r.xruns > 0 && attempt < 3) continue;
        EXPECT_EQ(r.received, 8000) << r.text;
        EXPECT_EQ(r.lost, 0) << r.text;
        EXPECT_EQ(r.max_delay, 0) << r.text;
        EXPECT_NE(wait_for(pellix, "++ MIDI Input Overrun -> -108\n", 20000), std::string::npos);
        pellix.send("q");
        const RunResult done = pellix.wait(20000);
        EXPECT_EQ(done.exit_code, 0);  // a live show goes on: the loss is said, not fatal
        EXPECT_NE(dir.read("flood.log").find("++ MIDI Input Overrun -> -108\n"), std::string::npos);
        return;
    }
}

// A quit while a flood runs through korval's processing in the cycle: the processing
// comes back to the program's thread, the closing text follows, the terminal is restored.
TEST_F(RealTimePath, KorvalQuitsDuringAFloodInTheCycle) {
    if (::access(kChain.c_str(), X_OK) != 0) GTEST_SKIP() << kChain << " was not built";
    for (const int quit : {0, SIGTERM}) {
        SCOPED_TRACE(quit == 0 ? "ESC" : "SIGTERM");
        PtyProcess korval(bin("korval"), {"-3"}, program_options("jack", dir.path()));
        korval.wait_for("Starting MIDI data processing");
        ASSERT_TRUE(korval.wait_until_raw());
        RunOptions options;
        options.env = env();
        Process flood(kChain, {"200000", "16", "korval:in 1", "korval:out 1"}, options);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const auto start = std::chrono::steady_clock::now();
        if (quit == 0) korval.type("\x1b");
        else korval.signal(quit);
        const RunResult r = korval.wait(5000);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_NE(r.out.find("Finished Korvaling MIDI port data"), std::string::npos) << r.out;
        EXPECT_TRUE(testing_support::same_settings(korval.settings(), korval.original()));
        flood.signal(SIGTERM);
        flood.wait(5000);
    }
}

// Notes sent on in the cycle and left sounding at the quit are ended by the program's
// thread once the processing has come back to it.
TEST_F(RealTimePath, KorvalEndsTheNotesItLeftSoundingInTheCycle) {
    Peer src("src", env());
    Peer dst("dst", env());
    dir.write("bump.KVF", "CB:CHAN01->CHAN03\n");
    Process korval(bin("korval"), {"bump", "-t"}, program_options("jack:in1=src:out,out1=dst_in:in", dir.path()));
    ASSERT_NE(wait_for(korval, "Starting MIDI data processing", 10000), std::string::npos) << korval.poll_output();
    ASSERT_TRUE(wait_for_connection("src:out", "korval:in 1"));
    ASSERT_TRUE(wait_for_connection("korval:out 1", "dst_in:in"));
    const std::string held[] = {"90 3c 40", "91 40 50", "90 3e 40", "80 3e 00"};  // the last one ends
    const std::string sent = src.send_each(held);
    ASSERT_EQ(dst.received(12, 5), "92 3c 40 91 40 50 92 3e 40 82 3e 00") << sent;
    korval.send("\x1b");
    const RunResult r = korval.wait(5000);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(dst.received(18, 5), "92 3c 40 91 40 50 92 3e 40 82 3e 00 81 40 40 82 3c 40");
}

}  // namespace

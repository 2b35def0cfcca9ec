// maxevent= and maxevents= on one JACK server, seen by JACK's own jack_midi_dump: what
// a program sends, from its own thread and from inside the process cycle (korval), goes
// out in events of at most N bytes and at most M a cycle, every byte in order.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <map>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "jack/jack_fixture.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

using jack_testing::Peer;
using jack_testing::wait_for;
using testing_support::bin;
using testing_support::Process;
using testing_support::RunOptions;

namespace {

constexpr const char* kMidiDump = "/usr/bin/jack_midi_dump";
constexpr long kPeriodFrames = 256;  // the fixture's server

class LinkKeys : public jack_testing::JackServer {
protected:
    void SetUp() override {
        JackServer::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (::access(kMidiDump, X_OK) != 0) GTEST_SKIP() << kMidiDump << " (Debian package jackd2) is missing";
        RunOptions options;
        options.env = env();
        dump_ = std::make_unique<Process>("/usr/bin/stdbuf", std::vector<std::string>{"-oL", kMidiDump, "-a", "dump"},
                                          options);
        ASSERT_TRUE(wait_for_ports({"dump:input"}));
    }
    // What jack_midi_dump saw, once it has had time for the last cycles.
    std::vector<jack_testing::DumpedEvent> dumped() {
        dump_->poll_output(500);
        dump_->signal(SIGTERM);
        return jack_testing::parse_midi_dump(dump_->wait(5000).out);
    }
    std::unique_ptr<Process> dump_;
};

// Every event at most max_size bytes, at most max_count in one cycle; returns the bytes
// joined in order.
std::string check_events(const std::vector<jack_testing::DumpedEvent>& events, std::size_t max_size,
                         std::size_t max_count) {
    std::map<long, std::size_t> per_cycle;
    std::string joined;
    for (const auto& event : events) {
        EXPECT_LE(event.size(), max_size) << event.hex;
        ++per_cycle[event.frame / kPeriodFrames];
        joined += (joined.empty() ? "" : " ") + event.hex;
    }
    std::size_t most = 0;
    for (const auto& [cycle, count] : per_cycle) most = std::max(most, count);
    EXPECT_LE(most, max_count);
    EXPECT_EQ(most, max_count) << "the limit was never reached: the test shows nothing";
    return joined;
}

// From the program's thread: 1,000 bytes of SysEx between notes, handed over at once.
TEST_F(LinkKeys, TheProgramsOutputLeavesInSmallEventsAFewACycleInOrder) {
    std::vector<std::string> words{"send", "90", "3c", "40", "f0"};
    std::string sent = "90 3c 40 f0";
    for (int i = 0; i < 998; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", i % 128);
        words.emplace_back(hex);
        sent += std::string(" ") + hex;
    }
    for (const char* tail : {"f7", "80", "3c", "00"}) {
        words.emplace_back(tail);
        sent += std::string(" ") + tail;
    }
    const auto result =
        testing_support::run_program(bin("vapi_thru"), words, program_options("jack:out1=dump:input,maxevent=4,maxevents=3"));
    EXPECT_NE(result.out.find("sent, 0 refused"), std::string::npos) << result.out << result.err;
    EXPECT_EQ(err_without_xruns(result.err), "");
    EXPECT_EQ(check_events(dumped(), 4, 3), sent);
}

// From inside the cycle: korval's answer to a 300-byte SysEx and the notes behind it.
TEST_F(LinkKeys, KorvalsOutputInTheCycleIsCarriedToLaterCyclesInOrder) {
    Peer src("src", env());
    Process korval(bin("korval"), {"-t"}, program_options("jack:in1=src:out,out1=dump:input,maxevent=3,maxevents=5"));
    ASSERT_NE(wait_for(korval, "Starting MIDI data processing", 10000), std::string::npos) << korval.poll_output();
    ASSERT_TRUE(wait_for_connection("src:out", "korval:in 1"));
    src.command("sysex 300");
    const std::string messages[] = {"90 3c 40", "80 3c 00"};
    const std::string notes = src.send_each(messages);
    src.received(0, 0.5);  // the peer has sent it all
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // and korval has it: the rest waits in its carry
    korval.send("\x1b");
    const auto result = korval.wait(5000);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(err_without_xruns(result.err), "");
    EXPECT_EQ(check_events(dumped(), 3, 5), jack_testing::peer_sysex_hex(300) + " " + notes);
}

}  // namespace

// dumaro and tossin on JACK when the server dies under them, at each stage: the run ends
// at once, says why, and keeps the files as they were.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "jack/jack_fixture.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "sysex_support.h"

using jack_testing::Peer;
using jack_testing::wait_for;
using testing_support::bin;
using testing_support::Process;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;

namespace {

const bool kPipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
const std::string kOld = "old dump, kept";

// The parameter is the signal the server gets: SIGTERM (it shuts down) or SIGKILL.
class SysexServerKilled : public jack_testing::JackServer, public ::testing::WithParamInterface<int> {
protected:
    [[nodiscard]] RunOptions in_dir(const std::string& driver) const { return program_options(driver, dir.path()); }
    TempDir dir;
};

TEST_P(SysexServerKilled, DumaroWaitingOrReceivingKeepsTheOldDump) {
    for (const bool receiving : {false, true}) {
        SCOPED_TRACE(receiving ? "receiving" : "waiting");
        if (receiving) {  // a new server for the second run
            TearDown();
            SetUp();
        }
        dir.write("d.SYX", kOld);
        Peer src("src", env());
        Process dumaro(bin("dumaro"), {"d"}, in_dir("jack:in1=src:out"));
        ASSERT_NE(wait_for(dumaro, "Please Initiate SYSEX Dump", 10000), std::string::npos) << dumaro.poll_output();
        ASSERT_TRUE(wait_for_connection("src:out", "dumaro:in 1"));
        if (receiving) {
            src.command("send f0 43 10 01 02 03");
            ASSERT_NE(wait_for(dumaro, ">> SYSEX started", 5000), std::string::npos) << dumaro.poll_output();
        }
        const RunResult r = stop_server_under(dumaro, GetParam());
        EXPECT_EQ(r.exit_code, 1);  // the MIDI service gone: no dump
        const std::string end = receiving ? "v1_get Error -> -109\nSYSEX Get aborted - no data retained\n"
                                          : "v1_get Error -> -109\n";
        ASSERT_GE(r.out.size(), end.size());
        EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end) << r.out;
        EXPECT_EQ(dir.read("d.SYX"), kOld);
    }
}

TEST_P(SysexServerKilled, TossinSendingStopsWithATransmissionError) {
    dir.write("d.SYX", sysex_test::dump_of(128000));  // some ten seconds of packets
    Peer dst("dst", env());
    Process tossin(bin("tossin"), {"d"}, in_dir("jack:out1=dst_in:in"));
    ASSERT_NE(wait_for(tossin, "Transfer initiated", 10000), std::string::npos) << tossin.poll_output();
    ASSERT_TRUE(wait_for_connection("tossin:out 1", "dst_in:in"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const RunResult r = stop_server_under(tossin, GetParam());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("    +++ Vapi MIDI transmission error -> -109\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("transmission completed"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, SysexServerKilled, ::testing::Values(SIGTERM, SIGKILL),
                         [](const auto& info) { return info.param == SIGKILL ? "Kill" : "Term"; });

}  // namespace

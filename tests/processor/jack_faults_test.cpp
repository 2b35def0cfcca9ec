// korval on JACK when the server is killed under it (a stop is in tests/jack): the run
// ends at once and says why.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "jack/jack_fixture.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

using jack_testing::Peer;
using jack_testing::wait_for;
using testing_support::bin;
using testing_support::Process;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;

namespace {

class KorvalServerKilled : public jack_testing::JackServer {};

TEST_F(KorvalServerKilled, EndsWithinASecondWithItsClosingTexts) {
    Peer src("src", env());
    Peer dst("dst", env());
    TempDir dir;
    RunOptions options = program_options("jack:in1=src:out,out1=dst_in:in", dir.path());
    Process korval(bin("korval"), {"-3"}, options);
    ASSERT_NE(wait_for(korval, "Starting MIDI data processing", 10000), std::string::npos) << korval.poll_output();
    ASSERT_TRUE(wait_for_connection("src:out", "korval:in 1"));
    src.command("send 90 3c 40");
    ASSERT_EQ(dst.received(3, 5).substr(0, 5), "90 3c");  // -3 changes the velocity

    const RunResult r = stop_server_under(korval, SIGKILL);
    EXPECT_EQ(r.exit_code, 1);  // the MIDI service gone: the run failed
    EXPECT_NE(r.out.find("++ Fatal MIDI Input Error : -109\n"), std::string::npos) << r.out;
    // The note still sounding is not released into a server that is gone.
    EXPECT_EQ(r.out.find("MIDI Output Error"), std::string::npos) << r.out;
}

}  // namespace

// pellix on JACK when the server dies under it: the run ends at once, says why, and the
// log is complete.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "jack/jack_fixture.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

using jack_testing::JackServer;
using jack_testing::Peer;
using jack_testing::wait_for;
using testing_support::bin;
using testing_support::Process;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;

namespace {

const std::string kStarting = "------------ Starting PELLIX monitor.... Enter 'Q'or ESC to quit -----------\n";
const std::string kTrailer = "\n\n----------------------- Finished Monitoring MIDI port -----------------------\n";
const std::string kNote = "\n(90 : 144) Note On, Chan # 1 -> (3c : 60) = Note # / (40 : 64) = Velocity ";

// The parameter is the signal the server gets: SIGTERM (it shuts down) or SIGKILL.
class PellixServerKilled : public JackServer, public ::testing::WithParamInterface<int> {};

TEST_P(PellixServerKilled, EndsWithinASecondWithTheLogComplete) {
    Peer src("src", env());
    TempDir dir;
    RunOptions options = program_options("jack:in1=src:out", dir.path());
    Process pellix(bin("pellix"), {"live.log"}, options);
    ASSERT_NE(wait_for(pellix, kStarting, 10000), std::string::npos) << pellix.poll_output();
    ASSERT_TRUE(wait_for_connection("src:out", "pellix:in 1"));
    src.command("send 90 3c 40");
    ASSERT_NE(wait_for(pellix, kNote, 5000), std::string::npos) << pellix.poll_output();

    const RunResult r = stop_server_under(pellix, GetParam());
    EXPECT_EQ(r.exit_code, 1);  // the MIDI service gone: the run failed
    EXPECT_NE(r.out.find(kNote + "++ Fatal MIDI Input Error : -109\n"
                                 ">> See PELLIX file 'live.log' for results of this session\n"),
              std::string::npos)
        << r.out;
    const std::string log = dir.read("live.log");
    ASSERT_GE(log.size(), kNote.size() + kTrailer.size());
    EXPECT_EQ(log.substr(log.size() - kNote.size() - kTrailer.size()), kNote + kTrailer);
}

INSTANTIATE_TEST_SUITE_P(Signals, PellixServerKilled, ::testing::Values(SIGTERM, SIGKILL),
                         [](const auto& info) { return info.param == SIGKILL ? "Kill" : "Term"; });

}  // namespace

// pellix live on JACK: an RtMidi peer plays into its input, another listens to its
// output. The display must match what the same bytes give from a file, and the
// listener must get every byte.
#include <gtest/gtest.h>

#include <string>

#include "jack/jack_fixture.h"
#include "jack/pellix_live_cases.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

using jack_testing::JackServer;
using jack_testing::Peer;
using jack_testing::wait_for;
using testing_support::bin;
using testing_support::Process;
using testing_support::RunOptions;
using testing_support::TempDir;

namespace {

class PellixJack : public JackServer {};

TEST_F(PellixJack, ShowsALiveStreamDecodedAndPassesItOnByteExact) {
    Peer src("src", env());
    Peer dst("dst", env());
    TempDir dir;
    RunOptions options = program_options("jack:in1=src:out,out1=dst_in:in", dir.path());
    Process pellix(bin("pellix"), {"live.log"}, options);
    ASSERT_NE(wait_for(pellix, pellix_live::kStarting, 10000), std::string::npos);
    ASSERT_TRUE(wait_for_connection("src:out", "pellix:in 1"));
    ASSERT_TRUE(wait_for_connection("pellix:out 1", "dst_in:in"));

    const std::string sent = pellix_live::play(src);

    EXPECT_EQ(dst.received((sent.size() + 1) / 3, 10), sent);
    ASSERT_NE(wait_for(pellix, "Program # / ", 10000), std::string::npos);
    pellix.send("q");
    // The same bytes from a file give the same display, and the log holds it.
    auto live = pellix.wait(10000);
    live.err = err_without_xruns(live.err);
    const std::string shown = pellix_live::expect_shown_as_from_a_file_and_logged(live, sent, dir);
    EXPECT_NE(shown.find("\n(f8 : 248) Midi Clock \n(e0 : 224) Pitch Bend"), std::string::npos);
    EXPECT_NE(shown.find("\n     0: f0  0  1  2  3"), std::string::npos);
    EXPECT_NE(shown.find("\n   280: 17 18 19 1a 1b 1c 1d 1e 1f 20 21 22 23 24 25 26 27 28 29 f7 "
                         "\n**** SYSEX Finished ***** 299 bytes\n"),
              std::string::npos);
}

}  // namespace

// pellix live on JACK: an RtMidi peer plays into its input, another listens to its
// output. The display must match what the same bytes give from a file, and the
// listener must get every byte.
#include <gtest/gtest.h>

#include <string>

#include "jack/jack_fixture.h"
#include "jack/pellix_live_cases.h"

using jack_testing::JackServer;

namespace {

class PellixJack : public pellix_live::Fixture<JackServer> {};

TEST_F(PellixJack, ShowsALiveStreamDecodedAndPassesItOnByteExact) {
    std::string shown;
    ASSERT_NO_FATAL_FAILURE(expect_live_stream_shown_and_passed_on(
        env(), "jack", shown, [this](const std::string& err) { return err_without_xruns(err); }));
    EXPECT_NE(shown.find("\n(f8 : 248) Midi Clock \n(e0 : 224) Pitch Bend"), std::string::npos);
    EXPECT_NE(shown.find("\n     0: f0  0  1  2  3"), std::string::npos);
    EXPECT_NE(shown.find("\n   280: 17 18 19 1a 1b 1c 1d 1e 1f 20 21 22 23 24 25 26 27 28 29 f7 "
                         "\n**** SYSEX Finished ***** 299 bytes\n"),
              std::string::npos);
}

}  // namespace

// The ALSA sequencer back end where there is no sequencer (no sound kernel): no driver.
// The live tests are in the other files here (alsa_live_tests).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "support/run_program.h"

using testing_support::bin;
using testing_support::RunOptions;
using testing_support::run_program;

namespace {

bool have_sequencer() { return ::access("/dev/snd/seq", R_OK | W_OK) == 0; }

TEST(AlsaDriver, WithoutTheSequencerThereIsNoDriver) {
    if (have_sequencer()) GTEST_SKIP() << "this machine has an ALSA sequencer";
    struct Case {
        std::string driver;
        std::string err;  // regular expression
    } cases[] = {
        {"VAPI_DRIVER=alsa", "vapi: the ALSA sequencer cannot be opened: .+\n"},
        {"VAPI_DRIVER=alsa:in1=x,name=y", "vapi: the ALSA sequencer cannot be opened: .+\n"},
        // auto looks for ALSA, then JACK (none here either), and says what it tried.
        {"VAPI_DRIVER=auto",
         "vapi: no MIDI driver found: the ALSA sequencer cannot be opened: .+; no JACK server can be reached "
         "\\(status 0x[0-9a-f]+\\)\\.\nvapi: 'vapi ports' lists the MIDI ports there are, and 'man 7 vapi' .+\n"},
    };
    for (const auto& c : cases) {
        RunOptions options;
        options.env = {c.driver, "JACK_DEFAULT_SERVER=no-such-server"};
        const auto result = run_program(bin("vapi_thru"), {}, options);
        EXPECT_EQ(result.out, "no driver\n") << c.driver;
        EXPECT_EQ(result.exit_code, 1) << c.driver;
        EXPECT_TRUE(std::regex_match(result.err, std::regex(c.err))) << c.driver << ": " << result.err;
    }
}

TEST(AlsaDriver, KorvalAskedForItWithoutTheSequencerFindsNoDriver) {
    if (have_sequencer()) GTEST_SKIP() << "this machine has an ALSA sequencer";
    RunOptions options;
    options.env = {"VAPI_DRIVER=alsa"};
    const auto result = run_program(bin("korval"), {"-3"}, options);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.out.find("Error: no Vapi driver found\n"
                              "Please run the appropriate .COM file for your interface, then restart\n"),
              std::string::npos)
        << result.out;
}

}  // namespace

// The suite across the ALSA sequencer's network engines (aseqnet, qmidinet), wired as a
// user wires two machines: a keyboard (the test's own sequencer client) and tossin on
// the near side, korval (every transform), pellix and dumaro on the far side.
#include <gtest/gtest.h>

#include <string>

#include "alsa_links.h"
#include "every_transform_cases.h"
#include "far_side_checks.h"
#include "jack/midi_peer.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

using alsa_testing::Recorder;
using jack_testing::wait_for;
using testing_support::bin;
using testing_support::Process;
using testing_support::TempDir;

namespace {

class AcrossAlsa : public alsa_links::AlsaLink, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        AlsaLink::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (const std::string why = unavailable(GetParam()); !why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(start(GetParam()));
    }
    // korval with every transform on the far side, from the link to `out1`.
    std::unique_ptr<Process> start_korval(const std::string& out1) {
        auto korval = std::make_unique<Process>(bin("korval"), std::vector<std::string>{every_transform::kDefinition},
                                                program_options("alsa:in1=" + link_.far + ",out1=" + out1, VAPI_SOURCE_DIR));
        EXPECT_NE(wait_for(*korval, "Starting MIDI data processing", 20000), std::string::npos) << korval->poll_output();
        EXPECT_TRUE(wait_for_connection(link_.far, "korval:in 1"));
        return korval;
    }
    static void quit_korval(Process& korval) {
        korval.send("\x1b");
        const auto result = korval.wait(10000);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_NE(result.out.find("Finished Korvaling MIDI port data"), std::string::npos) << result.out;
        EXPECT_EQ(result.err, "");
    }
    // tossin on the near side sends NAME.SYX from dir_ into the link; what it said.
    testing_support::RunResult tossin_across(const std::string& name) const {
        Process tossin(bin("tossin"), {name}, program_options("alsa:out1=" + link_.near, dir_.path()));
        return tossin.wait(120000);
    }
    TempDir dir_;
};

TEST_P(AcrossAlsa, KorvalOnTheFarSideAppliesEveryTransformAndPellixShowsWhatCrossed) {
    Recorder keys("kbd");
    ASSERT_TRUE(keys.send_to(link_.near));
    Recorder synth("synth");
    auto korval = start_korval(synth.in_address());
    Process pellix(bin("pellix"), {"live.log"}, program_options("alsa:in1=" + link_.far, dir_.path()));
    ASSERT_NE(wait_for(pellix, pellix_live::kStarting, 20000), std::string::npos) << pellix.poll_output();
    ASSERT_TRUE(wait_for_connection(link_.far, "pellix:in 1"));

    keys.send(every_transform::sent());
    const std::string got = synth.received(every_transform::expected_bytes(), 20000);
    EXPECT_EQ(every_transform::first_difference(got), "") << got;
    quit_korval(*korval);
    pellix.poll_output(500);
    pellix.send("q");
    far_side::expect_pellix_showed_what_crossed(pellix.wait(10000), dir_);
}

// A 20,000-byte SysEx from tossin crosses to korval and leaves it exact.
TEST_P(AcrossAlsa, KorvalPassesASysexFromTheNearSideExact) {
    const std::string dump = far_side::dump_of(20000);
    dir_.write("d20k.SYX", dump);
    Recorder synth("synth");
    auto korval = start_korval(synth.in_address());
    const auto sent = tossin_across("d20k");
    EXPECT_EQ(sent.exit_code, 0) << sent.out << sent.err;
    EXPECT_NE(sent.out.find(" 20000 bytes transmitted.\n"), std::string::npos) << sent.out;
    EXPECT_EQ(sent.err, "");
    EXPECT_EQ(far_side::hex_difference(synth.received(dump.size(), 30000), dump), "");
    quit_korval(*korval);
}

// dumaro on the far side saves the dump tossin sends from the near side, byte-exact.
TEST_P(AcrossAlsa, DumaroOnTheFarSideSavesTossinsDumpByteExact) {
    const std::string dump = far_side::dump_of(20000);
    dir_.write("d20k.SYX", dump);
    TempDir far_dir;
    Process dumaro(bin("dumaro"), {"got"}, program_options("alsa:in1=" + link_.far, far_dir.path()));
    ASSERT_NE(wait_for(dumaro, "** Please Initiate SYSEX Dump on the remote MIDI hardware\n", 20000), std::string::npos)
        << dumaro.poll_output();
    ASSERT_TRUE(wait_for_connection(link_.far, "dumaro:in 1"));
    const auto sent = tossin_across("d20k");
    EXPECT_EQ(sent.exit_code, 0) << sent.out << sent.err;
    EXPECT_EQ(sent.err, "");
    ASSERT_NE(wait_for(dumaro, "   Press either F (file write) or ESC (abort) to finish\n", 30000), std::string::npos)
        << dumaro.poll_output();
    dumaro.send("Fn\n");
    const auto saved = dumaro.wait(20000);
    EXPECT_EQ(saved.exit_code, 0);
    EXPECT_NE(saved.out.find(">> SYSEX completed - Number of Bytes : 20000\n"), std::string::npos) << saved.out;
    EXPECT_EQ(saved.err, "");
    EXPECT_TRUE(far_dir.read("got.SYX") == dump) << far_dir.read("got.SYX").size() << " bytes saved";
}

INSTANTIATE_TEST_SUITE_P(Engines, AcrossAlsa, ::testing::Values("aseqnet", "qmidinet"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace

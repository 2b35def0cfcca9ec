// The suite across netjack2, wired as a user wires two machines: a keyboard peer and
// tossin on the near side, korval (every transform), pellix and dumaro on the far side.
// What crosses towards the link goes with maxevent=4,maxevents=32 (netjack2 carries
// events of at most 4 bytes and fails on more than about 50 a cycle).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "jack/midi_peer.h"
#include "netjack_rig.h"
#include "every_transform_cases.h"
#include "far_side_checks.h"
#include "jack/pellix_live_cases.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

using jack_testing::Peer;
using jack_testing::wait_for;
using netjack_testing::kFarCapture;
using netjack_testing::kFarPlayback;
using netjack_testing::kFromFar;
using netjack_testing::kLinkKeys;
using netjack_testing::kToFar;
using testing_support::bin;
using testing_support::Process;
using testing_support::RunOptions;
using testing_support::TempDir;

namespace {

class AcrossNetjack : public netjack_testing::NetjackRig {
protected:
    // korval with every transform on the far side, from the link to `out1`.
    std::unique_ptr<Process> start_korval(const std::string& out1, const std::string& keys = "") {
        const std::string driver = "jack:in1=" + kFarCapture + ",out1=" + out1 + (keys.empty() ? "" : "," + keys);
        auto korval = std::make_unique<Process>(bin("korval"), std::vector<std::string>{every_transform::kDefinition},
                                                far_program(driver, VAPI_SOURCE_DIR));
        EXPECT_NE(wait_for(*korval, "Starting MIDI data processing", 10000), std::string::npos) << korval->poll_output();
        EXPECT_TRUE(wait_for_connection(far_server_, kFarCapture, "korval:in 1"));
        EXPECT_TRUE(wait_for_connection(far_server_, "korval:out 1", out1));
        return korval;
    }
    static void quit_korval(Process& korval) {
        korval.send("\x1b");
        const auto result = korval.wait(5000);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_NE(result.out.find("Finished Korvaling MIDI port data"), std::string::npos) << result.out;
        EXPECT_EQ(result.err, "");
    }
    // tossin on the near side sends NAME.SYX from dir across the link; what it said.
    testing_support::RunResult tossin_across(const std::string& name) const {
        Process tossin(bin("tossin"), {name}, near_program("jack:out1=" + kToFar + "," + kLinkKeys, dir_.path()));
        return tossin.wait(120000);
    }
    TempDir dir_;
};

// Notes and every other kind of message a keyboard sends cross the link and korval
// applies every rule to them; pellix on the far side shows what crossed as it shows
// the same bytes read from a file.
TEST_F(AcrossNetjack, KorvalOnTheFarSideAppliesEveryTransformAndPellixShowsWhatCrossed) {
    Peer kbd("kbd", near_env());
    ASSERT_TRUE(connect(near_server_, "kbd:out", kToFar));
    Peer synth("synth", far_env());
    auto korval = start_korval("synth_in:in");
    Process pellix(bin("pellix"), {"live.log"}, far_program("jack:in1=" + kFarCapture, dir_.path()));
    ASSERT_NE(wait_for(pellix, pellix_live::kStarting, 10000), std::string::npos) << pellix.poll_output();
    ASSERT_TRUE(wait_for_connection(far_server_, kFarCapture, "pellix:in 1"));

    for (const auto& c : every_transform::kCases)
        for (const auto& event : every_transform::events_of(c)) kbd.command("send " + event);
    const std::string got = synth.received(every_transform::expected_bytes(), 10);
    EXPECT_EQ(every_transform::first_difference(got), "") << got;
    quit_korval(*korval);

    pellix.poll_output(300);
    pellix.send("q");
    far_side::expect_pellix_showed_what_crossed(pellix.wait(5000), dir_);
}

// A 20,000-byte SysEx from tossin on the near side crosses to korval, whose output goes
// back across the link in events of 4 bytes, 32 a cycle at the most: it arrives exact.
TEST_F(AcrossNetjack, KorvalsSysexCrossesTheLinkExactInEventsTheLinkCarries) {
    const std::string dump = far_side::dump_of(20000);
    dir_.write("d20k.SYX", dump);
    Peer back("back", near_env());
    ASSERT_TRUE(connect(near_server_, kFromFar, "back_in:in"));
    auto korval = start_korval(kFarPlayback, kLinkKeys);
    const auto sent = tossin_across("d20k");
    EXPECT_EQ(sent.exit_code, 0) << sent.out << sent.err;
    EXPECT_NE(sent.out.find(" 20000 bytes transmitted.\n"), std::string::npos) << sent.out;
    EXPECT_EQ(sent.err, "");
    const std::string got = back.received(dump.size(), 20);
    EXPECT_EQ(far_side::hex_difference(got, dump), "");
    quit_korval(*korval);
}

// tossin's 128,000-byte dump crosses the link in events of 4 bytes and dumaro on the far
// side saves it byte-exact.
TEST_F(AcrossNetjack, DumaroOnTheFarSideSavesTossinsLongDumpByteExact) {
    const std::string dump = far_side::dump_of(128000);
    dir_.write("big.SYX", dump);
    TempDir far_dir;
    Process dumaro(bin("dumaro"), {"got"}, far_program("jack:in1=" + kFarCapture, far_dir.path()));
    ASSERT_NE(wait_for(dumaro, "** Please Initiate SYSEX Dump on the remote MIDI hardware\n", 10000), std::string::npos)
        << dumaro.poll_output();
    ASSERT_TRUE(wait_for_connection(far_server_, kFarCapture, "dumaro:in 1"));
    const auto sent = tossin_across("big");
    EXPECT_EQ(sent.exit_code, 0) << sent.out << sent.err;
    EXPECT_NE(sent.out.find(" 128000 bytes transmitted.\n"), std::string::npos) << sent.out;
    EXPECT_EQ(sent.err, "");
    ASSERT_NE(wait_for(dumaro, "   Press either F (file write) or ESC (abort) to finish\n", 10000), std::string::npos)
        << dumaro.poll_output();
    dumaro.send("Fn\n");
    const auto saved = dumaro.wait(10000);
    EXPECT_EQ(saved.exit_code, 0);
    EXPECT_NE(saved.out.find(">> SYSEX completed - Number of Bytes : 128000\n"), std::string::npos) << saved.out;
    EXPECT_EQ(saved.err, "");
    EXPECT_TRUE(far_dir.read("got.SYX") == dump) << far_dir.read("got.SYX").size() << " bytes saved";
}

}  // namespace

namespace {

// A cable pulled and pushed back: netjack2's slave restarts its driver, which makes the
// far side's system ports anew, and the master makes its ports for the slave anew. With
// their standing rules pellix (its thru on the near side) and korval (far side) wire
// themselves again, say so, and notes pass as before.
TEST_F(AcrossNetjack, ACutAndRestoredLinkCarriesNotesAgainByItself) {
    Peer kbd("kbd", near_env());
    Peer synth("synth", far_env());
    Process thru(bin("pellix"), {"-r"}, near_program("jack:in1=kbd:out,out1=" + kToFar + "," + kLinkKeys));
    ASSERT_NE(wait_for(thru, pellix_live::kStarting, 10000), std::string::npos) << thru.poll_output();
    ASSERT_TRUE(wait_for_connection(near_server_, "pellix:out 1", kToFar));
    auto korval = start_korval("synth_in:in");
    kbd.command("send 90 48 40");
    ASSERT_EQ(synth.received(3, 5).find("90 48"), 0u);

    cut_link();
    // The slave notices its master has gone and starts over: its ports go away.
    for (int waited = 0; waited < 100 && wait_for_port(far_server_, kFarCapture, 0); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    restore_link();
    ASSERT_TRUE(wait_for_port(far_server_, kFarCapture, 30000)) << "the slave did not find its master again";
    ASSERT_TRUE(wait_for_port(near_server_, kToFar, 10000));
    EXPECT_TRUE(wait_for_connection(near_server_, "pellix:out 1", kToFar, 5000)) << thru.poll_output();
    EXPECT_TRUE(wait_for_connection(far_server_, kFarCapture, "korval:in 1", 5000)) << korval->poll_output();
    kbd.command("send 90 4a 40");
    EXPECT_NE(synth.received(6, 5).find("90 4a"), std::string::npos);
    thru.send("q");
    const auto near_result = thru.wait(5000);
    EXPECT_EQ(near_result.exit_code, 0);
    korval->send("\x1b");
    const auto far_result = korval->wait(5000);
    EXPECT_EQ(far_result.exit_code, 0);
    EXPECT_NE(far_result.err.find("lost its peer"), std::string::npos) << far_result.err;
}

}  // namespace

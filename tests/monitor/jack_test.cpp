// pellix live on JACK: an RtMidi peer plays into its input, another listens to its
// output. The display must match what the same bytes give from a file, and the
// listener must get every byte.
#include <gtest/gtest.h>

#include <string>

#include "jack/jack_fixture.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

using jack_testing::JackServer;
using jack_testing::Peer;
using jack_testing::wait_for;
using testing_support::bin;
using testing_support::hex_bytes;
using testing_support::Process;
using testing_support::RunOptions;
using testing_support::TempDir;

namespace {

const std::string kStarting = "------------ Starting PELLIX monitor.... Enter 'Q'or ESC to quit -----------\n";
const std::string kFinished = "\n\n----------------------- Finished Monitoring MIDI port -----------------------\n";

// What the screen shows between the starting line and the given end.
std::string body(const std::string& screen, const std::string& end) {
    const auto start = screen.find(kStarting);
    const auto stop = screen.find(end);
    if (start == std::string::npos || stop == std::string::npos || stop < start) return "(no body) " + screen;
    return screen.substr(start + kStarting.size(), stop - start - kStarting.size());
}

// The peer's "sysex N": F0, N-2 bytes counting 0..127 round, F7.
std::string sysex_hex(int length) {
    std::string hex = "f0";
    char byte[4];
    for (int i = 0; i + 2 < length; ++i) {
        std::snprintf(byte, sizeof byte, " %02x", i % 128);
        hex += byte;
    }
    return hex + " f7";
}

class PellixJack : public JackServer {};

TEST_F(PellixJack, ShowsALiveStreamDecodedAndPassesItOnByteExact) {
    Peer src("src", env());
    Peer dst("dst", env());
    TempDir dir;
    RunOptions options = program_options("jack:in1=src:out,out1=dst_in:in", dir.path());
    Process pellix(bin("pellix"), {"live.log"}, options);
    ASSERT_NE(wait_for(pellix, kStarting, 10000), std::string::npos);
    ASSERT_TRUE(wait_for_connection("src:out", "pellix:in 1"));
    ASSERT_TRUE(wait_for_connection("pellix:out 1", "dst_in:in"));

    const std::string messages[] = {"90 3c 40", "b0 40 7f", "b0 07 64", "f8", "e0 00 40", "fe", "80 3c 00"};
    std::string sent = src.send_each(messages) + " ";
    src.command("sysex 300");
    sent += sysex_hex(300) + " c0 05";
    src.command("send c0 05");

    EXPECT_EQ(dst.received((sent.size() + 1) / 3, 10), sent);
    ASSERT_NE(wait_for(pellix, "Program # / ", 10000), std::string::npos);
    pellix.send("q");
    const auto live = pellix.wait(10000);
    EXPECT_EQ(live.exit_code, 0);
    EXPECT_EQ(live.err, "");

    // The same bytes from a file give the same display.
    dir.write("same.mid", hex_bytes(sent));
    RunOptions from_file;
    from_file.env = {"VAPI_DRIVER=raw:in1=" + dir.file("same.mid") + ",out1=/dev/null"};
    const auto recorded = testing_support::run_program(bin("pellix"), {}, from_file);
    const std::string shown = body(live.out, kFinished);
    EXPECT_EQ(shown, body(recorded.out, "++ Fatal MIDI Input Error : -111\n"));
    EXPECT_NE(shown.find("\n(90 : 144) Note On, Chan # 1 -> (3c : 60) = Note # / (40 : 64) = Velocity "
                         "\n(b0 : 176) Controller, Chan # 1 -> (40 : 64) = Damper Pedal / (7f : 127) = On "),
              std::string::npos);
    EXPECT_NE(shown.find("\n(f8 : 248) Midi Clock \n(e0 : 224) Pitch Bend"), std::string::npos);
    EXPECT_NE(shown.find("\n     0: f0  0  1  2  3"), std::string::npos);
    EXPECT_NE(shown.find("\n   280: 17 18 19 1a 1b 1c 1d 1e 1f 20 21 22 23 24 25 26 27 28 29 f7 "
                         "\n**** SYSEX Finished ***** 299 bytes\n"),
              std::string::npos);
    EXPECT_EQ(dir.read("live.log"), "======< MIDI PELLIX monitor file; PELLIX v 1.2 - (c) 1992 >======\n"
                                    "-------------------------< PELLIX file : live.log >---------------------------\n"
                                    "** MIDI port # 1 Selected\n" +
                                        shown + kFinished);
}

}  // namespace

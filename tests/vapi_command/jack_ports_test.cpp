// vapi ports and vapi status against a JACK server of the test's own, with korval on it.
#include <gtest/gtest.h>
#include <jack/midiport.h>

#include <string>

#include "jack/jack_fixture.h"
#include "support/run_program.h"

namespace {

using testing_support::bin;
using testing_support::Process;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::run_program;

class VapiJack : public jack_testing::JackServer {};

// Matches a whole line, not a part of one: "jack  out1=korval:in 1" is not found in "jack
// out1=korval:in 10". The newline put before the output lets its first line match too, and the
// last line counts only if it ends in a newline.
bool has_line(const std::string& out, const std::string& line) {
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

TEST_F(VapiJack, PortsListsKorvalsAndTheServersMidiPorts) {
    // A MIDI port of another client on the server, each way.
    ASSERT_NE(jack_port_register(probe_, "keys", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0), nullptr);
    // Directions turn around between the server and the listing: a port that JACK calls an input
    // takes MIDI, so a program reaches it as its out1, while the output port "keys" is offered as
    // in1.
    ASSERT_NE(jack_port_register(probe_, "synth", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0), nullptr);
    RunOptions options = program_options("jack");
    Process korval(bin("korval"), {"-3"}, options);
    // The listing is a single snapshot, so korval's ports must be registered before vapi runs.
    ASSERT_TRUE(wait_for_ports({"korval:in 1", "korval:out 1"})) << korval.poll_output(100);

    const RunResult r = run_program(bin("vapi"), {"ports"}, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has_line(r.out, "jack  in1=korval:out 1")) << r.out;
    EXPECT_TRUE(has_line(r.out, "jack  out1=korval:in 1")) << r.out;
    EXPECT_TRUE(has_line(r.out, "jack  in1=probe:keys")) << r.out;
    EXPECT_TRUE(has_line(r.out, "jack  out1=probe:synth")) << r.out;
    EXPECT_EQ(r.out.find("capture_1"), std::string::npos) << "audio ports are not MIDI ports:\n" << r.out;
    EXPECT_EQ(r.err.find("JACK"), std::string::npos) << r.err;

    // What a line offers is what the driver takes: a second program wired by it.
    RunOptions wired = options;
    wired.env = env({"VAPI_DRIVER=jack:in1=korval:out 1"});
    Process pellix(bin("pellix"), {}, wired);
    EXPECT_TRUE(wait_for_connection("korval:out 1", "pellix:in 1")) << pellix.poll_output(100);
    // Both programs still run here and would not end by themselves, so each gets a quit key on its
    // standard input before its exit code is awaited.
    pellix.send("q");
    korval.send("\x1b");
    EXPECT_EQ(pellix.wait().exit_code, 0);
    EXPECT_EQ(korval.wait().exit_code, 0);
}

TEST_F(VapiJack, StatusDescribesTheJackDriver) {
    RunOptions options = program_options("jack");
    const RunResult r = run_program(bin("vapi"), {"status"}, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Compared as a whole, so an added, missing or reordered line fails as well.
    EXPECT_EQ(r.out,
              "VAPI_DRIVER: jack\ndriver: VAPI JACK MIDI driver\nhardware: JACK client vapi\ninputs: 2\noutputs: 2\n"
              "simultaneous input and output: yes\nrevision: 1.0\n");
}

}  // namespace

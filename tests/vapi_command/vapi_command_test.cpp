/*
 * Checks the vapi command from two sides: the built program is run under a chosen environment and
 * judged by its exit code, stdout and stderr, and its port functions are called directly on
 * made-up input. The direct calls use a temporary folder or hand-written ports, so their results
 * can be compared exactly on any machine. The run of "vapi ports" sees the machine's real devices,
 * so there only the form of the lines is checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midi_driver/vapi_command/ports.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using testing_support::bin;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::run_program;
using testing_support::TempDir;
using vapi_command::Port;

RunResult vapi(const std::vector<std::string>& args, const std::string& driver) {
    RunOptions options;
    options.env = {"VAPI_DRIVER=" + driver};
    return run_program(bin("vapi"), args, options);
}

TEST(VapiStatus, SaysWhichDriverTheProgramsFind) {
    struct Case {
        std::string driver;
        int exit_code;
        std::string out;
    } cases[] = {
        {"none", 1, "VAPI_DRIVER: none\ndriver: none (no Vapi driver found)\n"},
        {"bogus", 1, "VAPI_DRIVER: bogus\ndriver: none (no Vapi driver found)\n"},
        {"raw:in1=/dev/null,out1=/dev/null,out2=/dev/null", 0,
         "VAPI_DRIVER: raw:in1=/dev/null,out1=/dev/null,out2=/dev/null\n"
         "driver: VAPI raw byte-stream driver\nhardware: byte streams\ninputs: 1\noutputs: 2\n"
         "simultaneous input and output: yes\nrevision: 1.0\n"},
        // The counts the programs are told, not the real ones; a sound device for the rest.
        {"raw:in1=/dev/null,inputs=0,outputs=1,sound=1", 0,
         "VAPI_DRIVER: raw:in1=/dev/null,inputs=0,outputs=1,sound=1\n"
         "driver: VAPI raw byte-stream driver\nhardware: byte streams\ninputs: 0\noutputs: 1\n"
         "simultaneous input and output: yes\nrevision: 1.0\nsound device on output 2: VAPI sound device\n"},
    };
    // An unknown driver name ends like "none", with exit code 1, but the first line still repeats
    // the setting as given. In the last case inputs=0 overrides the one real input, and the sound
    // device is reported on output 2, just after the single output told.
    for (const Case& c : cases) {
        const RunResult r = vapi({"status"}, c.driver);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.driver;
        EXPECT_EQ(r.out, c.out) << c.driver;
    }
}

TEST(VapiCommand, UsageHelpAndVersion) {
    const RunResult help = vapi({"--help"}, "none");
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.rfind("Usage: vapi ports", 0), 0U) << help.out;
    EXPECT_EQ(vapi({"status", "--version"}, "none").out, "vapi 1.0 (vapi-midi-suite)\n");
    // No word, an unknown word and one word too many are each a usage error: exit code 2, nothing
    // on stdout, and on stderr the same text that --help prints on stdout.
    for (const auto& args : {std::vector<std::string>{}, {"list"}, {"ports", "status"}}) {
        const RunResult wrong = vapi(args, "none");
        EXPECT_EQ(wrong.exit_code, 2);
        EXPECT_EQ(wrong.out, "");
        EXPECT_EQ(wrong.err, help.out);
    }
}

TEST(VapiPorts, RawDevicesByCardAndDevice) {
    TempDir dir;
    // As plain text midiC10D0 sorts before midiC1D0, because '0' comes before 'D', so these names
    // show that cards are ordered by number: 1 before 10. The last three names are not MIDI
    // devices and must be left out.
    for (const char* name : {"midiC1D0", "midiC10D0", "midiC1D1", "pcmC0D0p", "controlC0", "seq"}) dir.write(name, "");
    std::vector<Port> ports;
    EXPECT_EQ(vapi_command::raw_devices(dir.path(), ports), "");
    std::vector<std::string> lines;
    for (const Port& p : ports) lines.push_back(vapi_command::port_line(p));
    // No card answers for these names, so each is offered both ways.
    const std::string d = dir.path();
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "raw   in1=" + d + "/midiC1D0  'hw:1,0'", "raw   out1=" + d + "/midiC1D0  'hw:1,0'",
                         "raw   in1=" + d + "/midiC1D1  'hw:1,1'", "raw   out1=" + d + "/midiC1D1  'hw:1,1'",
                         "raw   in1=" + d + "/midiC10D0  'hw:10,0'", "raw   out1=" + d + "/midiC10D0  'hw:10,0'"}));
    std::vector<Port> none;
    // A folder that cannot be listed is told by a non-empty return, and the list stays as it was.
    EXPECT_NE(vapi_command::raw_devices(d + "/absent", none), "");
    EXPECT_TRUE(none.empty());
}

TEST(VapiPorts, LinesLineUpAndQuoteNames) {
    EXPECT_EQ(vapi_command::port_line({"alsa", "in1", "20:0", "Keystation:Keystation MIDI 1"}),
              "alsa  in1=20:0                'Keystation:Keystation MIDI 1'");
    // A port without a name gets no quotes and no padding after its address.
    EXPECT_EQ(vapi_command::port_line({"jack", "out1", "korval:in 1", ""}), "jack  out1=korval:in 1");
}

TEST(VapiPorts, WithoutAnyMidiSystemListsNothingAndSaysWhy) {
    RunOptions options;
    // Names a server that does not exist, so a JACK server running on this machine is not found
    // and the message on stderr is certain.
    options.env = {"JACK_DEFAULT_SERVER=vapi-no-such-server"};
    const RunResult r = run_program(bin("vapi"), {"ports"}, options);
    EXPECT_EQ(r.exit_code, 0);
    // Whatever this machine has, stdout holds port lines only.
    std::size_t at = 0;
    while (at < r.out.size()) {
        const std::size_t end = r.out.find('\n', at);
        const std::string line = r.out.substr(at, end - at);
        // A jack line would fail here too, as no server was reached.
        EXPECT_TRUE(line.rfind("alsa  ", 0) == 0 || line.rfind("raw   ", 0) == 0) << line;
        at = end + 1;
    }
    EXPECT_NE(r.err.find("vapi: no JACK server is running\n"), std::string::npos) << r.err;
}

}  // namespace

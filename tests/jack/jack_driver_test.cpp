// The JACK back end, live: a test client of the driver operations (vapi_thru, which
// copies input 1 to output 1) between two RtMidi peers on a JACK server of our own.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>

#include "jack_fixture.h"
#include "rig_cases.h"
#include "thru_cases.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

using jack_testing::JackServer;
using jack_testing::Peer;
using jack_testing::wait_for;
using testing_support::bin;
using testing_support::Process;
using testing_support::RunOptions;
using testing_support::run_program;

namespace {

class JackDriver : public JackServer {
protected:
    // Starts vapi_thru wired to the peer "src" (input) and "dst" (output) and waits until
    // it is connected both ways.
    std::unique_ptr<Process> start_thru(const std::vector<std::string>& args = {}, const std::string& port = "1") {
        RunOptions options = program_options("jack:in" + port + "=src:out,out" + port + "=dst_in:in");
        auto thru = std::make_unique<Process>(bin("vapi_thru"), args, options);
        EXPECT_NE(wait_for(*thru, "\n", 10000), std::string::npos);
        EXPECT_TRUE(wait_for_connection("src:out", "vapi_thru:in " + port));
        EXPECT_TRUE(wait_for_connection("vapi_thru:out " + port, "dst_in:in"));
        return thru;
    }
};

TEST_F(JackDriver, NamesThePortsAfterTheProgramAndConnectsThemByName) {
    Peer src("src", env());
    Peer dst("dst", env());
    auto thru = start_thru();
    EXPECT_EQ(thru->poll_output(), "VAPI JACK MIDI driver|JACK client vapi_thru|2 in 2 out|open 0 rx 0 tx 0\n");
    EXPECT_TRUE(port_exists("vapi_thru:in 1"));
    EXPECT_TRUE(port_exists("vapi_thru:out 1"));
    // Only the ports a program opens are shown.
    EXPECT_FALSE(port_exists("vapi_thru:in 2"));
    EXPECT_EQ(connections("vapi_thru:in 1"), std::vector<std::string>{"src:out"});
    thru->signal(SIGTERM);
    const auto result = thru->wait(5000);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(err_without_xruns(result.err), "");
}

TEST_F(JackDriver, SecondPortsAreTheirOwn) {
    Peer src("src", env());
    Peer dst("dst", env());
    auto thru = start_thru({"-2"}, "2");
    EXPECT_FALSE(port_exists("vapi_thru:in 1"));
    EXPECT_FALSE(port_exists("vapi_thru:out 1"));
    src.command("send 91 3c 40");
    EXPECT_EQ(dst.received(3, 5), "91 3c 40");
    thru->signal(SIGTERM);
    EXPECT_EQ(err_without_xruns(thru->wait(5000).err), "");
}

TEST_F(JackDriver, PortsThatMatchNothingAreStillOpenedButAnswerAnError) {
    RunOptions options = program_options("jack:in1=nothing-like-this,out1=nor-this");
    Process thru(bin("vapi_thru"), {}, options);
    ASSERT_NE(wait_for(thru, "\n", 10000), std::string::npos);
    EXPECT_TRUE(wait_for_ports({"vapi_thru:in 1", "vapi_thru:out 1"}));
    thru.signal(SIGTERM);
    const auto result = thru.wait(5000);
    EXPECT_EQ(result.out, "VAPI JACK MIDI driver|JACK client vapi_thru|2 in 2 out|open 0 rx -105 tx -105\nend 0\n");
    EXPECT_EQ(err_without_xruns(result.err),
              "vapi: no JACK MIDI output port matches 'nothing-like-this'\n"
              "vapi: no JACK MIDI input port matches 'nor-this'\n");
}

// Such ports are there for wiring by hand (jack_connect, pw-link): they carry MIDI then,
// and their rules, which still look for a match, leave the hand-made wiring alone.
TEST_F(JackDriver, PortsThatMatchNothingCarryMidiWhenWiredByHand) {
    Peer src("src", env());
    Peer dst("dst", env());
    Process thru(bin("vapi_thru"), {}, program_options("jack:in1=nothing-like-this,out1=nor-this"));
    ASSERT_NE(wait_for(thru, "\n", 10000), std::string::npos);
    ASSERT_TRUE(wait_for_ports({"vapi_thru:in 1", "vapi_thru:out 1"}));
    ASSERT_EQ(jack_connect(probe_, "src:out", "vapi_thru:in 1"), 0);
    ASSERT_EQ(jack_connect(probe_, "vapi_thru:out 1", "dst_in:in"), 0);
    // A connection serves from the cycle after JACK has taken it, which a loaded machine
    // may start late: a note played before then is lost before the program, so the note
    // goes again until one arrives.
    std::string got;
    for (int tries = 0; tries < 5 && got.empty(); ++tries) {
        src.command("send 92 3c 40");
        got = dst.received(3, 1);
    }
    EXPECT_EQ(got.substr(0, 8), "92 3c 40");
    thru.signal(SIGTERM);
    const auto result = thru.wait(10000);
    // Between its lines vapi_thru may print "overrun" for the cycles a graph change
    // skipped (issue 22); it begins and ends as ever.
    EXPECT_EQ(result.out.rfind("VAPI JACK MIDI driver|JACK client vapi_thru|2 in 2 out|open 0 rx -105 tx -105\n", 0), 0u)
        << result.out;
    EXPECT_TRUE(result.out.size() >= 6 && result.out.substr(result.out.size() - 6) == "end 0\n") << result.out;
    EXPECT_EQ(rig::without_graph_alarms(result.err),
              "vapi: no JACK MIDI output port matches 'nothing-like-this'\n"
              "vapi: no JACK MIDI input port matches 'nor-this'\n");
}

TEST_F(JackDriver, AutoFindsTheServerAndNoServerMeansNoDriver) {
    struct Case {
        std::string driver;
        bool our_server;
        std::string out;
        std::string err;  // regular expression
    } cases[] = {
        {"VAPI_DRIVER=auto", true, "VAPI JACK MIDI driver|", ""},
        {"VAPI_DRIVER=", true, "VAPI JACK MIDI driver|", ""},
        {"VAPI_DRIVER=jack:name=other", true, "VAPI JACK MIDI driver|JACK client other|", ""},
        // The keys every driver takes apply here too.
        {"VAPI_DRIVER=jack:inputs=1,outputs=0", true, "VAPI JACK MIDI driver|JACK client vapi_thru|1 in 0 out|", ""},
        // Nothing found where nothing was asked for: what was tried, and where to look.
        {"VAPI_DRIVER=auto", false, "no driver\n",
         "vapi: no MIDI driver found: the ALSA sequencer cannot be opened: .+; no JACK server can be reached "
         "\\(status 0x[0-9a-f]+\\)\\.\nvapi: 'vapi ports' lists the MIDI ports there are, and 'man 7 vapi' .+\n"},
        {"VAPI_DRIVER=jack", false, "no driver\n", "vapi: no JACK server can be reached \\(status 0x[0-9a-f]+\\)\n"},
    };
    for (const auto& c : cases) {
        RunOptions options;
        options.env = c.our_server ? env({c.driver}) : std::vector<std::string>{"JACK_DEFAULT_SERVER=no-such-server", c.driver};
        Process thru(bin("vapi_thru"), {}, options);
        wait_for(thru, "\n", 10000);
        thru.signal(SIGTERM);
        const auto result = thru.wait(5000);
        EXPECT_EQ(result.out.substr(0, c.out.size()), c.out) << c.driver;
        EXPECT_TRUE(std::regex_match(result.err, std::regex(c.err))) << c.driver << ": " << result.err;
    }
    // server= names the server when JACK_DEFAULT_SERVER names another.
    RunOptions options;
    options.env = {"JACK_DEFAULT_SERVER=no-such-server", "VAPI_DRIVER=jack:server=" + server_name_};
    Process thru(bin("vapi_thru"), {}, options);
    wait_for(thru, "\n", 10000);
    thru.signal(SIGTERM);
    EXPECT_EQ(thru.wait(5000).out.substr(0, 22), "VAPI JACK MIDI driver|");
}

// Every kind of message arrives whole and in order; SysEx, clock and active sense too.
TEST_F(JackDriver, PassesEveryKindOfMessageInOrder) {
    Peer src("src", env());
    Peer dst("dst", env());
    auto thru = start_thru();
    const std::string expected = src.send_each(thru_cases::kEveryKind);
    EXPECT_EQ(dst.received((expected.size() + 1) / 3, 5), expected);
    thru->signal(SIGTERM);
    EXPECT_EQ(err_without_xruns(thru->wait(5000).err), "");
}

// 128,000 bytes of SysEx, as the peer can send them, arrive whole: alone, and with clock
// bytes sent between its pieces, which stay where they were sent.
TEST_F(JackDriver, PassesALongSysexWholeAlsoWithClockBetweenItsPieces) {
    for (const int clock_every : {0, 50}) {
        SCOPED_TRACE(clock_every);
        expect_whole_unless_xrun(
            [&] {
                const int xruns_before = xruns();
                Peer src("src", env());
                Peer dst("dst", env());
                auto thru = start_thru();
                src.command("sysex 128000 " + std::to_string(clock_every));
                const std::string got = dst.received(jack_testing::peer_sysex_bytes(128000, clock_every), 30);
                thru->signal(SIGTERM);
                const std::string err = thru->wait(5000).err;
                // The driver lost nothing; a cycle JACK itself missed is told as a loss.
                if (xruns() == xruns_before) {
                    EXPECT_EQ(err, "");
                }
                return got;
            },
            jack_testing::peer_sysex_hex(128000, clock_every));
    }
}

// SysEx leaves in pieces of at most 256 bytes, without waiting for its F7: what was
// handed over goes out when the program pauses (v1_flush) and when it closes, and a
// real-time byte in the middle keeps its place. Checked with JACK's own jack_midi_dump.
TEST_F(JackDriver, SendsSysexInPiecesWithoutWaitingForItsEnd) {
    if (::access("/usr/bin/jack_midi_dump", X_OK) != 0) GTEST_SKIP() << "jack_midi_dump (Debian package jackd2) is missing";
    RunOptions dump_options;
    dump_options.env = env();
    Process dump("/usr/bin/stdbuf", {"-oL", "/usr/bin/jack_midi_dump", "-a", "dump"}, dump_options);
    ASSERT_TRUE(wait_for_ports({"dump:input"}));
    const auto [words, sent] = thru_cases::sysex_with_a_pause_and_clock();
    RunOptions options = program_options("jack:out1=dump:input");
    const auto result = testing_support::run_program(bin("vapi_thru"), words, options);
    EXPECT_NE(result.out.find("sent, 0 refused"), std::string::npos) << result.out << result.err;
    dump.poll_output(500);
    dump.signal(SIGTERM);
    const auto events = jack_testing::parse_midi_dump(dump.wait(5000).out);
    ASSERT_FALSE(events.empty());
    std::string joined;
    for (const auto& event : events) {
        EXPECT_LE((event.hex.size() + 1) / 3, 256u) << event.hex.substr(0, 20);
        joined += (joined.empty() ? "" : " ") + event.hex;
    }
    EXPECT_EQ(joined, sent);
    // The 101 bytes before the pause left before it: about 300 ms (14,400 frames) ahead.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].hex.size(), 101u * 3 - 1);
    EXPECT_GT(events[1].frame - events[0].frame, 9600);
}

// A receive buffer too small for what arrives while the program is busy loses whole
// messages: v1_get answers VAPI_OVERRUN where they were lost and stderr says how many
// bytes; the rest arrives in order.
TEST_F(JackDriver, CountsWhatDoesNotFitTheReceiveBuffer) {
    Peer src("src", env());
    Peer dst("dst", env());
    auto thru = start_thru({"100", "2500"});
    const std::string sent = thru_cases::send_notes(src);
    const std::string got = dst.received(3 * thru_cases::kNotes, 5);
    thru->signal(SIGTERM);
    auto result = thru->wait(5000);
    result.err = err_without_xruns(result.err);
    thru_cases::expect_loss_told(result, got, sent);
}

// What a program hands over after the server has gone is refused and counted.
TEST_F(JackDriver, OutputAfterTheServerHasGoneIsRefusedAndCounted) {
    RunOptions options = program_options("jack");
    Process thru(bin("vapi_thru"), {"send", "90", "3c", "40", "~1500", "90", "3e", "40"}, options);
    ASSERT_NE(wait_for(thru, "\n", 10000), std::string::npos);
    stop_server();
    const auto result = thru.wait(10000);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.out.find("sent, 1 refused\n"), std::string::npos) << result.out;
    EXPECT_EQ(err_without_xruns(result.err), "vapi: 3 bytes could not be sent to MIDI output 1\n");
}

TEST_F(JackDriver, AServerThatStopsEndsTheLoopWithAnInputFailure) {
    Peer src("src", env());
    Peer dst("dst", env());
    auto thru = start_thru();
    const auto start = std::chrono::steady_clock::now();
    stop_server();
    const auto result = thru->wait(5000);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.out.find("end -109\n"), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("vapi: the JACK server has gone away\n"), std::string::npos) << result.err;
    EXPECT_LT(took, std::chrono::seconds(2));
}

}  // namespace

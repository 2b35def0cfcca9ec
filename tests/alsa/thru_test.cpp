// The ALSA back end live: a test client of the driver operations (vapi_thru, which copies
// input 1 to output 1) between two RtMidi peers (tests/jack/peer.py) on a real sequencer.
// The peer's limits there (python3-rtmidi 1.4.7, RtMidi 4.0): a SysEx of 5,000 bytes goes
// as one event, one of 6,000 is refused; a longer one must go in pieces that end where
// its encoder fills (peer.py tells how), and SysEx held in that encoder is overtaken by a
// clock byte sent after it, so clock inside SysEx comes from a client of the test's own.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <string>
#include <utility>

#include "jack/midi_peer.h"
#include "jack/rig_cases.h"
#include "jack/thru_cases.h"
#include "seq_fixture.h"
#include "support/run_program.h"

using alsa_testing::Recorder;
using jack_testing::Peer;
using jack_testing::wait_for;
using testing_support::bin;
using testing_support::Process;
using testing_support::RunOptions;

namespace {

class AlsaThru : public alsa_testing::Sequencer {
protected:
    // Starts vapi_thru with the driver keys and waits for its first line.
    static std::unique_ptr<Process> start(const std::string& driver, const std::vector<std::string>& args = {}) {
        auto thru = std::make_unique<Process>(bin("vapi_thru"), args, program_options(driver));
        EXPECT_NE(wait_for(*thru, "\n", 10000), std::string::npos) << thru->poll_output();
        return thru;
    }
    // vapi_thru wired by name to the peers "src" (its input) and "dst" (its output).
    std::unique_ptr<Process> start_thru(const std::vector<std::string>& args = {}, const std::string& port = "1") {
        auto thru = start("alsa:in" + port + "=src:out,out" + port + "=dst_in:in", args);
        EXPECT_TRUE(wait_for_connection("src:out", "vapi_thru:in " + port));
        EXPECT_TRUE(wait_for_connection("vapi_thru:out " + port, "dst_in:in"));
        return thru;
    }
    static testing_support::RunResult stop(Process& thru) {
        thru.signal(SIGTERM);
        auto result = thru.wait(5000);
        EXPECT_EQ(result.exit_code, 0);
        return result;
    }
};

TEST_F(AlsaThru, NamesThePortsAfterTheProgramAndConnectsThemByName) {
    Peer src("src", {}, "alsa");
    Peer dst("dst", {}, "alsa");
    auto thru = start_thru();
    EXPECT_TRUE(std::regex_match(thru->poll_output(),
                                 std::regex("VAPI ALSA sequencer driver\\|ALSA client [0-9]+\\|2 in 2 out\\|open 0 rx 0 tx 0\n")))
        << thru->poll_output();
    // Only the ports a program opens are shown.
    EXPECT_EQ(ports_of("vapi_thru"), (std::vector<std::string>{"in 1", "out 1"}));
    EXPECT_EQ(receivers_of("src:out"), std::vector<std::string>{address_of("vapi_thru:in 1")});
    EXPECT_EQ(receivers_of("vapi_thru:out 1"), std::vector<std::string>{address_of("dst_in:in")});
    src.command("send 90 3c 40");
    EXPECT_EQ(dst.received(3, 5), "90 3c 40");
    EXPECT_EQ(stop(*thru).err, "");
}

TEST_F(AlsaThru, SecondPortsAreTheirOwn) {
    Peer src("src", {}, "alsa");
    Peer dst("dst", {}, "alsa");
    auto thru = start_thru({"-2"}, "2");
    EXPECT_EQ(ports_of("vapi_thru"), (std::vector<std::string>{"in 2", "out 2"}));
    src.command("send 91 3c 40");
    EXPECT_EQ(dst.received(3, 5), "91 3c 40");
    EXPECT_EQ(stop(*thru).err, "");
}

// An address names exactly that client and port: 7:0 is not 17:0, nor is the tail of the
// peer's own address (28:0 of 128:0) the peer; one that names no port is refused.
TEST_F(AlsaThru, ConnectsByExactAddressOnly) {
    Peer src("src", {}, "alsa");
    Peer dst("dst", {}, "alsa");
    const std::string src_address = address_of("src:out");
    const std::string dst_address = address_of("dst_in:in");
    ASSERT_FALSE(src_address.empty());
    ASSERT_FALSE(dst_address.empty());
    {
        auto thru = start("alsa:in1=" + src_address + ",out1=" + dst_address);
        EXPECT_NE(thru->poll_output().find("open 0 rx 0 tx 0\n"), std::string::npos) << thru->poll_output();
        EXPECT_TRUE(wait_for_connection("src:out", "vapi_thru:in 1"));
        EXPECT_TRUE(wait_for_connection("vapi_thru:out 1", "dst_in:in"));
        src.command("send 92 3c 40");
        EXPECT_EQ(dst.received(3, 5), "92 3c 40");
        EXPECT_EQ(stop(*thru).err, "");
    }
    // Addresses of no port, each the tail of one that exists where the guest has them
    // (17:0 and 19:0 are snd-virmidi's; the peers' clients are 128 and up).
    const std::string tails[][2] = {{"7:0", "9:0"}, {src_address.substr(1), dst_address.substr(1)}};
    for (const auto& [in, out] : tails) {
        SCOPED_TRACE(in + " " + out);
        if (port_exists(in) || port_exists(out)) continue;
        auto thru = start("alsa:in1=" + in + ",out1=" + out);
        EXPECT_NE(thru->poll_output().find("open 0 rx -105 tx -105\n"), std::string::npos) << thru->poll_output();
        EXPECT_TRUE(receivers_of("vapi_thru:out 1").empty());
        EXPECT_TRUE(receivers_of(src_address).empty());
        EXPECT_EQ(stop(*thru).err, "vapi: no ALSA sequencer port to receive from matches '" + in +
                                       "'\nvapi: no ALSA sequencer port to send to matches '" + out + "'\n");
    }
}

TEST_F(AlsaThru, PortsThatMatchNothingAnswerAnError) {
    auto thru = start("alsa:in1=nothing-like-this,out1=nor-this");
    EXPECT_TRUE(wait_for_port("vapi_thru:in 1"));
    EXPECT_TRUE(wait_for_port("vapi_thru:out 1"));
    const auto result = stop(*thru);
    EXPECT_NE(result.out.find("open 0 rx -105 tx -105\nend 0\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.err,
              "vapi: no ALSA sequencer port to receive from matches 'nothing-like-this'\n"
              "vapi: no ALSA sequencer port to send to matches 'nor-this'\n");
}

// Such ports are there for wiring by hand (aconnect): they carry MIDI then.
TEST_F(AlsaThru, PortsThatMatchNothingCarryMidiWhenWiredByHand) {
    Peer src("src", {}, "alsa");
    Peer dst("dst", {}, "alsa");
    auto thru = start("alsa:in1=nothing-like-this,out1=nor-this");
    ASSERT_TRUE(wait_for_port("vapi_thru:in 1"));
    ASSERT_TRUE(wait_for_port("vapi_thru:out 1"));
    for (const auto& [from, to] : {std::pair{"src:out", "vapi_thru:in 1"}, std::pair{"vapi_thru:out 1", "dst_in:in"}}) {
        const auto wired = testing_support::run_program("/usr/bin/aconnect", {address_of(from), address_of(to)});
        ASSERT_EQ(wired.exit_code, 0) << from << " " << to << ": " << wired.err;
    }
    src.command("send 92 3c 40");
    EXPECT_EQ(dst.received(3, 5), "92 3c 40");
    const auto result = stop(*thru);
    EXPECT_NE(result.out.find("open 0 rx -105 tx -105\nend 0\n"), std::string::npos) << result.out;
}

TEST_F(AlsaThru, AutoFindsTheSequencerAndNameRenamesTheClient) {
    struct Case {
        std::string driver;
        std::string out;     // regular expression of the first line
        std::string client;  // the client that holds the ports
    } cases[] = {
        {"auto", "VAPI ALSA sequencer driver\\|ALSA client [0-9]+\\|2 in 2 out\\|open 0 rx 0 tx 0\n", "vapi_thru"},
        {"", "VAPI ALSA sequencer driver\\|.*\n", "vapi_thru"},
        {"alsa:name=other", "VAPI ALSA sequencer driver\\|ALSA client [0-9]+\\|2 in 2 out\\|open 0 rx 0 tx 0\n", "other"},
        {"alsa:name=two words", "VAPI ALSA sequencer driver\\|.*\n", "two words"},
        // The keys every driver takes apply here too.
        {"alsa:inputs=1,outputs=0", "VAPI ALSA sequencer driver\\|ALSA client [0-9]+\\|1 in 0 out\\|.*\n", "vapi_thru"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.driver);
        auto thru = start(c.driver);
        EXPECT_TRUE(std::regex_match(thru->poll_output(), std::regex(c.out))) << thru->poll_output();
        EXPECT_TRUE(wait_for_port(c.client + ":in 1"));
        if (c.client != "vapi_thru") {
            EXPECT_TRUE(ports_of("vapi_thru").empty());
        }
        EXPECT_EQ(stop(*thru).err, "");
    }
}

// Every kind of message arrives whole and in order; SysEx, clock and active sense too.
TEST_F(AlsaThru, PassesEveryKindOfMessageInOrder) {
    Peer src("src", {}, "alsa");
    Peer dst("dst", {}, "alsa");
    auto thru = start_thru();
    const std::string expected = src.send_each(thru_cases::kEveryKind);
    EXPECT_EQ(dst.received((expected.size() + 1) / 3, 5), expected);
    EXPECT_EQ(stop(*thru).err, "");
}

// 128,000 bytes of SysEx arrive whole: from the RtMidi peer, in the events it can send
// (see tests/jack/peer.py), and from a client of the test's own with clock bytes between
// its pieces, which stay where they were sent. (RtMidi's ALSA output holds up to 255
// bytes of SysEx in its encoder while a clock byte leaves at once, so clock sent by it
// overtakes them before they reach any program.)
TEST_F(AlsaThru, PassesALongSysexWholeAlsoWithClockBetweenItsPieces) {
    // A sanitizer's build reads several times slower: a receive buffer of 32,000 bytes
    // (the default is 10,000) takes its pauses. What is shown is wholeness, not speed.
    const std::vector<std::string> args =
        VAPI_INSTRUMENTED ? std::vector<std::string>{"32000"} : std::vector<std::string>{};
    {
        Peer src("src", {}, "alsa");
        Peer dst("dst", {}, "alsa");
        auto thru = start_thru(args);
        src.command("sysex 128000");
        const std::string got = dst.received(128000, 60);
        EXPECT_TRUE(got == jack_testing::peer_sysex_hex(128000)) << (got.size() + 1) / 3 << " bytes";
        EXPECT_EQ(stop(*thru).err, "");  // the driver lost nothing
    }
    Recorder src("clock");
    Peer dst("dst", {}, "alsa");
    auto thru = start("alsa:in1=" + src.out_address() + ",out1=dst_in:in", args);
    ASSERT_TRUE(wait_for_connection(src.out_address(), "vapi_thru:in 1"));
    const std::string sent = alsa_testing::sysex_with_clock(128000, 100);
    src.send(sent, 256, 2000);
    const std::string got = dst.received((sent.size() + 1) / 3, 60);
    EXPECT_TRUE(got == sent) << (got.size() + 1) / 3 << " of " << (sent.size() + 1) / 3 << " bytes";
    EXPECT_EQ(stop(*thru).err, "");
}

// SysEx leaves in pieces of at most 256 bytes, without waiting for its F7: what was
// handed over goes out when the program pauses (v1_flush), and a real-time byte in the
// middle keeps its place. Seen by a recording port of the test's own.
TEST_F(AlsaThru, SendsSysexInPiecesWithoutWaitingForItsEnd) {
    Recorder dump("dump");
    const auto [words, sent] = thru_cases::sysex_with_a_pause_and_clock();
    const auto result = testing_support::run_program(bin("vapi_thru"), words, program_options("alsa:out1=" + dump.in_address()));
    EXPECT_NE(result.out.find("sent, 0 refused"), std::string::npos) << result.out << result.err;
    const auto events = dump.events((sent.size() + 1) / 3, 5000);
    ASSERT_GE(events.size(), 2u);
    for (const auto& event : events) EXPECT_LE(event.size(), 256u) << event.hex.substr(0, 20);
    EXPECT_EQ(alsa_testing::join_hex(events), sent);
    // The 101 bytes before the pause left before it.
    EXPECT_EQ(events[0].size(), 101u);
    EXPECT_GT(events[1].at - events[0].at, std::chrono::milliseconds(150));
}

// A receive buffer too small for what arrives while the program is busy loses whole
// messages: v1_get answers VAPI_OVERRUN where they were lost and stderr says how many
// bytes; the rest arrives in order.
TEST_F(AlsaThru, CountsWhatDoesNotFitTheReceiveBuffer) {
    Peer src("src", {}, "alsa");
    Peer dst("dst", {}, "alsa");
    auto thru = start_thru({"100", "2500"});
    const std::string sent = thru_cases::send_notes(src);
    const std::string got = dst.received(3 * thru_cases::kNotes, 8);
    const auto result = stop(*thru);
    thru_cases::expect_loss_told(result, got, sent);
}

// A flood faster than the program reads (a client of the test's own sends 128,000 bytes
// of SysEx unpaced) either arrives whole or the program is told of the loss (v1_get
// answers VAPI_OVERRUN, which ends vapi_thru's loop): never a loss told only at close.
TEST_F(AlsaThru, AFloodThatCannotBeKeptIsToldToTheProgram) {
    Recorder src("flood");
    Peer dst("dst", {}, "alsa");
    auto thru = start("alsa:in1=" + src.out_address() + ",out1=dst_in:in");
    ASSERT_TRUE(wait_for_connection(src.out_address(), "vapi_thru:in 1"));
    const std::string sent = jack_testing::peer_sysex_hex(128000);
    src.send(sent);
    const std::string got = dst.received(128000, 8);
    const auto result = stop(*thru);
    if (got != sent) {
        EXPECT_NE(result.out.find("\noverrun\n"), std::string::npos) << (got.size() + 1) / 3 << " bytes arrived; " << result.out << result.err;
    }
}

// A peer that goes away during the run takes its connection with it; the program goes
// on with the other, says once that its peer went, and ends as usual.
TEST_F(AlsaThru, APeerPortThatDisappearsEndsOnlyItsConnection) {
    auto src = std::make_unique<Peer>("src", std::vector<std::string>{}, "alsa");
    Peer dst("dst", {}, "alsa");
    auto thru = start_thru();
    src->command("send 90 3c 40");
    ASSERT_EQ(dst.received(3, 5), "90 3c 40");
    src.reset();
    ASSERT_TRUE(address_of("src:out").empty());
    // Another sender still reaches the program, and its output the listener.
    Recorder more("more");
    ASSERT_TRUE(more.send_to(address_of("vapi_thru:in 1")));
    more.send("91 3e 40");
    EXPECT_EQ(dst.received(6, 5), "90 3c 40 91 3e 40");
    const auto result = stop(*thru);
    EXPECT_EQ(result.err, rig::lost("input 1", "src:out"));
    EXPECT_NE(result.out.find("input peer gone\nend 0\n"), std::string::npos) << result.out;
}

}  // namespace

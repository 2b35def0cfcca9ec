// korval, pellix, dumaro, tossin and vapi live on the ALSA sequencer, against RtMidi
// peers (tests/jack/peer.py, tests/sysex/sysex_peer.py): what arrives must be what the
// programs make of what was sent, byte for byte.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "jack/korval_live_cases.h"
#include "jack/midi_peer.h"
#include "jack/pellix_live_cases.h"
#include "seq_fixture.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "sysex/sysex_support.h"

using jack_testing::Peer;
using jack_testing::wait_for;
using testing_support::bin;
using testing_support::hex_bytes;
using testing_support::Process;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::run_program;
using testing_support::TempDir;

namespace {

class KorvalOnAlsa : public alsa_testing::Sequencer {
protected:
    // Starts korval with the given words, wired to the peers "src" and "dst", and waits
    // until it processes.
    std::unique_ptr<Process> start_korval(const std::vector<std::string>& words) {
        dir_.write("live.KVF", korval_live::kDefinition);
        auto korval = std::make_unique<Process>(bin("korval"), words,
                                                program_options("alsa:in1=src:out,out1=dst_in:in", dir_.path()));
        EXPECT_NE(wait_for(*korval, "Starting MIDI data processing", 10000), std::string::npos) << korval->poll_output();
        EXPECT_TRUE(wait_for_connection("src:out", "korval:in 1"));
        EXPECT_TRUE(wait_for_connection("korval:out 1", "dst_in:in"));
        return korval;
    }
    static RunResult quit(Process& korval) {
        korval.send("\x1b");
        auto result = korval.wait(5000);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_NE(result.out.find("Finished Korvaling MIDI port data"), std::string::npos) << result.out;
        return result;
    }
    TempDir dir_;
};

TEST_F(KorvalOnAlsa, RewritesLiveMessagesByItsDefinitionFile) {
    Peer src("src", {}, "alsa");
    Peer dst("dst", {}, "alsa");
    auto korval = start_korval({"live"});
    // The program's own client, its ports named as the user sees them.
    EXPECT_EQ(ports_of("korval"), (std::vector<std::string>{"in 1", "out 1"}));
    EXPECT_EQ(receivers_of("src:out"), std::vector<std::string>{address_of("korval:in 1")});
    EXPECT_EQ(receivers_of("korval:out 1"), std::vector<std::string>{address_of("dst_in:in")});
    for (const auto& c : korval_live::kCases) src.command(std::string("send ") + c.in);
    const std::string expected = korval_live::expected_output();
    const std::string got = dst.received((expected.size() + 1) / 3, 5);
    EXPECT_EQ(got, expected) << "first difference at " << korval_live::first_difference(got);
    EXPECT_EQ(quit(*korval).err, "");
}

// korval's controller remap to song position (F2) or song select (F3) sends the status
// byte alone, which is no sequencer event: the back end sends nothing for it and says so
// at the end; the messages after it pass.
TEST_F(KorvalOnAlsa, ABareSongPositionOrSelectIsDroppedAndTold) {
    Peer src("src", {}, "alsa");
    Peer dst("dst", {}, "alsa");
    auto korval = start_korval({"live"});
    const std::string messages[] = {"b0 41 7f", "90 48 40", "b0 42 7f", "90 48 00"};
    src.send_each(messages);
    EXPECT_EQ(dst.received(6, 5), "90 48 40 90 48 00");
    EXPECT_EQ(quit(*korval).err, "vapi: 2 bytes given to MIDI output 1 formed no MIDI message and were not sent\n");
}

// 128,000 bytes of SysEx pass through korval byte-exact, from the RtMidi peer, and
// with clock bytes between its pieces from a client of the test's own (RtMidi's clock
// would overtake the SysEx it holds back: see the thru tests), where they were sent.
TEST_F(KorvalOnAlsa, PassesALongSysexByteExactAlsoWithClockBetweenItsPieces) {
    {
        Peer src("src", {}, "alsa");
        Peer dst("dst", {}, "alsa");
        auto korval = start_korval({"-3"});
        src.command("sysex 128000");
        const std::string got = dst.received(128000, 60);
        EXPECT_TRUE(got == jack_testing::peer_sysex_hex(128000)) << (got.size() + 1) / 3 << " bytes";
        EXPECT_EQ(quit(*korval).err, "");  // the driver lost nothing
    }
    alsa_testing::Recorder src("clock");
    Peer dst("dst", {}, "alsa");
    Process korval(bin("korval"), {"-3"}, program_options("alsa:in1=" + src.out_address() + ",out1=dst_in:in"));
    ASSERT_NE(wait_for(korval, "Starting MIDI data processing", 10000), std::string::npos) << korval.poll_output();
    ASSERT_TRUE(wait_for_connection(src.out_address(), "korval:in 1"));
    const std::string sent = alsa_testing::sysex_with_clock(128000, 100);
    src.send(sent, 256, 2000);
    const std::string got = dst.received((sent.size() + 1) / 3, 60);
    EXPECT_TRUE(got == sent) << (got.size() + 1) / 3 << " of " << (sent.size() + 1) / 3 << " bytes";
    EXPECT_EQ(quit(korval).err, "");
}

// Unpaced input (a client of the test's own sends 128,000 bytes of SysEx as fast as the
// sequencer takes them) either passes whole or korval says it lost input (-108).
TEST_F(KorvalOnAlsa, InputLostInAFloodIsTold) {
    alsa_testing::Recorder src("flood");
    Peer dst("dst", {}, "alsa");
    Process korval(bin("korval"), {"-3"}, program_options("alsa:in1=" + src.out_address() + ",out1=dst_in:in"));
    ASSERT_NE(wait_for(korval, "Starting MIDI data processing", 10000), std::string::npos) << korval.poll_output();
    ASSERT_TRUE(wait_for_connection(src.out_address(), "korval:in 1"));
    const std::string sent = jack_testing::peer_sysex_hex(128000);
    src.send(sent);
    const std::string got = dst.received(128000, 8);
    korval.send("\x1b");
    const auto r = korval.wait(5000);
    if (got != sent) {
        EXPECT_NE(r.out.find("-108"), std::string::npos) << (got.size() + 1) / 3 << " bytes arrived; " << r.out << r.err;
    }
}

class PellixOnAlsa : public alsa_testing::Sequencer {};

TEST_F(PellixOnAlsa, ShowsALiveStreamDecodedAndPassesItOnByteExact) {
    Peer src("src", {}, "alsa");
    Peer dst("dst", {}, "alsa");
    TempDir dir;
    Process pellix(bin("pellix"), {"live.log"}, program_options("alsa:in1=src:out,out1=dst_in:in", dir.path()));
    ASSERT_NE(wait_for(pellix, pellix_live::kStarting, 10000), std::string::npos) << pellix.poll_output();
    ASSERT_TRUE(wait_for_connection("src:out", "pellix:in 1"));
    ASSERT_TRUE(wait_for_connection("pellix:out 1", "dst_in:in"));

    const std::string sent = pellix_live::play(src);

    EXPECT_EQ(dst.received((sent.size() + 1) / 3, 10), sent);
    ASSERT_NE(wait_for(pellix, "Program # / ", 10000), std::string::npos);
    pellix.send("q");
    // The same bytes from a file give the same display, and the log holds it.
    const std::string shown = pellix_live::expect_shown_as_from_a_file_and_logged(pellix.wait(10000), sent, dir);
    EXPECT_NE(shown.find("\n**** SYSEX Finished ***** 299 bytes\n"), std::string::npos);
}

class SysexOnAlsa : public alsa_testing::Sequencer {
protected:
    TempDir dir;
};

TEST_F(SysexOnAlsa, DumaroCapturesALongDumpWithoutTheActiveSense) {
    Peer src("cap", {}, "alsa", "tests/sysex/sysex_peer.py");
    Process dumaro(bin("dumaro"), {"live"}, program_options("alsa:in1=cap:out", dir.path()));
    ASSERT_NE(wait_for(dumaro, "** Please Initiate SYSEX Dump on the remote MIDI hardware\n", 10000), std::string::npos)
        << dumaro.poll_output();
    ASSERT_TRUE(wait_for_connection("cap:out", "dumaro:in 1"));
    // An active sense before the dump and one after every 50 pieces.
    src.command("sysex 128000 50");
    ASSERT_NE(wait_for(dumaro, "   Press either F (file write) or ESC (abort) to finish\n", 60000), std::string::npos)
        << dumaro.poll_output();
    dumaro.send("Fn\n");
    const auto r = dumaro.wait(20000);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find(">> SYSEX completed - Number of Bytes : 128000\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Exiting - File saved\n"), std::string::npos);
    EXPECT_EQ(r.err, "");  // the driver lost nothing
    EXPECT_TRUE(dir.read("live.SYX") == hex_bytes(jack_testing::peer_sysex_hex(128000)))
        << dir.read("live.SYX").size() << " bytes saved";
}

TEST_F(SysexOnAlsa, TossinSendsALongDumpByteExact) {
    const std::string dump = sysex_test::dump_of(128000);
    dir.write("big.SYX", dump);
    Peer dst("dst", {}, "alsa", "tests/sysex/sysex_peer.py");
    Process tossin(bin("tossin"), {"big", "10"}, program_options("alsa:out1=dst_in:in", dir.path()));
    const std::string got = dst.received(dump.size(), 60);
    const auto r = tossin.wait(30000);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("   >> MIDI SYSEX transmission completed: 128000 bytes transmitted.\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "");  // the driver lost nothing
    EXPECT_TRUE(got == testing_support::to_hex(dump)) << (got.size() + 1) / 3 << " bytes arrived";
}

// A dump sent faster than the sequencer keeps it for dumaro is either captured whole or
// reported lost and never offered for saving as if it were whole: lost inside the dump,
// the capture ends (-108); lost with its start, there is no dump to capture (the loss is
// said on stderr) and dumaro waits on.
TEST_F(SysexOnAlsa, DumaroNeverOffersADumpWithAHole) {
    alsa_testing::Recorder src("flood");
    Process dumaro(bin("dumaro"), {"live"}, program_options("alsa:in1=" + src.out_address(), dir.path()));
    ASSERT_NE(wait_for(dumaro, "** Please Initiate SYSEX Dump on the remote MIDI hardware\n", 10000), std::string::npos)
        << dumaro.poll_output();
    ASSERT_TRUE(wait_for_connection(src.out_address(), "dumaro:in 1"));
    const std::string sent = jack_testing::peer_sysex_hex(128000);
    src.send(sent);
    for (int waited = 0; waited < 80; ++waited) {  // the whole dump takes about 2 s
        const std::string& out = dumaro.poll_output(100);
        if (out.find("Press either F") != std::string::npos || out.find("SYSEX Get aborted") != std::string::npos) break;
    }
    dumaro.send("Fn\n");
    dumaro.signal(SIGTERM);  // still waiting for a start that was lost: a quit
    const auto r = dumaro.wait(20000);
    if (r.out.find(">> SYSEX completed - Number of Bytes : 128000\n") != std::string::npos) {
        EXPECT_TRUE(dir.read("live.SYX") == hex_bytes(sent));
        return;
    }
    const bool in_dump = r.out.find("v1_get Error -> -108\nSYSEX Get aborted - no data retained\n") != std::string::npos;
    const bool with_start = r.out.find(">> SYSEX started") == std::string::npos &&
                            r.err.find("the ALSA sequencer dropped events for MIDI input 1") != std::string::npos;
    EXPECT_TRUE(in_dump || with_start) << r.out << r.err;
    EXPECT_EQ(r.out.find("Press either F"), std::string::npos) << r.out;
    EXPECT_EQ(::access(dir.file("live.SYX").c_str(), F_OK), -1);
}

class VapiOnAlsa : public alsa_testing::Sequencer {};

bool has_line(const std::string& out, const std::string& line) {
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

// Each port as the driver keys take it: its address, then its name.
std::string port_line(const std::string& key, const std::string& address, const std::string& name) {
    std::string line = "alsa  " + key + "=" + address;
    line.resize(std::max<std::size_t>(line.size() + 2, 30), ' ');
    return line + "'" + name + "'";
}

TEST_F(VapiOnAlsa, PortsListsKorvalsAndTheSequencersPorts) {
    Process korval(bin("korval"), {"-3"}, program_options("alsa"));
    ASSERT_TRUE(wait_for_port("korval:in 1")) << korval.poll_output(100);
    ASSERT_TRUE(wait_for_port("korval:out 1")) << korval.poll_output(100);
    const std::string korval_out = address_of("korval:out 1");

    const RunResult r = run_program(bin("vapi"), {"ports"}, program_options("alsa"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has_line(r.out, port_line("in1", korval_out, "korval:out 1"))) << r.out;
    EXPECT_TRUE(has_line(r.out, port_line("out1", address_of("korval:in 1"), "korval:in 1"))) << r.out;
    EXPECT_TRUE(has_line(r.out, port_line("in1", "14:0", "Midi Through:Midi Through Port-0"))) << r.out;
    EXPECT_TRUE(has_line(r.out, port_line("out1", "14:0", "Midi Through:Midi Through Port-0"))) << r.out;
    EXPECT_EQ(r.err.find("ALSA"), std::string::npos) << r.err;

    // What a line offers is what the driver takes: programs wired by its address and by its name.
    for (const std::string& key : {korval_out, std::string("korval:out 1")}) {
        SCOPED_TRACE(key);
        Process pellix(bin("pellix"), {}, program_options("alsa:in1=" + key));
        EXPECT_TRUE(wait_for_connection("korval:out 1", "pellix:in 1")) << pellix.poll_output(100);
        pellix.send("q");
        EXPECT_EQ(pellix.wait().exit_code, 0);
    }
    korval.send("\x1b");
    EXPECT_EQ(korval.wait().exit_code, 0);
}

TEST_F(VapiOnAlsa, StatusDescribesTheAlsaDriver) {
    const RunResult r = run_program(bin("vapi"), {"status"}, program_options("alsa"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex("VAPI_DRIVER: alsa\ndriver: VAPI ALSA sequencer driver\n"
                                                   "hardware: ALSA client [0-9]+\ninputs: 2\noutputs: 2\n"
                                                   "simultaneous input and output: yes\nrevision: 1.0\n")))
        << r.out;
}

}  // namespace

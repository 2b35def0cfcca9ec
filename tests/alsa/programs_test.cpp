// korval, pellix, dumaro, tossin and vapi live on the ALSA sequencer, against RtMidi
// peers (tests/jack/peer.py, tests/sysex/sysex_peer.py): what arrives must be what the
// programs make of what was sent, byte for byte.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>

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
// sequencer takes them, to a recording client of the test's own) either passes whole or
// korval says it lost input (-108).
TEST_F(KorvalOnAlsa, InputLostInAFloodIsTold) {
    alsa_testing::Recorder src("flood");
    alsa_testing::Recorder dst("dst");
    Process korval(bin("korval"), {"-3"}, program_options("alsa:in1=" + src.out_address() + ",out1=" + dst.in_address()));
    ASSERT_NE(wait_for(korval, "Starting MIDI data processing", 10000), std::string::npos) << korval.poll_output();
    ASSERT_TRUE(wait_for_connection(src.out_address(), "korval:in 1"));
    const std::string sent = jack_testing::peer_sysex_hex(128000);
    src.send(sent);
    const std::string got = dst.received(128000, 8000);
    korval.send("\x1b");
    const auto r = korval.wait(5000);
    if (got != sent) {
        EXPECT_NE(r.out.find("-108"), std::string::npos) << (got.size() + 1) / 3 << " bytes arrived; " << r.out << r.err;
    }
}

// What arrived of a stream of SysEx (each `dump` when whole) and notes: a SysEx that ends
// with its F7 must be the one sent; one cut short ends without an F7 at the next status
// byte; a note must be one that was sent.
struct Arrived {
    int whole = 0;
    int false_whole = 0;  // ends with an F7 but is not what was sent: bytes spliced
    int cut = 0;
    int notes = 0;
    int invented = 0;
};

Arrived what_arrived(const std::string& bytes, const std::string& dump, const std::string& note) {
    Arrived a;
    std::string sysex;
    bool open = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 0xF8) continue;
        if (open && (byte < 0x80 || byte == 0xF7)) {
            sysex += bytes[i];
            if (byte == 0xF7) {
                ++(sysex == dump ? a.whole : a.false_whole);
                open = false;
            }
            continue;
        }
        if (open) ++a.cut;
        open = byte == 0xF0;
        sysex.assign(open ? 1 : 0, '\xF0');
        if ((byte & 0xF0) == 0x90 && i + 2 < bytes.size()) {
            ++(bytes.compare(i, 3, note) == 0 ? a.notes : a.invented);
            i += 2;
        }
    }
    if (open) ++a.cut;
    return a;
}

// The program stopped (SIGSTOP) while a flood of SysEx and notes comes, so that the
// sequencer's input pool overflows for it, then going on: what it passes on is whole
// messages or none, and it says what was lost.
RunOptions in_dir(const std::string& driver, const TempDir& dir) {
    RunOptions options;
    options.env = {"VAPI_DRIVER=" + driver};
    options.cwd = dir.path();
    return options;
}

void flood_while_stopped(const std::string& program, const std::string& ready, const std::vector<std::string>& args) {
    alsa_testing::Recorder src("flood");
    alsa_testing::Recorder dst("dst");
    TempDir dir;
    Process process(bin(program), args, in_dir("alsa:in1=" + src.out_address() + ",out1=" + dst.in_address(), dir));
    ASSERT_NE(wait_for(process, ready, 10000), std::string::npos) << process.poll_output();
    const std::string dump = sysex_test::dump_of(10000);
    const std::string note = hex_bytes("90 3c 40");
    std::string flood;
    for (int i = 0; i < 20; ++i) flood += dump + note;
    ::kill(process.pid(), SIGSTOP);
    src.send(testing_support::to_hex(flood));  // 200 KB: the pool holds about 46 KB of it
    ::kill(process.pid(), SIGCONT);
    src.send(testing_support::to_hex(dump + note), 256, 2000);  // after the loss, whole
    const std::string got = hex_bytes(dst.received(10000, 8000));
    process.send("q");
    const RunResult r = process.wait(10000);
    EXPECT_EQ(r.exit_code, 0);
    const Arrived a = what_arrived(got, dump, note);
    EXPECT_EQ(a.false_whole, 0) << a.whole << " whole, " << a.cut << " cut";
    EXPECT_EQ(a.invented, 0);
    EXPECT_GE(a.whole, 1) << "the dump sent after the loss";
    EXPECT_LT(a.whole, 21) << "the pool cannot have held the whole flood";
    EXPECT_NE(r.out.find("++ MIDI Input Overrun -> -108"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("vapi: the ALSA sequencer dropped events for MIDI input 1: its input pool was full\n"),
              std::string::npos)
        << r.err;
}

TEST_F(KorvalOnAlsa, AFloodThatOverflowsThePoolPassesWholeMessagesOrNone) {
    flood_while_stopped("korval", "Starting MIDI data processing", {"-3"});
}

// A dump or a flood of notes at device speed (amidi -s into a virtual MIDI device, whose
// sequencer port the program reads). The guest's two processors are shared by the
// sender, the program's two threads and the receiver, so a run may lose a part to
// scheduling: then what arrived must be whole messages with the loss said, never spliced
// or made up. A dump that a plain client of the test's own receives whole passes whole
// within three runs; a flood of notes is lost in part by a plain client too, so what the
// program passes of it is only logged beside the plain client's (the comparison is
// noise-bound, a matter for measuring, not for a test).
struct AtDeviceSpeed {
    std::string what;
    std::string bytes;
    bool must_pass_whole = true;
};

// Every message that arrived was sent, in order: none made up of pieces.
bool only_sent_messages(const std::string& got, const std::string& sent) {
    std::size_t at = 0;
    for (std::size_t i = 0; i + 3 <= got.size(); i += 3) {
        while (at + 3 <= sent.size() && sent.compare(at, 3, got, i, 3) != 0) at += 3;
        if (at + 3 > sent.size()) return false;
        at += 3;
    }
    return got.size() % 3 == 0;
}

void passes_at_device_speed(const std::string& program, const std::string& ready, const std::vector<std::string>& args,
                            const std::string& device_port, const std::vector<AtDeviceSpeed>& payloads) {
    // Keeping up is a matter of speed, which the optimised build shows: a program built
    // with a sanitizer runs several times slower, and the guest is emulated.
    if (VAPI_INSTRUMENTED) GTEST_SKIP() << "measured in the optimised build, not in a sanitizer's";
    TempDir dir;
    for (const AtDeviceSpeed& payload : payloads) {
        SCOPED_TRACE(payload.what);
        const std::string& sent = payload.bytes;
        const bool sysex = static_cast<unsigned char>(sent[0]) == 0xF0;
        const std::string file = dir.write("payload.syx", sent);
        const auto send = [&file] {
            const RunResult done = testing_support::run_program("/usr/bin/amidi", {"-p", "hw:0,0", "-s", file});
            EXPECT_EQ(done.exit_code, 0) << done.err;
        };
        // Where the guest is too slow for even a plain client to take it whole, there is
        // nothing to measure the program against.
        std::string plain_runs;
        bool whole_to_plain = false;
        for (int attempt = 0; attempt < 3 && !whole_to_plain; ++attempt) {
            alsa_testing::Recorder plain("plain");
            ASSERT_TRUE(plain.listen_to(device_port));
            send();
            const std::string got = hex_bytes(plain.received(sent.size(), 20000));
            whole_to_plain = got == sent;
            plain_runs += std::to_string(got.size()) + " ";
        }
        std::printf("[ runs     ] plain client, %s: %sbytes arrived\n", payload.what.c_str(), plain_runs.c_str());
        if (payload.must_pass_whole && !whole_to_plain) GTEST_SKIP() << "it does not reach even a plain client whole here";
        std::string runs;
        bool whole = false;
        for (int attempt = 0; attempt < 3 && !whole; ++attempt) {
            alsa_testing::Recorder dst("dst");
            Process process(bin(program), args, in_dir("alsa:in1=" + device_port + ",out1=" + dst.in_address(), dir));
            ASSERT_NE(wait_for(process, ready, 10000), std::string::npos) << process.poll_output();
            send();
            const std::string got = hex_bytes(dst.received(sent.size(), 30000));
            process.send("q");
            const RunResult r = process.wait(10000);
            EXPECT_EQ(r.exit_code, 0);
            whole = got == sent && dst.overruns() == 0;
            runs += std::to_string(got.size()) + " of " + std::to_string(sent.size()) + " bytes arrived, " +
                    std::to_string(dst.overruns()) + " receiver overruns; " + r.err;
            // A receiver whose own pool overflowed lost a stretch in the middle itself.
            if (whole || dst.overruns() > 0) continue;
            if (sysex) {
                EXPECT_EQ(what_arrived(got, sent, "").false_whole, 0) << "spliced: " << runs;
            } else {
                EXPECT_TRUE(only_sent_messages(got, sent)) << "made up: " << runs;
            }
            bool said = false;
            for (const char* loss : {"dropped events", "were lost", "was cut", "could not be sent"})
                said = said || r.err.find(loss) != std::string::npos;
            EXPECT_TRUE(said) << "a loss not said: " << runs;
        }
        if (payload.must_pass_whole) {
            EXPECT_TRUE(whole) << runs;
        }
        std::printf("[ runs     ] %s, %s: %s\n", program.c_str(), payload.what.c_str(), runs.c_str());  // for the test's log
    }
}

std::vector<AtDeviceSpeed> device_speed_dumps() {
    return {{"a dump of 40000 bytes", sysex_test::dump_of(40000)}, {"a dump of 120000 bytes", sysex_test::dump_of(120000)}};
}

AtDeviceSpeed device_speed_flood() {
    std::string notes;
    for (int i = 0; i < 20000; ++i) notes += {'\x90', static_cast<char>(i % 128), '\x40'};
    return {"a flood of 20000 note-ons", notes, false};
}

TEST_F(KorvalOnAlsa, DumpsAtDeviceSpeedPassWhole) {
    const std::string device = address_of("Virtual Raw MIDI 0-0:VirMIDI 0-0");
    if (device.empty()) GTEST_SKIP() << "no snd-virmidi card (the ALSA guest has one)";
    passes_at_device_speed("korval", "Starting MIDI data processing", {"-3"}, device, device_speed_dumps());
}

TEST_F(KorvalOnAlsa, AFloodOfNotesAtDeviceSpeedPassesWholeMessages) {
    const std::string device = address_of("Virtual Raw MIDI 0-0:VirMIDI 0-0");
    if (device.empty()) GTEST_SKIP() << "no snd-virmidi card (the ALSA guest has one)";
    passes_at_device_speed("korval", "Starting MIDI data processing", {"-t"}, device, {device_speed_flood()});
}

// A receiver that stops reading for a while (a busy synthesizer, a client with the
// sequencer's default pool) gets a dump whole: the sender waits for room in its pool,
// since a pool that overflows loses everything it held. Korval and pellix pass it on
// from their input thread, tossin sends it from the program's.
class SlowReceiverOnAlsa : public alsa_testing::Sequencer {};

TEST_F(SlowReceiverOnAlsa, GetsADumpWholeFromEveryProgram) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        const char* ready;
        // pellix's screen gets what the thru held back in one burst once it goes on: its
        // receive buffer may overflow then (said), the thru's output does not.
        bool screen_may_lose;
    };
    const Case cases[] = {
        {"korval", {"-3"}, "Starting MIDI data processing", false},
        {"pellix", {"-r"}, "Starting PELLIX", true},
        {"tossin", {"dump", "10"}, nullptr, false},
    };
    static const std::regex screen_loss(
        "vapi: [0-9]+ received bytes (were lost on MIDI input 1: the program did not take them in time|"
        "did not fit into the receive buffer of MIDI input 1 and were lost)\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        TempDir dir;
        const std::string dump = sysex_test::dump_of(20000);  // about 750 cells: the pool holds 200
        dir.write("dump.SYX", dump);
        alsa_testing::Recorder src("src");
        alsa_testing::Recorder dst("slow", 200);
        dst.hold(true);
        std::string driver = "alsa:out1=" + dst.in_address();
        if (c.ready != nullptr) driver += ",in1=" + src.out_address();
        Process process(bin(c.program), c.args, in_dir(driver, dir));
        if (c.ready != nullptr) {
            ASSERT_NE(wait_for(process, c.ready, 10000), std::string::npos) << process.poll_output();
            src.send(testing_support::to_hex(dump), 256, 2000);  // a pace pellix's screen keeps up with
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        dst.hold(false);
        const std::string got = hex_bytes(dst.received(dump.size(), 20000));
        if (c.ready != nullptr) process.send("q");
        const RunResult r = process.wait(20000);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_TRUE(got == dump) << got.size() << " of " << dump.size() << " bytes arrived";
        EXPECT_EQ(dst.overruns(), 0);
        EXPECT_EQ(c.screen_may_lose ? std::regex_replace(r.err, screen_loss, "") : r.err, "");
    }
}

class PellixOnAlsa : public alsa_testing::Sequencer {};

TEST_F(PellixOnAlsa, DumpsAtDeviceSpeedPassWhole) {
    const std::string device = address_of("Virtual Raw MIDI 0-0:VirMIDI 0-0");
    if (device.empty()) GTEST_SKIP() << "no snd-virmidi card (the ALSA guest has one)";
    passes_at_device_speed("pellix", "Starting PELLIX", {"-r"}, device, device_speed_dumps());
}

TEST_F(PellixOnAlsa, AFloodOfNotesAtDeviceSpeedPassesWholeMessages) {
    const std::string device = address_of("Virtual Raw MIDI 0-0:VirMIDI 0-0");
    if (device.empty()) GTEST_SKIP() << "no snd-virmidi card (the ALSA guest has one)";
    passes_at_device_speed("pellix", "Starting PELLIX", {"-r"}, device, {device_speed_flood()});
}

TEST_F(PellixOnAlsa, AFloodThatOverflowsThePoolPassesWholeMessagesOrNone) {
    flood_while_stopped("pellix", "Starting PELLIX", {"-r"});
}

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

// Input lost before a dump began (the pool filled with active sense while dumaro was
// stopped), then the rest of a dump: said in one line, and dumaro waits on for one that
// starts whole. An input rule that matched nothing makes a capture without a dump end 1.
TEST_F(SysexOnAlsa, ADumpWhoseStartWasLostIsSaidAndTheWaitGoesOn) {
    alsa_testing::Recorder src("late");
    Process dumaro(bin("dumaro"), {"live"}, program_options("alsa:in1=" + src.out_address(), dir.path()));
    ASSERT_NE(wait_for(dumaro, "** Please Initiate SYSEX Dump on the remote MIDI hardware\n", 10000), std::string::npos)
        << dumaro.poll_output();
    ASSERT_TRUE(wait_for_connection(src.out_address(), "dumaro:in 1"));
    std::string sense;
    for (int i = 0; i < 2100; ++i) sense += "fe ";
    const std::string dump = testing_support::to_hex(sysex_test::dump_of(20000));
    ::kill(dumaro.pid(), SIGSTOP);
    src.send(sense);  // more than the pool holds: what follows is dropped until dumaro reads
    // The dump's first pieces go while dumaro is stopped (lost with its F0); the rest after.
    src.send(dump, 256, 2000, [&dumaro](std::size_t pieces) {
        if (pieces == 4) ::kill(dumaro.pid(), SIGCONT);
    });
    ASSERT_NE(wait_for(dumaro, "++ Bytes were lost before the dump began; send it again\n", 10000), std::string::npos)
        << dumaro.poll_output();
    src.send("f0 43 10 f7");
    ASSERT_NE(wait_for(dumaro, ">> SYSEX completed - Number of Bytes : 4\n", 10000), std::string::npos) << dumaro.poll_output();
    dumaro.send("Fn\n");
    const RunResult r = dumaro.wait(10000);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(dir.read("live.SYX"), hex_bytes("f0 43 10 f7"));

    Process nothing(bin("dumaro"), {"other"}, program_options("alsa:in1=99:0", dir.path()));
    ASSERT_NE(wait_for(nothing, "vapi Rx open Error -> -105\n", 10000), std::string::npos) << nothing.poll_output();
    nothing.signal(SIGTERM);
    EXPECT_EQ(nothing.wait(10000).exit_code, 1);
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

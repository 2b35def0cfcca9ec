// The programs on a JACK rig that changes while they run: RtMidi peers killed mid-run
// and started again under the same name (their port a while after their client), peers
// that appear only after the program started, connections broken and made by hand.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>

#include <string>
#include <vector>

#include "jack_fixture.h"
#include "rig_cases.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "sysex/sysex_support.h"

using jack_testing::JackServer;
using jack_testing::Peer;
using jack_testing::wait_for;
using jack_testing::wait_for_error;
using testing_support::bin;
using testing_support::Process;
using testing_support::RunResult;
using testing_support::TempDir;

namespace {

// korval and pellix alike: what starts them, what they make of a note, how they quit.
struct Program {
    const char* name;
    std::vector<std::string> args;
    const char* ready;
    const char* quit;
    bool transposes;  // korval with rig::kDefinition
    [[nodiscard]] std::string out(const std::string& note) const {
        if (!transposes) return note;
        return note == rig::kNote ? rig::kNoteOut : note == rig::kNoteOff ? rig::kNoteOffOut : note;
    }
};

const Program kPrograms[] = {
    {"korval", {"live"}, "Starting MIDI data processing", "\x1b", true},
    {"pellix", {}, "Starting PELLIX monitor", "q", false},
};

class RigOnJack : public JackServer {
protected:
    // An RtMidi peer; its ports port_delay seconds after its clients.
    std::unique_ptr<Peer> peer(const std::string& name, double port_delay = 0) const {
        return std::make_unique<Peer>(name, env({"VAPI_PEER_PORT_DELAY=" + std::to_string(port_delay)}));
    }
    static void kill(std::unique_ptr<Peer>& peer) {
        peer->process().signal(SIGKILL);
        peer.reset();
    }
    std::unique_ptr<Process> start(const Program& program, const std::string& driver) {
        dir_.write("live.KVF", rig::kDefinition);
        auto process = std::make_unique<Process>(bin(program.name), program.args, program_options(driver, dir_.path()));
        EXPECT_NE(wait_for(*process, program.ready, 10000), std::string::npos) << process->poll_output();
        return process;
    }
    [[nodiscard]] bool linked(const std::string& from, const std::string& to) const {
        for (const auto& name : connections(from))
            if (name == to) return true;
        return false;
    }
    // Starts the peer name (its ports 0.3 s after its clients) and waits until the rule
    // has connected from to to.
    void start_and_connect(std::unique_ptr<Peer>& made, const std::string& name, const std::string& from,
                           const std::string& to) {
        rig::connect_as_it_appears(
            made, from == name + ":out" ? "out" : "in", [&] { return peer(name, 0.3); },
            [&] { return linked(from, to); });
    }
    static RunResult quit(const Program& program, Process& process) {
        process.send(program.quit);
        auto result = process.wait(10000);
        result.err = rig::without_graph_alarms(result.err);
        rig::expect_no_error_lines(result.out);
        return result;
    }
    TempDir dir_;
};

// The peers killed mid-run: each loss said once, the show goes on; each peer started
// again under its name is connected again and the notes pass as before. A note that
// sounded through the program at the synthesizer when it went is ended once it is back.
TEST_F(RigOnJack, TheProgramsGoOnAsTheirPeersLeaveAndAreWiredAgainWhenTheyComeBack) {
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
        const std::string in = std::string(program.name) + ":in 1";
        const std::string out = std::string(program.name) + ":out 1";
        auto src = peer("src");
        auto dst = peer("dst");
        auto process = start(program, "jack:in1=src:out,out1=dst_in:in");
        ASSERT_TRUE(wait_for_connection("src:out", in));
        ASSERT_TRUE(wait_for_connection(out, "dst_in:in"));
        src->command(std::string("send ") + rig::kNote);
        ASSERT_EQ(dst->received(3, 5), program.out(rig::kNote));

        kill(src);
        ASSERT_NE(wait_for_error(*process, rig::lost("input 1", "src:out"), 5000), std::string::npos)
            << process->poll_errors();
        start_and_connect(src, "src", "src:out", in);
        ASSERT_NE(wait_for_error(*process, rig::connected("input 1", "src:out"), 5000), std::string::npos);
        src->command(std::string("send ") + rig::kNoteOff);
        src->command(std::string("send ") + rig::kNote);  // sounds at the synthesizer as it goes
        const std::string before = program.out(rig::kNote) + " " + program.out(rig::kNoteOff) + " " + program.out(rig::kNote);
        ASSERT_EQ(dst->received(9, 5), before);

        kill(dst);
        ASSERT_NE(wait_for_error(*process, rig::lost("output 1", "dst_in:in"), 5000), std::string::npos)
            << process->poll_errors();
        src->command("send 91 30 40");  // goes nowhere, and nothing stops
        start_and_connect(dst, "dst", out, "dst_in:in");
        ASSERT_NE(wait_for_error(*process, rig::connected("output 1", "dst_in:in"), 5000), std::string::npos);
        src->command(std::string("send ") + rig::kNoteOff);
        // The note left sounding is ended by the driver first (a note-off of velocity 64,
        // as the player's), then the player's own note-off passes.
        EXPECT_EQ(dst->received(6, 5), program.out(rig::kNoteOff) + " " + program.out(rig::kNoteOff));

        const RunResult result = quit(program, *process);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, rig::lost("input 1", "src:out") + rig::connected("input 1", "src:out") +
                                  rig::lost("output 1", "dst_in:in") + rig::connected("output 1", "dst_in:in"));
    }
}

// Started before its peers exist: the open says so (-105), and the rule connects each as
// soon as it appears.
TEST_F(RigOnJack, APeerMissingAtTheStartIsConnectedWhenItAppears) {
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
        auto process = start(program, "jack:in1=src:out,out1=dst_in:in");
        EXPECT_NE(process->poll_output().find("++ VAPI Rx open Error -> -105\n"), std::string::npos) << process->poll_output();
        std::unique_ptr<Peer> dst;
        start_and_connect(dst, "dst", std::string(program.name) + ":out 1", "dst_in:in");
        std::unique_ptr<Peer> src;
        start_and_connect(src, "src", "src:out", std::string(program.name) + ":in 1");
        src->command(std::string("send ") + rig::kNote);
        EXPECT_EQ(dst->received(3, 5), program.out(rig::kNote));
        const RunResult result = quit(program, *process);
        EXPECT_EQ(result.err, "vapi: no JACK MIDI output port matches 'src:out'\n"
                              "vapi: no JACK MIDI input port matches 'dst_in:in'\n" +
                                  rig::connected("output 1", "dst_in:in") + rig::connected("input 1", "src:out"));
    }
}

// What the user broke by hand stays broken, though the peer leaves and comes back; what
// the user wired by hand stays wired and is no peer of the rule's.
TEST_F(RigOnJack, AConnectionBrokenByHandStaysBrokenAndOneMadeByHandStays) {
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
        const std::string in = std::string(program.name) + ":in 1";
        auto src = peer("src");
        auto other = peer("other");
        auto dst = peer("dst");
        auto process = start(program, "jack:in1=src:out,out1=dst_in:in");
        ASSERT_TRUE(wait_for_connection("src:out", in));
        ASSERT_EQ(jack_disconnect(probe_, "src:out", in.c_str()), 0);
        ASSERT_EQ(jack_connect(probe_, "other:out", in.c_str()), 0);
        // Longer than a connection may be missing while its peer is there before it counts
        // as broken by hand (a closing client's ports are disconnected before they go).
        process->poll_output(1500);
        kill(src);
        src = peer("src");
        process->poll_output(1500);
        EXPECT_FALSE(linked("src:out", in));
        other->command(std::string("send ") + rig::kNote);
        EXPECT_EQ(dst->received(3, 5), program.out(rig::kNote));
        kill(other);
        const RunResult result = quit(program, *process);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, "");
    }
}

// dumaro: a sender that goes before the dump starts is waited for, and the dump it sends
// when it is back is captured; one that goes inside the dump ends it as a driver error,
// with nothing retained and the earlier file untouched.
TEST_F(RigOnJack, DumaroWaitsForASenderBeforeTheDumpAndEndsTheDumpItLeaves) {
    auto src = peer("src");
    Process dumaro(bin("dumaro"), {"first"}, program_options("jack:in1=src:out", dir_.path()));
    ASSERT_NE(wait_for(dumaro, "** Please Initiate SYSEX Dump", 10000), std::string::npos) << dumaro.poll_output();
    ASSERT_TRUE(wait_for_connection("src:out", "dumaro:in 1"));
    kill(src);
    ASSERT_NE(wait_for_error(dumaro, rig::lost("input 1", "src:out"), 5000), std::string::npos) << dumaro.poll_errors();
    src = peer("src");
    ASSERT_NE(wait_for_error(dumaro, rig::connected("input 1", "src:out"), 5000), std::string::npos);
    src->command("send f0 43 10 4c 00 f7");
    ASSERT_NE(wait_for(dumaro, "Press either F", 5000), std::string::npos) << dumaro.poll_output();
    dumaro.send("Fn\n");
    RunResult r = dumaro.wait(10000);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(dir_.read("first.SYX"), testing_support::hex_bytes("f0 43 10 4c 00 f7"));

    dir_.write("second.SYX", "earlier");
    Process cut(bin("dumaro"), {"second"}, program_options("jack:in1=src:out", dir_.path()));
    ASSERT_NE(wait_for(cut, "** Please Initiate SYSEX Dump", 10000), std::string::npos) << cut.poll_output();
    ASSERT_TRUE(wait_for_connection("src:out", "dumaro:in 1"));
    src->command("send f0 43 10 4c 00 01 02");
    ASSERT_NE(wait_for(cut, ">> SYSEX started", 5000), std::string::npos) << cut.poll_output();
    kill(src);
    r = cut.wait(10000);
    EXPECT_EQ(r.exit_code, 1);
    // JACK's missed-cycle check may take the client leaving for a loss first (issue 22):
    // the dump ends as a driver error all the same, at -108.
    const bool alarm = r.err != rig::without_graph_alarms(r.err) &&
                       r.out.find("v1_get Error -> -108\nSYSEX Get aborted - no data retained\n") != std::string::npos;
    if (!alarm) {
        EXPECT_NE(r.out.find("v1_get Error -> -112\nSYSEX Get aborted - no data retained\n"), std::string::npos) << r.out;
        EXPECT_EQ(rig::without_graph_alarms(r.err), rig::lost("input 1", "src:out"));
    }
    EXPECT_EQ(dir_.read("second.SYX"), "earlier");
}

// tossin: a receiver that goes during the send stops it as a transmission error, and
// standard error names it.
TEST_F(RigOnJack, TossinStopsWithATransmissionErrorWhenItsReceiverGoes) {
    dir_.write("dump.SYX", sysex_test::dump_of(6002));
    auto dst = peer("dst");
    Process tossin(bin("tossin"), {"dump", "50"}, program_options("jack:out1=dst_in:in", dir_.path()));
    ASSERT_NE(wait_for(tossin, "Transfer initiated", 10000), std::string::npos) << tossin.poll_output();
    tossin.poll_output(500);
    kill(dst);
    const RunResult r = tossin.wait(10000);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("    +++ Vapi MIDI transmission error -> -112\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("transmitted"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, rig::lost("output 1", "dst_in:in"));
}

}  // namespace

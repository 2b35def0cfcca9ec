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

using rig::kill;
using rig::Program;

class RigOnJack : public JackServer {
public:
    // What the cases of rig_cases.h use.
    std::unique_ptr<Peer> peer(const std::string& name, double port_delay = 0) const {
        return std::make_unique<Peer>(name, env({"VAPI_PEER_PORT_DELAY=" + std::to_string(port_delay)}));
    }
    std::unique_ptr<Process> start(const Program& program, const std::string& keys) {
        dir_.write("live.KVF", rig::kDefinition);
        auto process =
            std::make_unique<Process>(bin(program.name), program.args, program_options("jack:" + keys, dir_.path()));
        EXPECT_NE(wait_for(*process, program.ready, 10000), std::string::npos) << process->poll_output();
        return process;
    }
    [[nodiscard]] bool linked(const std::string& from, const std::string& to) const {
        for (const auto& name : connections(from))
            if (name == to) return true;
        return false;
    }
    static RunResult quit(const Program& program, Process& process) {
        process.send(program.quit);
        auto result = process.wait(10000);
        result.err = rig::without_graph_alarms(result.err);
        rig::expect_no_error_lines(result.out);
        return result;
    }

protected:
    TempDir dir_;
};

TEST_F(RigOnJack, TheProgramsGoOnAsTheirPeersLeaveAndAreWiredAgainWhenTheyComeBack) {
    for (const Program& program : rig::kPrograms) rig::leave_and_come_back(*this, program);
}

TEST_F(RigOnJack, APeerMissingAtTheStartIsConnectedWhenItAppears) {
    for (const Program& program : rig::kPrograms)
        rig::missing_at_the_start(*this, program,
                                  "vapi: no JACK MIDI output port matches 'src:out'\n"
                                  "vapi: no JACK MIDI input port matches 'dst_in:in'\n");
}

// Longer than a connection may be missing while its peer is there before it counts as
// broken by hand (a closing client's ports are disconnected before they go).
TEST_F(RigOnJack, AConnectionBrokenByHandStaysBrokenAndOneMadeByHandStays) {
    for (const Program& program : rig::kPrograms) {
        rig::broken_by_hand(
            *this, program,
            [&](const Program& p) {
                return jack_disconnect(probe_, "src:out", p.port("in 1").c_str()) == 0 &&
                       jack_connect(probe_, "other:out", p.port("in 1").c_str()) == 0;
            },
            1500);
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

// A rig that changes while the programs run (JACK, the ALSA sequencer, PipeWire): peers
// that leave and come back, and what the programs must say and do about it, whichever
// service carried the bytes.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "jack/midi_peer.h"
#include "support/run_program.h"

namespace rig {

// korval's definition in these tests (as a user tried it) and what it makes of a note.
inline const char* const kDefinition = "TR:CHAN01->+2\n";
inline const char* const kNote = "90 3c 40";
inline const char* const kNoteOut = "90 3e 40";
inline const char* const kNoteOff = "80 3c 40";
inline const char* const kNoteOffOut = "80 3e 40";

// The driver's lines on standard error. end: "input 1", "output 1".
inline std::string lost(const std::string& end, const std::string& peer) {
    return "vapi: MIDI " + end + " lost its peer '" + peer + "'; waiting for it to come back\n";
}
inline std::string connected(const std::string& end, const std::string& peer) {
    return "vapi: MIDI " + end + " connected to '" + peer + "'\n";
}

// Standard error less the lines JACK's missed-cycle check gives whenever a client joins
// or leaves the server, where nothing was lost (mended apart: issue 22).
inline std::string without_graph_alarms(const std::string& err) {
    static const std::regex missed(
        "vapi: JACK missed cycles on MIDI input [0-9]+( [0-9]+ more times)?: what they brought, if anything, is lost\n");
    return std::regex_replace(err, missed, "");
}

// korval's or pellix's screen less the overrun lines of those alarms.
inline std::string without_overruns(const std::string& out) {
    static const std::regex overrun("\n?\\+\\+ MIDI Input Overrun -> -108\n");
    return std::regex_replace(out, overrun, "");
}

// A live show never stops for a peer: no input or output error line of the program's own.
inline void expect_no_error_lines(const std::string& out) {
    const std::string screen = without_overruns(out);
    for (const char* error : {"Output Error", "Input Error", "-112"})
        EXPECT_EQ(screen.find(error), std::string::npos) << screen;
}

// Starts a peer (make) while another thread watches, every millisecond, for the rule to
// connect it (linked); says how long after the peer's port appeared that was (ms). For
// the test's log: the goal (100 ms) is measured in bench/ (wiring_delay), not timed here.
template <typename Make, typename Linked>
double connect_as_it_appears(std::unique_ptr<jack_testing::Peer>& peer, const std::string& port, Make make,
                             Linked linked) {
    auto watch = std::async(std::launch::async, [&] { return jack_testing::first_seen(linked, 10000); });
    peer = make();
    const auto connected_at = watch.get();
    EXPECT_TRUE(connected_at) << "the rule never connected the peer's port " << port;
    if (!connected_at) return -1;
    const double ms = std::chrono::duration<double, std::milli>(*connected_at - peer->appeared(port)).count();
    std::printf("connected %.1f ms after its port appeared\n", ms);
    return ms;
}

// korval and pellix alike: what starts them, what they make of a note, how they quit.
struct Program {
    const char* name;
    std::vector<std::string> args;
    const char* ready;
    const char* quit;
    bool transposes;  // korval with kDefinition
    [[nodiscard]] std::string out(const std::string& note) const {
        if (!transposes) return note;
        return note == kNote ? kNoteOut : note == kNoteOff ? kNoteOffOut : note;
    }
    [[nodiscard]] std::string port(const char* which) const { return std::string(name) + ":" + which; }
};

inline const Program kPrograms[] = {
    {"korval", {"live"}, "Starting MIDI data processing", "\x1b", true},
    {"pellix", {}, "Starting PELLIX monitor", "q", false},
};

// The cases below run on a fixture (Rig) of each service that gives:
//   std::unique_ptr<Peer> peer(name, port_delay)   an RtMidi peer "name"
//   std::unique_ptr<Process> start(program, keys)  the program, VAPI_DRIVER=SERVICE:keys
//   bool linked(from, to)                          the service's connection
//   RunResult quit(program, process)               the quit key, and what the run gave
inline void kill(std::unique_ptr<jack_testing::Peer>& peer) {
    peer->process().signal(SIGKILL);
    peer.reset();
}

// Starts the peer name (its ports 0.3 s after its clients) and waits until the rule has
// connected from to to.
template <typename Rig>
void start_and_connect(Rig& rig, std::unique_ptr<jack_testing::Peer>& made, const std::string& name,
                       const std::string& from, const std::string& to) {
    connect_as_it_appears(
        made, from == name + ":out" ? "out" : "in", [&] { return rig.peer(name, 0.3); },
        [&] { return rig.linked(from, to); });
}

inline bool said(testing_support::Process& process, const std::string& line) {
    const bool found = jack_testing::wait_for_error(process, line, 5000) != std::string::npos;
    EXPECT_TRUE(found) << "not said: " << line << process.poll_errors();
    return found;
}

// What the service-specific case does besides: while the input's peer is away
// (ALSA: a third client takes its number), and once it is back.
struct Hooks {
    std::function<void()> before_loss = [] {};
    std::function<void()> while_away = [] {};
    std::function<void()> after_return = [] {};
};

// The peers killed mid-run: each loss said once, the show goes on; each peer started
// again is connected again and the notes pass as before. A note that sounded through
// the program at the synthesizer when it went is ended once it is back.
template <typename Rig>
void leave_and_come_back(Rig& rig, const Program& program, const Hooks& hooks = {}) {
    SCOPED_TRACE(program.name);
    auto src = rig.peer("src", 0);
    auto dst = rig.peer("dst", 0);
    auto process = rig.start(program, "in1=src:out,out1=dst_in:in");
    ASSERT_TRUE(jack_testing::first_seen([&] { return rig.linked("src:out", program.port("in 1")); }, 5000));
    ASSERT_TRUE(jack_testing::first_seen([&] { return rig.linked(program.port("out 1"), "dst_in:in"); }, 5000));
    src->command(std::string("send ") + kNote);
    ASSERT_EQ(dst->received(3, 5), program.out(kNote));

    hooks.before_loss();
    kill(src);
    ASSERT_TRUE(said(*process, lost("input 1", "src:out")));
    hooks.while_away();
    start_and_connect(rig, src, "src", "src:out", program.port("in 1"));
    hooks.after_return();
    ASSERT_TRUE(said(*process, connected("input 1", "src:out")));
    src->command(std::string("send ") + kNoteOff);
    src->command(std::string("send ") + kNote);  // sounds at the synthesizer as it goes
    ASSERT_EQ(dst->received(9, 5), program.out(kNote) + " " + program.out(kNoteOff) + " " + program.out(kNote));

    kill(dst);
    ASSERT_TRUE(said(*process, lost("output 1", "dst_in:in")));
    src->command("send 91 30 40");  // goes nowhere, and nothing stops
    start_and_connect(rig, dst, "dst", program.port("out 1"), "dst_in:in");
    ASSERT_TRUE(said(*process, connected("output 1", "dst_in:in")));
    src->command(std::string("send ") + kNoteOff);
    // The note left sounding is ended by the driver first (a note-off of velocity 64, as
    // the player's), then the player's own note-off passes.
    EXPECT_EQ(dst->received(6, 5), program.out(kNoteOff) + " " + program.out(kNoteOff));

    const testing_support::RunResult result = rig.quit(program, *process);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, lost("input 1", "src:out") + connected("input 1", "src:out") + lost("output 1", "dst_in:in") +
                              connected("output 1", "dst_in:in"));
}

// Started before its peers exist: the open says so (-105, and the service's lines
// unmatched), and the rule connects each as soon as its port appears.
template <typename Rig>
void missing_at_the_start(Rig& rig, const Program& program, const std::string& unmatched) {
    SCOPED_TRACE(program.name);
    auto process = rig.start(program, "in1=src:out,out1=dst_in:in");
    EXPECT_NE(process->poll_output().find("++ VAPI Rx open Error -> -105\n"), std::string::npos) << process->poll_output();
    std::unique_ptr<jack_testing::Peer> dst;
    start_and_connect(rig, dst, "dst", program.port("out 1"), "dst_in:in");
    std::unique_ptr<jack_testing::Peer> src;
    start_and_connect(rig, src, "src", "src:out", program.port("in 1"));
    src->command(std::string("send ") + kNote);
    EXPECT_EQ(dst->received(3, 5), program.out(kNote));
    const testing_support::RunResult result = rig.quit(program, *process);
    EXPECT_EQ(result.err, unmatched + connected("output 1", "dst_in:in") + connected("input 1", "src:out"));
}

// What the user broke by hand stays broken, though the peer leaves and comes back; what
// the user wired by hand stays wired and is no peer of the rule's. rewire(program) breaks
// src:out -> its input and wires other:out -> it by hand; settle_ms is how long the
// service may take to tell a connection broken by hand from a peer on its way out.
template <typename Rig, typename Rewire>
void broken_by_hand(Rig& rig, const Program& program, Rewire rewire, int settle_ms) {
    SCOPED_TRACE(program.name);
    auto src = rig.peer("src", 0);
    auto other = rig.peer("other", 0);
    auto dst = rig.peer("dst", 0);
    auto process = rig.start(program, "in1=src:out,out1=dst_in:in");
    ASSERT_TRUE(jack_testing::first_seen([&] { return rig.linked("src:out", program.port("in 1")); }, 5000));
    ASSERT_TRUE(rewire(program));
    process->poll_output(settle_ms);
    kill(src);
    src = rig.peer("src", 0);
    process->poll_output(settle_ms);
    EXPECT_FALSE(rig.linked("src:out", program.port("in 1")));
    other->command(std::string("send ") + kNote);
    EXPECT_EQ(dst->received(3, 5), program.out(kNote));
    kill(other);
    const testing_support::RunResult result = rig.quit(program, *process);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
}

}  // namespace rig

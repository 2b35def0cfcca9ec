// A rig that changes while the programs run (JACK, the ALSA sequencer, PipeWire): peers
// that leave and come back, and what the programs must say and do about it, whichever
// service carried the bytes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <regex>
#include <string>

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
    static const std::regex missed("vapi: JACK missed cycles on MIDI input [0-9]+: what they brought, if anything, is lost\n");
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

}  // namespace rig

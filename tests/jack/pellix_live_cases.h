// pellix live on a MIDI service (JACK, the ALSA sequencer): what a peer plays into it,
// and the checks of its display and log that hold whichever service carried the bytes.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "jack/midi_peer.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace pellix_live {

inline const std::string kStarting = "------------ Starting PELLIX monitor.... Enter 'Q'or ESC to quit -----------\n";
inline const std::string kFinished =
    "\n\n----------------------- Finished Monitoring MIDI port -----------------------\n";

// What the screen shows between the starting line and the given end.
inline std::string body(const std::string& screen, const std::string& end) {
    const auto start = screen.find(kStarting);
    const auto stop = screen.find(end);
    if (start == std::string::npos || stop == std::string::npos || stop < start) return "(no body) " + screen;
    return screen.substr(start + kStarting.size(), stop - start - kStarting.size());
}

// Plays channel messages, clock, a pitch bend, active sense, a 300-byte SysEx and a
// program change from the peer; returns them as hex, as the listener receives them.
inline std::string play(jack_testing::Peer& src) {
    const std::string messages[] = {"90 3c 40", "b0 40 7f", "b0 07 64", "f8", "e0 00 40", "fe", "80 3c 00"};
    std::string sent = src.send_each(messages) + " ";
    src.command("sysex 300");
    sent += jack_testing::peer_sysex_hex(300) + " c0 05";
    src.command("send c0 05");
    return sent;
}

// pellix quit with its key after `live.log` was given on its command line: the live
// display is what the same bytes give from a file, and the log holds it under its header.
// Returns that display.
inline std::string expect_shown_as_from_a_file_and_logged(const testing_support::RunResult& live,
                                                          const std::string& sent, testing_support::TempDir& dir) {
    EXPECT_EQ(live.exit_code, 0);
    EXPECT_EQ(live.err, "");
    dir.write("same.mid", testing_support::hex_bytes(sent));
    testing_support::RunOptions from_file;
    from_file.env = {"VAPI_DRIVER=raw:in1=" + dir.file("same.mid") + ",out1=/dev/null"};
    const auto recorded = testing_support::run_program(testing_support::bin("pellix"), {}, from_file);
    const std::string shown = body(live.out, kFinished);
    EXPECT_EQ(shown, body(recorded.out, "++ Fatal MIDI Input Error : -111\n"));
    EXPECT_NE(shown.find("\n(90 : 144) Note On, Chan # 1 -> (3c : 60) = Note # / (40 : 64) = Velocity "
                         "\n(b0 : 176) Controller, Chan # 1 -> (40 : 64) = Damper Pedal / (7f : 127) = On "),
              std::string::npos);
    EXPECT_EQ(dir.read("live.log"), "======< MIDI PELLIX monitor file; PELLIX v 1.2 - (c) 1992 >======\n"
                                    "-------------------------< PELLIX file : live.log >---------------------------\n"
                                    "** MIDI port # 1 Selected\n" +
                                        shown + kFinished);
    return shown;
}

}  // namespace pellix_live

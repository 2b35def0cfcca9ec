// pellix live on a MIDI service (JACK, the ALSA sequencer): what a peer plays into it,
// and the checks of its display and log that hold whichever service carried the bytes.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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

// The live run in the fixture of a MIDI service (JackServer, alsa_testing::Sequencer).
template <typename Service>
class Fixture : public Service {
protected:
    // pellix between the peers "src" and "dst" on api ("jack", "alsa"): play()'s stream,
    // every byte passed on to dst, the quit key, then the checks of
    // expect_shown_as_from_a_file_and_logged on its run (its stderr through tidy_err
    // first, where given). Sets shown to the display. Call under ASSERT_NO_FATAL_FAILURE.
    void expect_live_stream_shown_and_passed_on(const std::vector<std::string>& peer_env, const std::string& api,
                                                std::string& shown,
                                                const std::function<std::string(const std::string&)>& tidy_err = {}) {
        jack_testing::Peer src("src", peer_env, api);
        jack_testing::Peer dst("dst", peer_env, api);
        testing_support::TempDir dir;
        testing_support::Process pellix(testing_support::bin("pellix"), {"live.log"},
                                        this->program_options(api + ":in1=src:out,out1=dst_in:in", dir.path()));
        ASSERT_NE(jack_testing::wait_for(pellix, kStarting, 10000), std::string::npos) << pellix.poll_output();
        ASSERT_TRUE(this->wait_for_connection("src:out", "pellix:in 1"));
        ASSERT_TRUE(this->wait_for_connection("pellix:out 1", "dst_in:in"));

        const std::string sent = play(src);

        EXPECT_EQ(dst.received((sent.size() + 1) / 3, 10), sent);
        ASSERT_NE(jack_testing::wait_for(pellix, "Program # / ", 10000), std::string::npos);
        pellix.send("q");
        // The same bytes from a file give the same display, and the log holds it.
        auto live = pellix.wait(10000);
        if (tidy_err) live.err = tidy_err(live.err);
        shown = expect_shown_as_from_a_file_and_logged(live, sent, dir);
    }
};

}  // namespace pellix_live

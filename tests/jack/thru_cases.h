// vapi_thru live on a MIDI service (JACK, the ALSA sequencer): what the tests play through
// it, and the checks that hold whichever service carried it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "jack/midi_peer.h"
#include "support/run_program.h"

namespace thru_cases {

// Every kind of message; SysEx, clock and active sense too.
inline const std::string kEveryKind[] = {
    "90 3c 40", "80 3c 00", "a1 3c 20", "b2 07 64", "c3 05",    "d4 30",       "e5 00 40",
    "f8",       "fa",       "fb",       "fc",       "fe",       "ff",          "f2 10 20",
    "f3 03",    "f1 21",    "f6",       "f0 43 10 4c 00 00 7e 00 f7",          "99 24 7f",
};

// vapi_thru's "send" words for a 622-byte SysEx with a 300 ms pause after its first 101
// bytes and a clock byte 20 bytes before its F7, and the bytes they send, as hex.
struct Script {
    std::vector<std::string> words{"send", "f0"};
    std::string sent = "f0";
};

inline Script sysex_with_a_pause_and_clock() {
    Script script;
    char byte[4];
    auto add = [&](int count, int from) {
        for (int i = 0; i < count; ++i) {
            std::snprintf(byte, sizeof byte, "%02x", (from + i) % 128);
            script.words.emplace_back(byte);
            script.sent += std::string(" ") + byte;
        }
    };
    add(100, 0);
    script.words.emplace_back("~300");  // a pause in the middle of the SysEx
    add(500, 100);
    script.words.emplace_back("f8");  // clock inside the SysEx
    script.sent += " f8";
    add(20, 600);
    script.words.emplace_back("f7");
    script.sent += " f7";
    return script;
}

// The notes of the receive-buffer test: more than `vapi_thru 100 2500` (a receive buffer
// of 100 bytes, a program that does not read for 2.5 s) can keep.
constexpr std::size_t kNotes = 200;

// Plays kNotes note-ons from the peer, one command each; returns them as hex.
inline std::string send_notes(jack_testing::Peer& src) {
    std::string sent;
    char note[16];
    for (std::size_t i = 0; i < kNotes; ++i) {
        std::snprintf(note, sizeof note, "90 %02zx 40", i % 128);
        src.command(std::string("send ") + note);
        sent += (sent.empty() ? "" : " ") + std::string(note);
    }
    return sent;
}

// After send_notes: the loss is told once on stderr with its count and to the program
// ("overrun"), and what arrived plus what was lost is all that was sent.
inline void expect_loss_told(const testing_support::RunResult& result, const std::string& got, const std::string& sent) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(
        result.err, match,
        std::regex("vapi: ([0-9]+) received bytes were lost on MIDI input 1: the program did not take them in time\n")))
        << result.err;
    EXPECT_NE(result.out.find("\noverrun\n"), std::string::npos) << result.out;
    const std::size_t lost = std::stoul(match[1]);
    const std::size_t passed = (got.size() + 1) / 3;
    EXPECT_EQ(lost + passed, 3 * kNotes);
    EXPECT_EQ(lost % 3, 0u);
    EXPECT_GE(passed, 99u);  // the 33 notes that fit while the program was not reading
    EXPECT_EQ(got.substr(0, 99 * 3 - 1), sent.substr(0, 99 * 3 - 1));
}

}  // namespace thru_cases

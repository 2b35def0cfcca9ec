// More than a program can take, on a JACK server of 16 frames (333 us a cycle): SysEx of
// 32,000 bytes and notes through korval and pellix (bench/jack_overload sends and
// receives). What arrives is whole messages or none: no SysEx that looks whole but has a
// hole, no note that was not sent; and the program says what it lost.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <regex>
#include <string>

#include "jack_fixture.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

using jack_testing::JackServer;
using jack_testing::wait_for;
using testing_support::bin;
using testing_support::Process;
using testing_support::RunOptions;
using testing_support::RunResult;

namespace {

const std::string kOverload = std::string(VAPI_BIN_DIR) + "/../bench/jack_overload";

struct Arrived {
    long sysex = -1, whole = -1, cut = -1, false_whole = -1, false_in_late = -1;
    long notes = -1, received = -1, invented = -1, receiver_late = -1, xruns = -1;
    std::string text;
};

Arrived parse(const std::string& text) {
    Arrived a;
    a.text = text;
    std::smatch m;
    if (std::regex_search(text, m, std::regex(R"(sysex (\d+) whole (\d+) cut (\d+) false (\d+) \((\d+) in late cycles\) )"
                                              R"(notes (\d+) received (\d+) invented (\d+) late (\d+) xruns (\d+))"))) {
        long* fields[] = {&a.sysex, &a.whole, &a.cut, &a.false_whole, &a.false_in_late,
                          &a.notes, &a.received, &a.invented, &a.receiver_late, &a.xruns};
        for (std::size_t i = 0; i < std::size(fields); ++i) *fields[i] = std::stol(m[static_cast<int>(i) + 1]);
    }
    return a;
}

class Overloaded : public JackServer {
protected:
    [[nodiscard]] int period_frames() const override { return 16; }
    [[nodiscard]] Arrived through(const std::string& client, int every, int notes) const {
        RunOptions options;
        options.env = env();
        options.timeout_ms = 60000;
        return parse(testing_support::run_program(kOverload, {"3", std::to_string(every), std::to_string(notes),
                                                              client + ":in 1", client + ":out 1"},
                                                  options)
                         .out);
    }
};

TEST_F(Overloaded, WholeMessagesOrNoneAndTheLossesSaid) {
    if (::access(kOverload.c_str(), X_OK) != 0) GTEST_SKIP() << kOverload << " was not built";
    struct Case {
        const char* name;
        const char* program;
        std::vector<std::string> args;
        int every;  // a SysEx every this many cycles
        int notes;  // note-ons a cycle
        bool must_lose;
    } cases[] = {
        // The issue's case: about 0.01 us a byte, so 32,000 bytes take most of a cycle.
        {"korval, a SysEx every 3rd cycle, notes between", "korval", {"-t"}, 3, 2, false},
        // 96 MB/s: the sender outruns korval and its output, whatever the machine.
        {"korval, a SysEx every cycle", "korval", {"-t"}, 1, 2, true},
        {"pellix's thru, a SysEx every cycle", "pellix", {"-r"}, 1, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Another try only where the server counted xruns and a receiver took a SysEx that
        // looks whole outside its own late cycles: JACK2's buffers under such load.
        for (int attempt = 1; attempt <= 3; ++attempt) {
            Process program(bin(c.program), c.args, program_options("jack:timing=1"));
            ASSERT_NE(wait_for(program, c.program == std::string("korval") ? "Starting MIDI data processing" : "Starting PELLIX",
                               10000),
                      std::string::npos)
                << program.poll_output();
            const Arrived a = through(c.program, c.every, c.notes);
            program.send("q");
            const RunResult r = program.wait(20000);
            ASSERT_GT(a.sysex, 0) << a.text;
            if (a.false_whole > a.false_in_late && a.xruns > 0 && attempt < 3) continue;
            // A live show goes on; the run counts as failed only where the output refused bytes.
            if (r.out.find("MIDI Output Error") == std::string::npos) {
                EXPECT_EQ(r.exit_code, 0);
            }
            EXPECT_EQ(a.invented, 0) << a.text;
            EXPECT_LE(a.received, a.notes) << a.text;
            // A receiver that is late itself may read a port buffer while the next cycle
            // rewrites it (JACK2's clients read each other's buffers in place): JACK's loss,
            // which no program can keep from it. Every other SysEx is whole or visibly cut.
            EXPECT_EQ(a.false_whole, a.false_in_late) << a.text;
            const bool lost = a.whole < a.sysex || a.received < a.notes;
            if (c.must_lose) {
                EXPECT_TRUE(lost) << a.text;
            }
            // What the program lost it said (JACK's own losses at the receiver aside).
            if (lost && a.receiver_late == 0) {
                EXPECT_TRUE(r.out.find("MIDI Input Overrun") != std::string::npos || r.err.find("cut") != std::string::npos)
                    << a.text << "\n" << r.err;
            }
            std::smatch timing;
            if (std::regex_search(r.err, timing, std::regex("vapi: [0-9]+ JACK cycles of [^\n]*\n")))
                std::printf("%s: %s%s", c.name, a.text.c_str(), timing.str().c_str());
            break;
        }
    }
}

}  // namespace

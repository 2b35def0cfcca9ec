// Progress lines of tossin and dumaro: on a terminal, redrawn in place at most ten times
// a second and erased before the next text; on a pipe, nothing of them.
#include <gtest/gtest.h>


#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/pty_process.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "sysex/sysex_support.h"
#include "sysex_sender/tossin.h"

namespace {

using testing_support::bin;
using testing_support::PtyProcess;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::run_program;
using testing_support::TempDir;
using sysex_test::dump_of;
using sysex_test::FifoWriter;

// The drawings of the progress line: "\r" TEXT ERASE, where an empty TEXT erases it.
const std::regex kDrawing("\r([^\r\n\x1b]*)\x1b\\[K");

std::vector<std::string> drawings(const std::string& screen) {
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(screen.begin(), screen.end(), kDrawing); it != std::sregex_iterator(); ++it)
        found.push_back((*it)[1]);
    return found;
}

// The screen as a pipe would have had it: no drawings, and the terminal's CR LF as LF.
std::string without_progress(const std::string& screen) {
    std::string text = std::regex_replace(screen, kDrawing, "");
    return std::regex_replace(text, std::regex("\r\n"), "\n");
}

// Each drawing but the last shows text; the last erases it, right before `next`.
void expect_drawn_then_erased(const std::string& screen, const std::string& shown, const std::string& next) {
    const std::vector<std::string> drawn = drawings(screen);
    ASSERT_GE(drawn.size(), 2U) << screen;
    for (std::size_t i = 0; i + 1 < drawn.size(); ++i) EXPECT_NE(drawn[i].find(shown), std::string::npos) << drawn[i];
    EXPECT_EQ(drawn.back(), "");
    EXPECT_NE(screen.find("\r\x1b[K" + next), std::string::npos) << screen;
}

RunOptions driver(const std::string& value, const TempDir& dir) {
    RunOptions options;
    options.env = {"VAPI_DRIVER=" + value};
    options.cwd = dir.path();
    return options;
}

TEST(Progress, TossinTextCountsThePausesLeft) {
    struct Case {
        tossin::Progress progress;
        const char* text;
    } cases[] = {
        {{1, 3000, 100}, "   >> 1 of 3000 bytes sent (0%), 2.4 s left"},      // 2999 bytes: 24 packets
        {{2873, 3000, 100}, "   >> 2873 of 3000 bytes sent (95%), 0.1 s left"},  // one packet left
        {{2872, 3000, 10000}, "   >> 2872 of 3000 bytes sent (95%), 10.0 s left"},
        {{3000, 3000, 10}, "   >> 3000 of 3000 bytes sent (100%), 0.0 s left"},
        {{500, -1, 10}, "   >> 500 bytes sent"},  // a pipe: no size, so no share
    };
    for (const Case& c : cases) EXPECT_EQ(tossin::progress_text(c.progress), c.text);
}

TEST(Progress, TossinOnATerminalShowsBytesShareAndTimeLeft) {
    TempDir dir;
    dir.write("patch.SYX", dump_of(3000));  // 24 packets after 100 ms each: about 2.4 s
    const RunOptions options = driver("raw:out1=" + dir.file("sent.raw"), dir);
    PtyProcess tty(bin("tossin"), {"patch", "100"}, options);
    const RunResult on_tty = tty.wait(30000);
    ASSERT_EQ(on_tty.exit_code, 0) << on_tty.out;
    expect_drawn_then_erased(on_tty.out, " bytes sent (", "   >> MIDI SYSEX transmission completed: 3000 bytes");

    const std::vector<std::string> drawn = drawings(on_tty.out);
    // At most ten a second: 2.4 s of sending leaves room for 25 at the very most.
    EXPECT_LE(drawn.size(), 26U);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(drawn.front(), m, std::regex(R"(   >> (\d+) of 3000 bytes sent \((\d+)%\), (\d+)\.(\d) s left)")))
        << drawn.front();
    const int sent = std::stoi(m[1]);
    EXPECT_EQ(std::stoi(m[2]), sent * 100 / 3000);
    const int left_packets = (3000 - sent + 127) / 128;
    EXPECT_EQ(std::stoi(m[3]) * 1000 + std::stoi(m[4]) * 100, left_packets * 100);

    // The texts are those of a run into a pipe, byte for byte.
    const RunResult piped = run_program(bin("tossin"), {"patch", "100"}, options);
    EXPECT_EQ(piped.exit_code, 0);
    EXPECT_EQ(without_progress(on_tty.out), piped.out);
    EXPECT_EQ(piped.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(piped.out.find('\r'), std::string::npos);
}

TEST(Progress, TossinErasesItBeforeAnAbort) {
    TempDir dir;
    dir.write("patch.SYX", dump_of(20000));
    PtyProcess tty(bin("tossin"), {"patch", "50"}, driver("raw:out1=/dev/null", dir));
    tty.wait_for(" bytes sent (");
    tty.type("\x1b");
    const RunResult r = tty.wait(30000);
    EXPECT_EQ(r.exit_code, 0);
    expect_drawn_then_erased(r.out, " bytes sent (", "    SYSEX data send aborted by user");
}

TEST(Progress, DumaroOnATerminalShowsBytesReceived) {
    TempDir dir;
    const std::string fifo = dir.fifo("midi.fifo");
    const RunOptions options = driver("raw:in1=" + fifo, dir);
    const std::string dump = dump_of(4000);
    PtyProcess tty(bin("dumaro"), {"patch"}, options);
    FifoWriter midi(fifo);
    ASSERT_TRUE(midi.ok());
    // The dump in pieces over about a second, as a slow instrument sends it.
    for (std::size_t at = 0; at < dump.size(); at += 200) {
        midi.write(dump.substr(at, 200));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    tty.wait_for("Press either F");
    tty.type("\x1b");
    const RunResult r = tty.wait(30000);
    midi.close();
    EXPECT_EQ(r.exit_code, 0) << r.out;
    expect_drawn_then_erased(r.out, " bytes received", ">> SYSEX completed - Number of Bytes : 4000");
    std::smatch m;
    const std::vector<std::string> drawn = drawings(r.out);
    ASSERT_TRUE(std::regex_match(drawn.front(), m, std::regex(R"(   >> (\d+) bytes received)"))) << drawn.front();
    EXPECT_GT(std::stoi(m[1]), 0);
    EXPECT_LT(std::stoi(m[1]), 4000);
    EXPECT_LE(drawn.size(), 20U);  // about a second of receiving, ten a second at most
    EXPECT_EQ(without_progress(r.out).find('\x1b'), std::string::npos);
}

TEST(Progress, DumaroIntoAPipeShowsNone) {
    TempDir dir;
    const std::string dump = dump_of(5000);
    dir.write("in.raw", dump);
    RunOptions options = driver("raw:in1=" + dir.file("in.raw"), dir);
    options.input = "F";
    const RunResult r = run_program(bin("dumaro"), {"patch"}, options);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find(">> SYSEX completed - Number of Bytes : 5000\n"), std::string::npos);
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(dir.read("patch.SYX"), dump);
}

}  // namespace

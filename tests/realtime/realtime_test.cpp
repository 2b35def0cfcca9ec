// The JACK process callback of every program stays real-time safe: under the real-time
// checker (rt_check.cpp, preloaded), no call in it allocates, frees, locks, waits,
// sleeps, opens, prints or blocks, under a flood, ports connected and disconnected while
// it runs, and a quit. The checker's own test first: it catches a callback that does any
// of these and lets a clean one pass.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jack/jack_fixture.h"
#include "jack/korval_live_cases.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

using jack_testing::JackServer;
using jack_testing::Peer;
using jack_testing::wait_for;
using testing_support::bin;
using testing_support::Process;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;

namespace {

const std::string kChain = std::string(VAPI_BIN_DIR) + "/../bench/jack_chain";

struct Report {
    long callbacks = -1;
    long violations = -1;
    std::string text;
};

// The checker's report, with a name for each frame of this build's files (addr2line,
// one run for each file).
Report read_report(const std::string& path) {
    Report report;
    const std::string text = testing_support::read_file(path);
    std::smatch m;
    if (std::regex_search(text, m, std::regex(R"(callbacks (\d+)\nviolations (\d+)\n)"))) {
        report.callbacks = std::stol(m[1]);
        report.violations = std::stol(m[2]);
    }
    static const std::regex unnamed(R"(^(/[^(]+)\(\+(0x[0-9a-f]+)\))");
    const std::string build = std::string(VAPI_BIN_DIR).substr(0, std::string(VAPI_BIN_DIR).rfind('/'));
    std::vector<std::string> lines;
    std::map<std::string, std::vector<std::pair<std::size_t, std::string>>> frames;  // file: (line, offset)
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, m, unnamed) && m[1].str().rfind(build, 0) == 0)
            frames[m[1]].emplace_back(lines.size(), m[2]);
        lines.push_back(line);
    }
    std::map<std::size_t, std::string> names;
    for (const auto& [file, at] : frames) {
        std::vector<std::string> args{"-C", "-f", "-p", "-e", file};
        for (const auto& [line, offset] : at) args.push_back(offset);
        std::istringstream out(testing_support::run_program("/usr/bin/addr2line", args).out);
        for (const auto& [line, offset] : at) std::getline(out, names[line]);
    }
    for (std::size_t i = 0; i < lines.size(); ++i)
        report.text += lines[i] + (names.count(i) != 0 ? "\n    " + names[i] : "") + "\n";
    return report;
}

class RealTimeCheck : public JackServer {
protected:
    // How to run a program under the checker, its report in NAME.rt.
    [[nodiscard]] RunOptions checked(const std::string& name, const std::string& driver) const {
        RunOptions options = program_options(driver, dir.path());
        options.env.push_back(std::string("LD_PRELOAD=") + VAPI_RT_CHECKER);
        options.env.push_back("VAPI_RT_CHECK=" + dir.file(name + ".rt"));
        return options;
    }
    // The checker saw the program's process callback run, and nothing in it that it must not do.
    void expect_real_time_safe(const std::string& name) {
        const Report report = read_report(dir.file(name + ".rt"));
        EXPECT_GT(report.callbacks, 0) << "the checker saw no process callback: " << report.text;
        EXPECT_EQ(report.violations, 0) << report.text;
    }
    // Disconnects and connects again each pair, times times, while the program runs.
    void toggle(const std::vector<std::pair<std::string, std::string>>& connections, int times) {
        for (int i = 0; i < times; ++i) {
            for (const auto& [from, to] : connections) jack_disconnect(probe_, from.c_str(), to.c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            for (const auto& [from, to] : connections) jack_connect(probe_, from.c_str(), to.c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    }
    // A flood of notes through the program's first ports (the chain tool), every kind of
    // message and a SysEx from a peer beside it, and its ports toggled meanwhile; then
    // the program quits with its key while the flood goes on.
    void flood_toggle_and_quit(Process& program, const std::string& name) {
        Peer src("src", env());
        RunOptions options;
        options.env = env();
        Process flood(kChain, {"100000", "16", name + ":in 1", name + ":out 1"}, options);
        ASSERT_TRUE(wait_for_connection(name + ":out 1", "chain_recv:in"));
        ASSERT_EQ(jack_connect(probe_, "src:out", (name + ":in 1").c_str()), 0);
        for (const auto& c : korval_live::kCases) src.command(std::string("send ") + c.in);
        src.command("sysex 3000");
        toggle({{"chain_send:out", name + ":in 1"}, {name + ":out 1", "chain_recv:in"}}, 20);
        program.send("q");
        const RunResult r = program.wait(10000);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        flood.signal(SIGTERM);
        flood.wait(5000);
    }
    TempDir dir;
};

TEST_F(RealTimeCheck, CatchesACallbackThatDoesWhatItMustNotAndPassesAClean) {
    const struct {
        const char* mode;
        const char* caught;  // "": nothing
    } cases[] = {
        {"clean", ""},          {"eventfd", ""},        {"allocates", "(allocates)"}, {"frees", "(frees)"},
        {"locks", "(locks)"},   {"waits", "(waits)"},   {"sleeps", "(sleeps)"},       {"opens", "(opens)"},
        {"prints", "(prints)"}, {"blocks", "(blocks)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const RunResult r = testing_support::run_program(VAPI_RT_PROBE, {c.mode}, checked(c.mode, ""));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const Report report = read_report(dir.file(std::string(c.mode) + ".rt"));
        EXPECT_GE(report.callbacks, 50) << report.text;
        if (*c.caught == '\0') {
            EXPECT_EQ(report.violations, 0) << report.text;
        } else {
            EXPECT_GT(report.violations, 0) << report.text;
            EXPECT_NE(report.text.find(std::string(c.caught) + " in the process callback"), std::string::npos)
                << report.text;
            EXPECT_NE(report.text.find("on_process"), std::string::npos) << "no backtrace: " << report.text;
        }
    }
}

TEST_F(RealTimeCheck, KorvalWithEveryTransform) {
    if (::access(kChain.c_str(), X_OK) != 0) GTEST_SKIP() << kChain << " was not built";
    dir.write("every.KVF", testing_support::read_file(testing_support::source_path("bench/every_transform.KVF")));
    Process korval(bin("korval"), {"every", "-t"}, checked("korval", "jack"));
    ASSERT_NE(wait_for(korval, "Starting MIDI data processing", 10000), std::string::npos) << korval.poll_output();
    flood_toggle_and_quit(korval, "korval");
    expect_real_time_safe("korval");
}

TEST_F(RealTimeCheck, PellixShowingAndLogging) {
    if (::access(kChain.c_str(), X_OK) != 0) GTEST_SKIP() << kChain << " was not built";
    Process pellix(bin("pellix"), {"live.log"}, checked("pellix", "jack"));
    ASSERT_NE(wait_for(pellix, "Starting PELLIX monitor", 10000), std::string::npos) << pellix.poll_output();
    flood_toggle_and_quit(pellix, "pellix");
    expect_real_time_safe("pellix");
}

TEST_F(RealTimeCheck, DumaroCapturingALongDump) {
    Peer src("src", env());
    Process dumaro(bin("dumaro"), {"big"}, checked("dumaro", "jack:in1=src:out"));
    ASSERT_NE(wait_for(dumaro, "** Please Initiate SYSEX Dump on the remote MIDI hardware\n", 10000), std::string::npos);
    ASSERT_TRUE(wait_for_connection("src:out", "dumaro:in 1"));
    toggle({{"src:out", "dumaro:in 1"}}, 5);
    src.command("sysex 128000");
    // Offered for saving; after a cycle JACK dropped, refused instead (dumaro ends):
    // either way the process callback ran through the whole dump.
    if (wait_for(dumaro, "   Press either F (file write) or ESC (abort) to finish\n", 30000) != std::string::npos)
        dumaro.send("Fn\n");
    const RunResult r = dumaro.wait(20000);
    EXPECT_FALSE(r.timed_out) << r.out;
    expect_real_time_safe("dumaro");
}

TEST_F(RealTimeCheck, TossinSendingUntilEsc) {
    std::string dump(1, '\xF0');
    for (int i = 0; i < 127998; ++i) dump += static_cast<char>(i % 128);
    dir.write("big.SYX", dump + '\xF7');
    Peer dst("dst", env());
    Process tossin(bin("tossin"), {"big", "10"}, checked("tossin", "jack:out1=dst_in:in"));
    ASSERT_TRUE(wait_for_connection("tossin:out 1", "dst_in:in"));
    toggle({{"tossin:out 1", "dst_in:in"}}, 10);
    tossin.send("\x1b");
    const RunResult r = tossin.wait(10000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("SYSEX data send aborted by user"), std::string::npos) << r.out;
    expect_real_time_safe("tossin");
}

}  // namespace

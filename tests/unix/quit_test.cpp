// Every way a user or the system asks a program to end: the quit signals at any moment,
// a closed standard output, and waits on pipes and devices that take or give nothing.
// Each ends the program as its quit key does: its closing text, the terminal as found,
// a log with its trailer, files complete or untouched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "../sysex/sysex_support.h"
#include "support/pty_process.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

using namespace testing_support;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPrompt = std::chrono::milliseconds(100);  // what "at once" means to a user

const char* signal_name(int signo) {
    switch (signo) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        case SIGQUIT: return "SIGQUIT";
        default: return "?";
    }
}

constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Each program at one of its waits, on the raw driver, in a folder of its own.
struct Program {
    const char* name;
    std::vector<std::string> args;
    const char* waiting;  // shown once the program waits
    const char* quit;     // its closing text for a quit
};

const Program kPrograms[] = {
    {"korval", {"-t"}, "Starting MIDI data processing", "Finished Korvaling MIDI port data"},
    {"pellix", {"live.log"}, "Starting PELLIX monitor", "Finished Monitoring MIDI port"},
    {"dumaro", {"d"}, "Please Initiate SYSEX Dump", "SYSEX Get aborted - no data retained"},
    // Ten seconds before each packet: a quit signal missed at its start would wait them out.
    {"tossin", {"d", "10000"}, "Transfer initiated", "    SYSEX data send aborted by user"},
};

const std::string kOld = "old dump, kept";

class Quit : public ::testing::Test {
protected:
    void SetUp() override {
        fifo_ = dir.fifo("in.fifo");
        writer_ = ::open(fifo_.c_str(), O_RDWR | O_CLOEXEC);  // the input never ends
        ASSERT_GE(writer_, 0);
    }
    void TearDown() override { ::close(writer_); }
    // A fresh start for the program: its driver and files.
    RunOptions prepare(const Program& p) const {
        dir.write("d.SYX", std::string(p.name) == "tossin" ? sysex_test::dump_of(300) : kOld);
        std::filesystem::remove(dir.file("live.log"));
        RunOptions options;
        options.env = {std::string(p.name) == "tossin" ? "VAPI_DRIVER=raw:out1=/dev/null"
                                                       : "VAPI_DRIVER=raw:in1=" + fifo_ + ",out1=/dev/null"};
        options.cwd = dir.path();
        return options;
    }
    // What must hold after any quit.
    void expect_ended_as_by_its_quit_key(const Program& p, const RunResult& r) const {
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_NE(r.out.find(p.quit), std::string::npos) << r.out;
        if (std::string(p.name) == "pellix") {
            const std::string log = dir.read("live.log");
            const std::string trailer = "\n\n----------------------- Finished Monitoring MIDI port -----------------------\n";
            EXPECT_TRUE(log.size() >= trailer.size() && log.substr(log.size() - trailer.size()) == trailer) << log;
        }
        if (std::string(p.name) == "dumaro") {
            EXPECT_EQ(dir.read("d.SYX"), kOld);
        }
    }
    TempDir dir;
    std::string fifo_;
    int writer_ = -1;
};

// Each quit signal, under each program on a terminal, at the wait it spends its time in.
TEST_F(Quit, EveryQuitSignalEndsEachProgramAsItsQuitKeyDoes) {
    for (const Program& p : kPrograms) {
        for (const int signo : kQuitSignals) {
            SCOPED_TRACE(std::string(p.name) + " " + signal_name(signo));
            PtyProcess program(bin(p.name), p.args, prepare(p));
            program.wait_for(p.waiting);
            ASSERT_TRUE(program.wait_until_raw()) << "keys are read raw";
            program.signal(signo);
            const RunResult r = program.wait(5000);
            expect_ended_as_by_its_quit_key(p, r);
            EXPECT_TRUE(same_settings(program.settings(), program.original())) << "the terminal as found";
        }
    }
}

// A signal that lands just before a wait begins must end that wait too: each quit signal
// at many moments from the program's first line on, each time ending it at once.
TEST_F(Quit, AQuitSignalAtAnyMomentEndsTheProgramAtOnce) {
    const int offsets_us[] = {0, 100, 250, 500, 1000, 2000, 3000, 5000};
    for (const Program& p : kPrograms) {
        for (const int signo : kQuitSignals) {
            for (const int offset : offsets_us) {
                SCOPED_TRACE(std::string(p.name) + " " + signal_name(signo) + " " + std::to_string(offset) + " us");
                Process program(bin(p.name), p.args, prepare(p));
                const auto give_up = Clock::now() + std::chrono::seconds(10);
                while (program.poll_output(0).find('\n') == std::string::npos && Clock::now() < give_up) {
                }
                std::this_thread::sleep_for(std::chrono::microseconds(offset));
                // When the program has not got to its wait yet, the signal finds it earlier.
                const auto sent = Clock::now();
                program.signal(signo);
                const RunResult r = program.wait(5000);
                EXPECT_LT(Clock::now() - sent, kPrompt);
                expect_ended_as_by_its_quit_key(p, r);
            }
        }
    }
}

// A closed standard output (`pellix | head`) ends the program as its quit key does.
TEST_F(Quit, AClosedStandardOutputEndsPellixAsAQuit) {
    const std::string command = "VAPI_DRIVER=raw:in1=" + fifo_ + ",out1=/dev/null " + bin("pellix") +
                                " live.log -r | head -c 100 >/dev/null; echo \"pellix ${PIPESTATUS[0]}\"";
    RunOptions options;
    options.cwd = dir.path();
    Process shell("/bin/bash", {"-c", command}, options);
    sysex_test::wait_for(shell, "", 100);
    const std::string bytes(200000, '\x90');  // enough screen text to fill the pipe
    ASSERT_EQ(::write(writer_, bytes.data(), 65536), 65536);
    const RunResult r = shell.wait(10000);
    EXPECT_EQ(r.out, "pellix 0\n");
    const std::string log = dir.read("live.log");
    EXPECT_NE(log.find("Finished Monitoring MIDI port"), std::string::npos) << log.substr(0, 300);
}

// Waits on what takes or gives nothing: a quit key or signal ends each within a moment,
// with the program's closing text; what could not be written is counted on stderr.
class Waits : public Quit {
protected:
    // A program at a wait, quit with a key (on its standard input) or a signal.
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string waiting, key;
        int signo;
        std::string quit;
    };
    // Runs the program until it shows `waiting`, quits it with `how` (a key on its
    // standard input, or a signal) and returns what it did.
    static RunResult quit_at(Process& program, const std::string& waiting, const std::string& key, int signo,
                             Clock::duration* took, int settle_ms = 200) {
        EXPECT_TRUE(sysex_test::wait_for(program, waiting)) << program.poll_output();
        std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));  // well inside the wait
        const auto sent = Clock::now();
        if (signo != 0) program.signal(signo);
        else program.send(key);
        const RunResult r = program.wait(5000);
        *took = Clock::now() - sent;
        return r;
    }
};

// An output pipe whose reader stopped reading: the program waits for room, and a quit
// ends that wait.
TEST_F(Waits, AStalledOutputPipe) {
    const std::string out = dir.fifo("out.fifo");
    const int reader = ::open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // never reads
    ASSERT_GE(reader, 0);
    ::fcntl(reader, F_SETPIPE_SZ, 4096);  // full after a moment, even at tossin's pace
    const Case cases[] = {
        {"korval", {"-t"}, "Starting MIDI data processing", "q", 0, "Finished Korvaling MIDI port data"},
        {"korval", {"-t"}, "Starting MIDI data processing", "", SIGTERM, "Finished Korvaling MIDI port data"},
        {"pellix", {"-r"}, "Starting PELLIX monitor", "\x1b", 0, "Finished Monitoring MIDI port"},
        {"pellix", {"-r"}, "Starting PELLIX monitor", "", SIGINT, "Finished Monitoring MIDI port"},
        {"tossin", {"big"}, "Transfer initiated", "\x1b", 0, "    SYSEX data send aborted by user\n"},
        {"tossin", {"big"}, "Transfer initiated", "", SIGHUP, "    SYSEX data send aborted by user\n"},
    };
    dir.write("big.SYX", sysex_test::dump_of(1 << 20));
    const std::string flood(1 << 20, '\xF8');  // a megabyte of clock: more than a pipe takes
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + (c.signo != 0 ? " signal" : " key"));
        RunOptions options;
        options.env = {std::string("VAPI_DRIVER=raw:out1=") + out + (std::string(c.program) == "tossin" ? "" : ",in1=" + fifo_)};
        options.cwd = dir.path();
        Process program(bin(c.program), c.args, options);
        if (std::string(c.program) != "tossin") {
            sysex_test::wait_for(program, c.waiting);
            // More than the pipes and the program's buffers hold; what does not fit stays.
            const int feed = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            std::size_t fed = 0;
            for (int tries = 0; fed < flood.size() && tries < 500; ++tries) {
                const ssize_t n = ::write(feed, flood.data() + fed, flood.size() - fed);
                if (n > 0) fed += static_cast<std::size_t>(n);
                else std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            ::close(feed);
        }
        Clock::duration took{};
        const RunResult r = quit_at(program, c.waiting, c.key, c.signo, &took, 600);
        EXPECT_LT(took, kPrompt);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_NE(r.out.find(c.quit), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("were not written to MIDI output '" + out + "': it took no more before the program ended"),
                  std::string::npos)
            << r.err;
        // Empty the pipes for the next case.
        char sink[65536];
        while (::read(reader, sink, sizeof sink) > 0) {
        }
        const int drain = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        while (::read(drain, sink, sizeof sink) > 0) {
        }
        ::close(drain);
    }
    ::close(reader);
}

// Input pipes with no writer yet: the program starts and waits for its bytes, and its
// quit keys and signals work there (no open that waits unbreakably for a writer).
TEST_F(Waits, AnInputPipeWithNoWriter) {
    const std::string lonely = dir.fifo("lonely.fifo");
    const Case cases[] = {
        {"korval", {"-t"}, "Starting MIDI data processing", "q", 0, "Finished Korvaling MIDI port data"},
        {"korval", {"-t"}, "Starting MIDI data processing", "", SIGINT, "Finished Korvaling MIDI port data"},
        {"pellix", {}, "Starting PELLIX monitor", "Q", 0, "Finished Monitoring MIDI port"},
        {"pellix", {}, "Starting PELLIX monitor", "", SIGINT, "Finished Monitoring MIDI port"},
        {"dumaro", {"d"}, "Please Initiate SYSEX Dump", "", SIGINT, "SYSEX Get aborted - no data retained"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + (c.signo != 0 ? " signal" : " key"));
        dir.write("d.SYX", kOld);
        RunOptions options;
        options.env = {"VAPI_DRIVER=raw:in1=" + lonely + ",out1=/dev/null"};
        options.cwd = dir.path();
        Process program(bin(c.program), c.args, options);
        Clock::duration took{};
        const RunResult r = quit_at(program, c.waiting, c.key, c.signo, &took);
        EXPECT_LT(took, kPrompt);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_NE(r.out.find(c.quit), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
        EXPECT_EQ(dir.read("d.SYX"), kOld);
    }
    // tossin's dump file as a pipe with no writer: waited for, breakably.
    RunOptions options;
    options.env = {"VAPI_DRIVER=raw:out1=/dev/null"};
    options.cwd = dir.path();
    dir.fifo("piped.SYX");
    Process tossin(bin("tossin"), {"piped"}, options);
    Clock::duration took{};
    const RunResult r = quit_at(tossin, "** Using MIDI output port 1.\n", "", SIGTERM, &took);
    EXPECT_LT(took, kPrompt);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("    SYSEX data send aborted by user\n"), std::string::npos) << r.out;
}

// pellix's log on a pipe: waiting for its reader (the header goes to the log before the
// monitoring starts), and a reader that stopped reading, hold no quit; the log could not
// be written in full.
TEST_F(Waits, APellixLogOnAPipe) {
    const std::string log = dir.fifo("log.fifo");
    const std::string noise(100000, '\x90');
    for (const bool read_a_little : {false, true}) {
        SCOPED_TRACE(read_a_little ? "a reader that stops" : "no reader");
        const int reader = read_a_little ? ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        if (reader >= 0) ::fcntl(reader, F_SETPIPE_SZ, 4096);
        RunOptions options;
        options.env = {"VAPI_DRIVER=raw:in1=" + fifo_ + ",out1=/dev/null"};
        Process pellix(bin("pellix"), {log}, options);
        const std::string waiting = read_a_little ? "Starting PELLIX monitor" : "may overflow PELLIX.\n";
        ASSERT_TRUE(sysex_test::wait_for(pellix, waiting)) << pellix.poll_output();
        ASSERT_GT(::write(writer_, noise.data(), 65536), 0);
        Clock::duration took{};
        const RunResult r = quit_at(pellix, waiting, "q", 0, &took);
        EXPECT_LT(took, kPrompt);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.out.find("+++ Error writing log file: " + log), std::string::npos) << r.out.substr(r.out.size() - 300);
        if (reader >= 0) ::close(reader);
        char sink[65536];
        const int drain = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        while (::read(drain, sink, sizeof sink) > 0) {
        }
        ::close(drain);
    }
}

// Definition files that never end: a pipe that is never closed, and /dev/zero.
TEST_F(Waits, ADefinitionFileThatNeverEnds) {
    dir.fifo("endless.KVF");
    std::filesystem::create_symlink("/dev/zero", dir.file("zeros.KVF"));
    struct Case {
        std::string file, key;
        int signo;
    } cases[] = {{"endless", "q", 0}, {"endless", "", SIGINT}, {"zeros", "", SIGTERM}, {"zeros", "", SIGHUP}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + (c.signo != 0 ? " signal" : " key"));
        RunOptions options;
        options.env = {"VAPI_DRIVER=raw:in1=/dev/null,out1=/dev/null"};
        options.cwd = dir.path();
        Process korval(bin("korval"), {c.file, "-t"}, options);
        Clock::duration took{};
        const RunResult r = quit_at(korval, "appropriate VAPI/SAPI/TAPI driver installed\n", c.key, c.signo, &took);
        EXPECT_LT(took, kPrompt);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_NE(r.out.find("Finished Korvaling MIDI port data"), std::string::npos) << r.out.substr(0, 500);
        EXPECT_LT(r.out.size(), std::size_t{10} << 20);  // not gigabytes of error lines
    }
}

}  // namespace

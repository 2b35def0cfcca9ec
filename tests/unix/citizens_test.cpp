// The programs as a Unix old hand uses them, in scripts and at a shell: signals ignored
// at start stay ignored, standard descriptors closed or full, a reader that leaves, keys
// after the quit key left to the shell, progress lines that keep to their place, keys
// looked at after every byte, and driver settings that say what is wrong.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../sysex/sysex_support.h"
#include "support/pty_process.h"
#include "support/run_program.h"
#include "support/shell_pty.h"
#include "support/temp_dir.h"

using namespace testing_support;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kKorvalWaiting = "Starting MIDI data processing";
const std::string kKorvalQuit = "Finished Korvaling MIDI port data";

// n note-ons, each with its own status byte, on notes counting up from 20.
std::string note_ons(int n) {
    std::string notes;
    for (int i = 0; i < n; ++i) notes += std::string{'\x90', static_cast<char>(20 + i % 100), '\x40'};
    return notes;
}

// A shell command line that starts a built program with its words.
std::string command(const std::string& program, const std::vector<std::string>& args) {
    std::string line = bin(program == "vapi" ? "vapi" : program);
    for (const auto& word : args) line += " '" + word + "'";
    return line;
}

class Citizens : public ::testing::Test {
protected:
    void SetUp() override {
        fifo_ = dir.fifo("in.fifo");
        writer_ = ::open(fifo_.c_str(), O_RDWR | O_CLOEXEC);  // the input never ends: idle
        ASSERT_GE(writer_, 0);
        dir.write("notes.raw", hex_bytes("90 3c 40 80 3c 40"));
        dir.write("dump.raw", sysex_test::dump_of(40));
        dir.write("d.SYX", sysex_test::dump_of(302));
    }
    void TearDown() override { ::close(writer_); }
    [[nodiscard]] RunOptions options(const std::string& driver, const std::string& keys = "") const {
        RunOptions o;
        o.env = {"VAPI_DRIVER=" + driver};
        o.cwd = dir.path();
        o.input = keys;
        o.timeout_ms = 10000;
        return o;
    }
    [[nodiscard]] std::string idle_driver(const std::string& out = "out.raw") const {
        return "raw:in1=" + fifo_ + ",out1=" + out;
    }
    void play(const std::string& bytes) const {
        ASSERT_EQ(::write(writer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Waits until the file holds exactly `bytes`.
    [[nodiscard]] bool arrived(const std::string& name, const std::string& bytes) const {
        for (int i = 0; i < 300; ++i) {
            if (dir.read(name) == bytes) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    TempDir dir;
    std::string fifo_;
    int writer_ = -1;
};

// Row 1. Started with SIGHUP, SIGINT and SIGQUIT ignored (nohup, a script's background
// job), each program keeps them ignored; SIGTERM still ends it as its quit key does.
TEST_F(Citizens, SignalsIgnoredAtStartStayIgnored) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string driver;
        const char* waiting;
        const char* quit;
    } cases[] = {
        {"korval", {"-t"}, idle_driver(), "Starting MIDI data processing", "Finished Korvaling MIDI port data"},
        {"pellix", {}, idle_driver(), "Starting PELLIX monitor", "Finished Monitoring MIDI port"},
        {"dumaro", {"x"}, idle_driver(), "Please Initiate SYSEX Dump", "SYSEX Get aborted - no data retained"},
        {"tossin", {"d", "10000"}, "raw:out1=out.raw", "Transfer initiated", "    SYSEX data send aborted by user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        Process program("/bin/bash", {"-c", "trap '' HUP INT QUIT; exec " + command(c.program, c.args)}, options(c.driver));
        ASSERT_TRUE(sysex_test::wait_for(program, c.waiting)) << program.poll_output();
        for (const int signo : {SIGHUP, SIGINT, SIGQUIT}) program.signal(signo);
        EXPECT_EQ(program.poll_output(300).find(c.quit), std::string::npos) << "an ignored signal ended it";
        program.signal(SIGTERM);
        const RunResult r = program.wait(5000);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_NE(r.out.find(c.quit), std::string::npos) << r.out;
    }
}

// Row 2. A closed standard input, output or error is no descriptor of the program's own:
// the job is done and the program ends.
TEST_F(Citizens, ClosedStandardDescriptorsLeaveTheJobDone) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string driver, keys, closed;
        const char* file;  // what the job leaves, and what it must hold
        std::string holds;
    } cases[] = {
        {"korval", {"-t"}, "raw:in1=notes.raw,out1=out.raw", "", ">&-", "out.raw", hex_bytes("90 3c 40 80 3c 40")},
        {"korval", {"-t"}, "raw:in1=notes.raw,out1=out.raw", "", "<&-", "out.raw", hex_bytes("90 3c 40 80 3c 40")},
        {"korval", {"-t"}, "raw:in1=notes.raw,out1=out.raw", "", "2>&-", "out.raw", hex_bytes("90 3c 40 80 3c 40")},
        {"pellix", {}, "raw:in1=notes.raw,out1=out.raw", "", ">&-", "out.raw", hex_bytes("90 3c 40 80 3c 40")},
        {"dumaro", {"saved"}, "raw:in1=dump.raw", "Fn\n", ">&-", "saved.SYX", sysex_test::dump_of(40)},
        {"tossin", {"d"}, "raw:out1=out.raw", "", ">&-", "out.raw", sysex_test::dump_of(302)},
        {"vapi", {"status"}, "raw:in1=notes.raw", "", ">&-", "notes.raw", hex_bytes("90 3c 40 80 3c 40")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.closed);
        std::filesystem::remove(dir.file("out.raw"));
        const RunResult r =
            run_program("/bin/bash", {"-c", "exec " + command(c.program, c.args) + " " + c.closed}, options(c.driver, c.keys));
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(to_hex(dir.read(c.file)), to_hex(c.holds));
    }
}

// Row 3. Standard output that takes nothing (/dev/full): one line on stderr names the
// failure, the job goes on without the screen, and the exit code is 1.
TEST_F(Citizens, AFullStandardOutputIsSaidOnceAndFailsTheRun) {
    dir.write("big.SYX", sysex_test::dump_of(302));
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string driver, keys;
        const char* file;
        std::string holds;
    } cases[] = {
        {"dumaro", {"x"}, "raw:in1=dump.raw", "Fn\n", "x.SYX", sysex_test::dump_of(40)},
        {"tossin", {"big", "10"}, "raw:out1=out.raw", "", "out.raw", sysex_test::dump_of(302)},
        {"korval", {"--help"}, "none", "", nullptr, ""},
        {"pellix", {"--help"}, "none", "", nullptr, ""},
        {"dumaro", {"--version"}, "none", "", nullptr, ""},
        {"tossin", {"--help"}, "none", "", nullptr, ""},
        {"vapi", {"status"}, "raw:in1=notes.raw", "", nullptr, ""},
        {"vapi", {"--help"}, "", "", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args[0]);
        const RunResult r =
            run_program("/bin/bash", {"-c", "exec " + command(c.program, c.args) + " >/dev/full"}, options(c.driver, c.keys));
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, std::string(c.program) + ": cannot write standard output: No space left on device\n");
        if (c.file != nullptr) {
            EXPECT_EQ(to_hex(dir.read(c.file)), to_hex(c.holds));
        }
    }

    // korval's job needs no screen: it goes on passing MIDI until it is quit.
    Process korval("/bin/bash", {"-c", "exec " + command("korval", {"-t"}) + " >/dev/full"}, options(idle_driver()));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    play(hex_bytes("90 3c 40"));
    EXPECT_TRUE(arrived("out.raw", hex_bytes("90 3c 40")));
    korval.send("q");
    const RunResult r = korval.wait(5000);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "korval: cannot write standard output: No space left on device\n");
    EXPECT_EQ(to_hex(dir.read("out.raw")), "90 3c 40 80 3c 40") << "the note ended as on any quit";
}

// Rows 4 and 5. The reader of standard output goes away (| head -1), also while the
// program is idle: the program sees it within a second and stops as on its quit key;
// the exit code says whether the job was finished.
TEST_F(Citizens, AReaderThatLeavesStopsTheJobAndTheExitCodeTellsTheTruth) {
    dir.write("slow.SYX", sysex_test::dump_of(302));
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string driver;
        int code;
    } cases[] = {
        {"korval", {"-d"}, idle_driver(), 0},
        {"pellix", {}, idle_driver(), 0},
        {"dumaro", {"x"}, idle_driver(), 1},  // no dump saved
        {"tossin", {"slow", "1000"}, "raw:out1=out.raw", 1},  // the send not finished
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        std::filesystem::remove(dir.file("out.raw"));
        const std::string line = command(c.program, c.args) + " | head -1 >/dev/null; echo \"code ${PIPESTATUS[0]}\"";
        RunOptions o = options(c.driver);
        o.timeout_ms = 5000;
        const auto start = Clock::now();
        const RunResult r = run_program("/bin/bash", {"-c", line}, o);
        EXPECT_FALSE(r.timed_out);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(r.out, "code " + std::to_string(c.code) + "\n");
        EXPECT_FALSE(std::filesystem::exists(dir.file("x.SYX")));
        if (std::string(c.program) == "tossin") {
            EXPECT_LT(dir.read("out.raw").size(), 302U);
        }
    }
}

// Row 6. At an interactive shell, the bytes typed after the quit key in the same write
// are left to the shell.
TEST_F(Citizens, KeysAfterTheQuitKeyAreLeftToTheShell) {
    for (const char* program : {"korval", "pellix"}) {
        SCOPED_TRACE(program);
        ShellPty shell({}, dir.path());
        shell.type("VAPI_DRIVER=" + idle_driver("/dev/null") + " " + bin(program) + " -t\n");
        const std::string waiting = std::string(program) == "korval" ? kKorvalWaiting : "Starting PELLIX monitor";
        ASSERT_NE(shell.wait_for(waiting), std::string::npos) << shell.screen();
        for (int i = 0; i < 300 && (shell.settings().c_lflag & ICANON) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto from = shell.screen().size();
        shell.type("qecho left to the $((6*7))\n");
        EXPECT_NE(shell.wait_for("left to the 42", 5000, from), std::string::npos) << shell.screen().substr(from);
    }
}

// Row 7. A program in the background of a shell draws no progress over the prompt.
TEST_F(Citizens, NoProgressIsDrawnFromTheBackground) {
    dir.write("long.SYX", sysex_test::dump_of(2000));  // 16 packets of 150 ms
    // A short command line: one that wraps is redrawn by the shell's line editor with the
    // same erase sequence a progress line uses.
    ShellPty shell({"TOSSIN=" + bin("tossin")}, dir.path());
    shell.type("VAPI_DRIVER=raw:out1=out.raw $TOSSIN long 150 &\n");
    const auto banner = shell.wait_for("MIDI SYSEX Sender");
    ASSERT_NE(banner, std::string::npos) << shell.screen();
    ASSERT_NE(shell.wait_for("transmission completed", 10000, banner), std::string::npos) << shell.screen().substr(banner);
    EXPECT_EQ(shell.screen().find("\x1b[K", banner), std::string::npos) << shell.screen().substr(banner);
}

// Row 8. On a narrow terminal each progress line fits its row, so that it is redrawn in
// place instead of leaving a line behind at every redraw.
TEST_F(Citizens, AProgressLineFitsANarrowTerminal) {
    constexpr int kColumns = 20;
    const std::regex drawn("\r([^\r]*)\x1b\\[K");
    // tossin, sending; dumaro, receiving a dump that comes in pieces.
    dir.write("long.SYX", sysex_test::dump_of(2000));
    {
        PtyProcess tossin(bin("tossin"), {"long", "100"}, options("raw:out1=out.raw"));
        tossin.resize(kColumns, 24);
        const RunResult r = tossin.wait(10000);
        int lines = 0;
        for (std::sregex_iterator it(r.out.begin(), r.out.end(), drawn), end; it != end; ++it, ++lines)
            EXPECT_LT((*it)[1].length(), static_cast<std::size_t>(kColumns)) << to_hex((*it)[1].str());
        EXPECT_GT(lines, 3);
    }
    PtyProcess dumaro(bin("dumaro"), {"x"}, options(idle_driver()));
    dumaro.resize(kColumns, 24);
    dumaro.wait_for("Please Initiate SYSEX Dump");
    const std::string dump = sysex_test::dump_of(12000);
    for (std::size_t at = 0; at + 1 < dump.size(); at += 1000) {
        play(dump.substr(at, 1000));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    play(dump.substr(dump.size() - 1));
    dumaro.wait_for("Press either F");
    dumaro.type("\x1b");
    const RunResult r = dumaro.wait(5000);
    int lines = 0;
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), drawn), end; it != end; ++it, ++lines)
        EXPECT_LT((*it)[1].length(), static_cast<std::size_t>(kColumns)) << to_hex((*it)[1].str());
    EXPECT_GT(lines, 3);
}

// Row 9. korval looks at its keys after every byte it takes: with q already waiting,
// at most one message leaves before the closing note-offs, trace or not, keys on a
// file, a pipe or a terminal.
TEST_F(Citizens, AQuitKeyAlreadyWaitingStopsKorvalAtOnce) {
    dir.write("many.raw", note_ons(400));
    dir.write("q.keys", "q");
    const std::string driver = "raw:in1=many.raw,out1=out.raw";
    for (const char* options_word : {"-t", "-dt"}) {
        SCOPED_TRACE(options_word);
        for (const char* keys : {"file", "pipe", "terminal"}) {
            SCOPED_TRACE(keys);
            std::filesystem::remove(dir.file("out.raw"));
            RunResult r;
            if (std::string(keys) == "file") {
                r = run_program("/bin/bash", {"-c", "exec " + command("korval", {options_word}) + " < q.keys"}, options(driver));
            } else if (std::string(keys) == "pipe") {
                // The q is in the pipe before korval starts: a FIFO held open for writing
                // while it is filled, then handed over with no writer left.
                std::filesystem::remove(dir.file("keys.fifo"));
                r = run_program("/bin/bash",
                                {"-c", "mkfifo keys.fifo && exec 4<>keys.fifo && printf q >&4 && exec " +
                                           command("korval", {options_word}) + " <keys.fifo 4>&-"},
                                options(driver));
            } else {
                PtyProcess korval(bin("korval"), {options_word}, options(driver, "q"));
                r = korval.wait(10000);
            }
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_NE(r.out.find(kKorvalQuit), std::string::npos);
            EXPECT_LE(dir.read("out.raw").size(), 6U) << to_hex(dir.read("out.raw").substr(0, 60));
        }
    }
}

// Row 10. VAPI_DRIVER: an unknown driver is named with the list of drivers, whatever
// keys follow it; a key given twice is refused by name (fail= adds up).
TEST_F(Citizens, DriverSettingsSayWhatIsWrong) {
    struct Case {
        std::string driver, err;
    } cases[] = {
        {"rwa:in1=x", "vapi: unknown driver 'rwa' in VAPI_DRIVER (none, raw, alsa, jack, auto)\n"},
        {"raw:in1=a,in1=b", "vapi: VAPI_DRIVER key 'in1' is given twice\n"},
        {"jack:name=a,server=s,name=b", "vapi: VAPI_DRIVER key 'name' is given twice\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.driver);
        const RunResult r = run_program(bin("pellix"), {}, options(c.driver));
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, c.err);
    }
    const RunResult added = run_program(bin("vapi"), {"status"}, options("raw:in1=notes.raw,fail=get@1=-106,fail=get@2=-106"));
    EXPECT_EQ(added.exit_code, 0) << added.err;
}

// Row 11. A port key for a port the program does not open (out1= with tossin -x) is said
// on stderr; the manuals' examples with -x use the keys of port 2.
TEST_F(Citizens, APortKeyThePortOfWhichIsNotOpenedIsSaid) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string driver, keys, err;
    } cases[] = {
        {"tossin", {"d", "-x"}, "raw:out1=out.raw", "",
         "vapi: out1=out.raw wires MIDI output 1, but tossin opens output 2 (out2= wires that one)\n"},
        {"dumaro", {"x", "-x"}, "raw:in1=dump.raw", "",
         "vapi: in1=dump.raw wires MIDI input 1, but dumaro opens input 2 (in2= wires that one)\n"},
        {"pellix", {"-x"}, "raw:in1=notes.raw,out2=out.raw,inputs=2", "",
         "vapi: in1=notes.raw wires MIDI input 1, but pellix opens input 2 (in2= wires that one)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const RunResult r = run_program(bin(c.program), c.args, options(c.driver, c.keys));
        EXPECT_EQ(r.err.find("wires MIDI"), r.err.rfind("wires MIDI")) << "said once: " << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // Keys for the ports it opens, and keys of a direction it never uses, say nothing.
    for (const std::string driver : {"raw:out2=out.raw,in1=/dev/null", "raw:out1=out.raw,in1=/dev/null"}) {
        const std::vector<std::string> args = driver.find("out2") != std::string::npos ? std::vector<std::string>{"d", "-x"}
                                                                                     : std::vector<std::string>{"d"};
        const RunResult r = run_program(bin("tossin"), args, options(driver));
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "") << driver;
    }
    for (const char* page : {"man/tossin.1", "man/dumaro.1", "man/pellix.1", "man/korval.1", "man/vapi.7", "README.md"}) {
        std::ifstream text(source_path(page));
        for (std::string line; std::getline(text, line);) {
            // An example's line starts with the setting; prose may name the wrong way.
            if (line.find("-x") == std::string::npos || line.rfind("VAPI_DRIVER=", 0) != 0) continue;
            EXPECT_EQ(line.find("in1="), std::string::npos) << page << ": " << line;
            EXPECT_EQ(line.find("out1="), std::string::npos) << page << ": " << line;
        }
    }
}

// Row 12. Standard input an endless stream of bytes that are no quit keys: a quit signal
// still ends korval within a moment, and MIDI goes on meanwhile.
TEST_F(Citizens, AnEndlessStreamOfKeysNeitherHidesAQuitNorStopsMidi) {
    dir.write("keys.txt", std::string(std::size_t{8} << 20, 'x'));
    for (const char* input : {"/dev/zero", "keys.txt"}) {
        for (const int signo : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(std::string(input) + " " + std::to_string(signo));
            std::filesystem::remove(dir.file("out.raw"));
            Process korval("/bin/bash", {"-c", "exec " + command("korval", {"-c"}) + " < " + input}, options(idle_driver()));
            ASSERT_TRUE(sysex_test::wait_for(korval, kKorvalWaiting)) << korval.poll_output();
            play(hex_bytes("c0 05"));
            EXPECT_TRUE(arrived("out.raw", hex_bytes("c0 05")));
            const auto sent = Clock::now();
            korval.signal(signo);
            const RunResult r = korval.wait(5000);
            EXPECT_LT(Clock::now() - sent, std::chrono::milliseconds(500));
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_NE(r.out.find(kKorvalQuit), std::string::npos);
        }
    }
}

}  // namespace

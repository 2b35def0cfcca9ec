// What a script can rely on: one exit-code rule for the four programs, failures of the
// output that reach the program, driver settings that are refused by name, and a
// driver log that shows every call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "../sysex/sysex_support.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

using namespace testing_support;

namespace {

const std::string kNoDriver =
    "no Vapi driver found\nPlease run the appropriate .COM file for your interface, then restart\n";

class ExitCodes : public ::testing::Test {
protected:
    RunResult run(const std::string& program, const std::vector<std::string>& args, const std::string& driver,
                  const std::string& keys = "") const {
        RunOptions options;
        options.env = {"VAPI_DRIVER=" + driver, "JACK_DEFAULT_SERVER=no-such-server"};
        options.cwd = dir.path();
        options.input = keys;
        return run_program(bin(program), args, options);
    }
    TempDir dir;
};

// 0 when the job was done or the user chose to end it; 1 when the program could not
// start or could not finish.
TEST_F(ExitCodes, OneRuleForTheFourPrograms) {
    const std::string notes = dir.write("notes.raw", hex_bytes("90 3c 40 80 3c 40"));
    dir.write("d.SYX", sysex_test::dump_of(300));
    dir.write("nof0.SYX", hex_bytes("01 02 03"));
    dir.write("nof7.SYX", sysex_test::dump_of(300).substr(0, 200));
    dir.write("dump.raw", sysex_test::dump_of(40));
    dir.write("long.raw", sysex_test::dump_of(128001));
    const std::string quiet = dir.fifo("quiet.fifo");
    const int writer = ::open(quiet.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const std::string raw_notes = "raw:in1=" + notes + ",out1=out.raw";
    struct Case {
        const char* what;
        const char* program;
        std::vector<std::string> args;
        std::string driver, keys;
        int code;
    } cases[] = {
        // The job done.
        {"korval: the input file came to its end", "korval", {"-t"}, raw_notes, "", 0},
        {"pellix: the input file came to its end", "pellix", {}, raw_notes, "", 0},
        {"dumaro: a dump saved", "dumaro", {"saved"}, "raw:in1=dump.raw", "Fn\n", 0},
        {"tossin: a dump sent", "tossin", {"d"}, "raw:out1=out.raw", "", 0},
        // Ended by the user.
        {"korval: q", "korval", {"-t"}, "raw:in1=" + quiet + ",out1=/dev/null", "q", 0},
        {"pellix: Q", "pellix", {}, "raw:in1=" + quiet + ",out1=/dev/null", "Q", 0},
        {"dumaro: ESC at the save prompt", "dumaro", {"notsaved"}, "raw:in1=dump.raw", "\x1b", 0},
        {"dumaro: aborted by a MIDI event", "dumaro", {"aborted"}, "raw:in1=" + notes, "", 0},
        {"tossin: ESC", "tossin", {"d"}, "raw:out1=out.raw", "\x1b", 0},
        // No driver.
        {"korval: no driver", "korval", {"-t"}, "none", "", 1},
        {"pellix: no driver", "pellix", {}, "none", "", 1},
        {"dumaro: no driver", "dumaro", {"x"}, "none", "", 1},
        {"tossin: no driver", "tossin", {"d"}, "none", "", 1},
        // A file that cannot be opened or written.
        {"korval: no definition file", "korval", {"nosuch"}, raw_notes, "", 1},
        {"pellix: a log that cannot be created", "pellix", {"nowhere/log"}, raw_notes, "", 1},
        {"pellix: a log that cannot be written", "pellix", {"/dev/full"}, raw_notes, "", 1},
        {"dumaro: a dump file that cannot be created", "dumaro", {"nowhere/d"}, "raw:in1=dump.raw", "F", 1},
        {"tossin: no dump file", "tossin", {"nosuch"}, "raw:out1=out.raw", "", 1},
        // A MIDI input or output failure.
        {"korval: an input device that cannot be opened", "korval", {"-t"}, "raw:in1=/nonexistent,out1=/dev/null", "", 1},
        {"pellix: an input device that cannot be opened", "pellix", {}, "raw:in1=/nonexistent,out1=/dev/null", "", 1},
        {"dumaro: an input device that cannot be opened", "dumaro", {"x"}, "raw:in1=/nonexistent", "", 1},
        {"korval: an output device that takes nothing", "korval", {"-t"}, "raw:in1=" + notes + ",out1=/dev/full", "", 1},
        {"pellix: an output device that takes nothing", "pellix", {}, "raw:in1=" + notes + ",out1=/dev/full", "", 1},
        {"tossin: a transmission error", "tossin", {"d"}, "raw:out1=/dev/full", "", 1},
        {"dumaro: an input overrun in the dump", "dumaro", {"hole"}, "raw:in1=dump.raw,fail=get@3=-108", "F", 1},
        // A dump too long, a dump file that is no dump.
        {"dumaro: a dump over 128,000 bytes", "dumaro", {"long"}, "raw:in1=long.raw", "F", 1},
        {"tossin: a file with no F0", "tossin", {"nof0"}, "raw:out1=out.raw", "", 1},
        {"tossin: a file that ends before its F7", "tossin", {"nof7"}, "raw:out1=out.raw", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = run(c.program, c.args, c.driver, c.keys);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, c.code) << r.out << r.err;
    }
    ::close(writer);
}

// A write that fails when buffered bytes go out reaches the program, which says so in
// its output-error texts and fails the run.
TEST_F(ExitCodes, OutputFailuresReachTheProgram) {
    const std::string big = dir.write("big.raw", std::string(200000, '\xF8'));  // more than a buffer
    struct Case {
        const char* program;
        std::string said;
    } cases[] = {
        {"korval", "++ (1byte:1) MIDI Output Error : -106\n"},
        {"pellix", "++ MIDI Output Error : -106\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const RunResult r = run(c.program, {"-t"}, "raw:in1=" + big + ",out1=/dev/full");
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out.substr(0, 2000);
        EXPECT_NE(r.err.find("cannot write MIDI output '/dev/full': No space left on device"), std::string::npos);
    }
}

// The reader of korval's output pipe goes away mid-run: the next notes fail to go out,
// and korval says so.
TEST_F(ExitCodes, AnOutputPipeClosedMidRun) {
    const std::string in = dir.fifo("in.fifo");
    const std::string out = dir.fifo("out.fifo");
    const int writer = ::open(in.c_str(), O_RDWR | O_CLOEXEC);
    const int reader = ::open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_GE(reader, 0);
    RunOptions options;
    options.env = {"VAPI_DRIVER=raw:in1=" + in + ",out1=" + out};
    Process korval(bin("korval"), {"-t"}, options);
    ASSERT_TRUE(sysex_test::wait_for(korval, "Starting MIDI data processing"));
    const std::string note = hex_bytes("90 3c 40");
    ASSERT_EQ(::write(writer, note.data(), note.size()), 3);
    std::string got;
    for (int i = 0; i < 300 && got.size() < 3; ++i) {
        char chunk[16];
        const ssize_t n = ::read(reader, chunk, sizeof chunk);
        if (n > 0) got.append(chunk, static_cast<std::size_t>(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(to_hex(got), "90 3c 40");
    ::close(reader);  // the synthesizer's end goes away
    const std::string more = hex_bytes("90 3e 40 90 40 40");
    ASSERT_EQ(::write(writer, more.data(), more.size()), 6);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    korval.send("q");
    const RunResult r = korval.wait(5000);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("MIDI Output Error : -106\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("cannot write MIDI output '" + out + "': Broken pipe"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Finished Korvaling MIDI port data"), std::string::npos);
    ::close(writer);
}

// A key the back end does not take is refused by name, and there is no driver; with
// VAPI_DRIVER unset and nothing found, stderr says what was tried, below the program's
// own lines.
TEST_F(ExitCodes, DriverSettingsAreRefusedByNameAndNoDriverSaysWhy) {
    const std::string notes = dir.write("n.raw", hex_bytes("90 3c 40"));
    for (const char* program : {"korval", "pellix"}) {
        SCOPED_TRACE(program);
        const RunResult typo = run(program, {"-t"}, "raw:in=" + notes + ",out1=/dev/null");
        EXPECT_EQ(typo.exit_code, 1);
        EXPECT_NE(typo.out.find(kNoDriver), std::string::npos) << typo.out;
        EXPECT_EQ(typo.err,
                  "vapi: VAPI_DRIVER key 'in' is not one the raw driver takes (in1, in2, out1, out2, reopen, inputs, "
                  "outputs, sound, fail, log)\n");
    }
    RunOptions options;
    options.env = {"VAPI_DRIVER=raw:in=x"};
    const RunResult status = run_program(bin("vapi"), {"status"}, options);
    EXPECT_EQ(status.exit_code, 1);
    EXPECT_NE(status.err.find("key 'in' is not one the raw driver takes"), std::string::npos) << status.err;

    // Unset: the test's own environment holds no VAPI_DRIVER (run_program adds only what
    // it is given); on a machine with a sequencer auto would find it.
    if (::access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this machine has an ALSA sequencer";
    ASSERT_EQ(std::getenv("VAPI_DRIVER"), nullptr);
    RunOptions unset;
    unset.env = {"JACK_DEFAULT_SERVER=no-such-server"};
    const RunResult none = run_program(bin("korval"), {"-t"}, unset);
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_NE(none.out.find(kNoDriver), std::string::npos);
    EXPECT_NE(none.err.find("vapi: no MIDI driver found: the ALSA sequencer cannot be opened: "), std::string::npos)
        << none.err;
    EXPECT_NE(none.err.find("; no JACK server can be reached"), std::string::npos) << none.err;
    EXPECT_NE(none.err.find("'vapi ports'"), std::string::npos) << none.err;
}

// The driver log shows every call a program makes, v1_flush among them, also one that
// failed; "already open" from v1_open leaves the driver open.
TEST_F(ExitCodes, TheDriverLogShowsEveryCall) {
    dir.write("d.SYX", sysex_test::dump_of(20));
    const RunResult r = run("tossin", {"d"}, "raw:out1=out.raw,fail=flush@2=-106,fail=open@1=-101,log=" + dir.file("log"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("    +++ Vapi MIDI transmission error -> -106\n"), std::string::npos) << r.out;
    const std::string log = dir.read("log");
    EXPECT_NE(log.find(" v1_open 0 0 256 -> -101\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" v1_txopen 0 5000 -> 0\n"), std::string::npos) << log;  // open all the same
    EXPECT_NE(log.find(" v1_flush 0 -> 0\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" v1_flush 0 -> -106\n"), std::string::npos) << log;
}

}  // namespace

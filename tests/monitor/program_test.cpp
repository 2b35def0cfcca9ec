// pellix as a user runs it: command lines, driver set-ups and keys, checked by the
// screen text, the log file, the bytes passed on and the exit code.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

using testing_support::bin;
using testing_support::hex_bytes;
using testing_support::Process;
using testing_support::read_file;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;

namespace {

// A program that ends while the test still writes its MIDI must not take the test with it.
const bool kPipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// Opens the screen text of a run, even of one that finds no driver, and is not written to the log.
// The tests compare it character by character, so a change to the usage text has to be made here
// too.
const std::string kBanner =
    "\nMIDI PELLIX - MSDOS version 1.2 - (c) 1992\n"
    "*  Supports V22/V24/MPU401/PAIA/Sound-Blaster MIDI interfaces with\n"
    "   appropriate VAPI/SAPI/TAPI driver installed\n\n"
    "   Usage: PELLIX [filename] [-options]\n\n"
    "          Options are:\n\n"
    "   a    = Don't display Active Sense\n"
    "   c    = Don't display Midi Clocks\n"
    "   r    = Don't interpret anything - show raw data only in hex\n"
    "   x    = Use 2nd MIDI Port (if available) - default is port 1\n"
    "\n   Examples of use:\n\n"
    "   C> PELLIX                 E:LOGS> PELLIX sess1.dat\n"
    "   A> PELLIX -acr             F:MIDI> PELLIX my_log.dat -c\n"
    "   NOTE: Interpreted MIDI Values are displayed as '(Hex : Decimal)'.\n"
    "         Streams larger than 10,000 bytes may overflow PELLIX.\n\n";
const std::string kStarting = "------------ Starting PELLIX monitor.... Enter 'Q'or ESC to quit -----------\n";
// Ends a log whose monitoring ran, whatever stopped it. On the screen it shows when a key or
// signal quits; a run whose input gives out shows kEndOfInput there instead.
const std::string kTrailer = "\n\n----------------------- Finished Monitoring MIDI port -----------------------\n";
// What the screen shows when an input file has been read to its end. By itself this is the normal
// end of such a run, with exit code 0.
const std::string kEndOfInput = "++ Fatal MIDI Input Error : -111\n";
// Written to the log when port 1 is used. The screen names the port only when option x picks the
// second one.
const std::string kPort1 = "** MIDI port # 1 Selected\n";

std::string header(const std::string& name) {
    return "======< MIDI PELLIX monitor file; PELLIX v 1.2 - (c) 1992 >======\n"
           "-------------------------< PELLIX file : " + name + " >---------------------------\n";
}
// The closing screen line of a run that kept its log to the end. It is missing when there is no
// log or when writing the log failed.
std::string see(const std::string& name) {
    return ">> See PELLIX file '" + name + "' for results of this session\n";
}

// A stream with every layout of the decoded display, and what it shows.
const char* const kMixedStream =
    "90 3c 40 3c 00 c0 05 "        // worked example
    "f0 41 10 42 12 40 00 7f 00 41 00 01 02 03 04 05 06 07 08 09 0a 0b 0c f8 f7 "
    "b0 40 7f b0 07 64 f8 fe e1 00 40 d0 33 f1";
// The stream puts f8 in two places: inside the SysEx it is listed as dump data, outside it gets a
// line of its own. The dump's count of 24 is the 20 bytes of the first line plus 0a 0b 0c f8,
// without the F7. Controller 7 lies below 64, so its 0x64 is shown as a plain value, while
// controller 64 is a switch and 7f reads as On.
const std::string kMixedShown =
    "\n(90 : 144) Note On, Chan # 1 -> (3c : 60) = Note # / (40 : 64) = Velocity "
    "\n ... (3c : 60)(0 : 0)"
    "\n(c0 : 192) Program Change, Chan # 1 -> (5 : 5) = Program # / "
    "\n**** SYSEX Message Started **** -  20 columns per line (hex data):\n"
    "\n     0: f0 41 10 42 12 40  0 7f  0 41  0  1  2  3  4  5  6  7  8  9 "
    "\n    20:  a  b  c f8 f7 "
    "\n**** SYSEX Finished ***** 24 bytes\n"
    "\n(b0 : 176) Controller, Chan # 1 -> (40 : 64) = Damper Pedal / (7f : 127) = On "
    "\n(b0 : 176) Controller, Chan # 1 -> (7 : 7) = Main Volume / (64 : 100) = Value "
    "\n(f8 : 248) Midi Clock "
    "\n(fe : 254) Active Sense "
    "\n(e1 : 225) Pitch Bend, Chan # 2 -> (0 : 0) = LSB / (40 : 64) = MSB "
    "\n(d0 : 208) Chan Aftertouch, Chan # 1 -> (33 : 51) = Pressure / "
    "\n(f1 : 241) No Translation ";

// Runs the real program in a temporary directory of the test's own. raw() writes the input file
// and returns the driver setting, run() starts the program with it, and the test then reads the
// log and out.mid back from the same directory.
class PellixProgram : public ::testing::Test {
protected:
    // raw driver with port 1 reading `in_hex` and writing out.mid, plus extra keys.
    std::string raw(std::string_view in_hex, const std::string& extra = "") {
        // Building the setting also replaces in.mid, so a later call in the same test changes the
        // input of the runs that follow.
        dir.write("in.mid", hex_bytes(in_hex));
        // The keys are separated by commas, so extra has to bring its own leading comma, as in
        // ',outputs=0'.
        return "raw:in1=" + dir.file("in.mid") + ",out1=" + dir.file("out.mid") + extra;
    }
    RunResult run(const std::string& driver, const std::vector<std::string>& args) {
        RunOptions options;
        options.env = {"VAPI_DRIVER=" + driver};
        // Log names in the tests are relative, and this is what makes them land in the temporary
        // directory.
        options.cwd = dir.path();
        return run_program(bin("pellix"), args, options);
    }
    TempDir dir;
};

TEST_F(PellixProgram, NoDriverShowsUsageThenTheErrorAndCreatesNoLog) {
    const RunResult r = run("none", {"sess1.dat", "-c"});
    EXPECT_EQ(r.out, kBanner + "Error: no Vapi driver found\n"
                               "Please run the appropriate .COM file for your interface, then restart\n");
    EXPECT_EQ(r.exit_code, 1);
    // The driver is looked for before the log is opened, so a run that cannot start leaves no file
    // behind.
    EXPECT_NE(access(dir.file("sess1.dat").c_str(), F_OK), 0);
}

TEST_F(PellixProgram, LogThatCannotBeCreated) {
    // The first name lies in a directory that does not exist, and the second is itself a
    // directory; neither can be opened for writing.
    for (const std::string name : {"missing/log.dat", "."}) {
        const RunResult r = run(raw("90 3c 40"), {"-c", name});
        EXPECT_EQ(r.out, kBanner + "+++ Cannot open requested file: " + name + "\n") << name;
        EXPECT_EQ(r.exit_code, 1) << name;
    }
}

// The input port is checked before the output port: giving port 2 an input but no output moves the
// error from one to the other. The log gets a shorter error text without a line end, and no
// trailer, because monitoring did not begin.
TEST_F(PellixProgram, PortsTheDriverDoesNotOffer) {
    struct Case {
        std::string extra;
        std::vector<std::string> args;
        std::string summary_screen, summary_log, error_screen, error_log;
    } cases[] = {
        {",inputs=0", {"p.log"}, "", kPort1,
         "++ Error: Input port 1 is not valid for device.\n", "++ Error in MIDI port input"},
        {",outputs=0", {"p.log"}, "", kPort1,
         "++ Error: Output port 1 is not valid for device.\n", "++ Error in MIDI port output"},
        {"", {"-x", "p.log"}, "   ** MIDI port # 2 Selected\n", "** MIDI port # 2 Selected\n",
         "++ Error: Input port 2 is not valid for device.\n", "++ Error in MIDI port input"},
        {",in2=/dev/null", {"p.log", "-x"}, "   ** MIDI port # 2 Selected\n", "** MIDI port # 2 Selected\n",
         "++ Error: Output port 2 is not valid for device.\n", "++ Error in MIDI port output"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra + " " + c.args[0]);
        const RunResult r = run(raw("90 3c 40", c.extra), c.args);
        EXPECT_EQ(r.out, kBanner + c.summary_screen + c.error_screen +
                             "   This MIDI device does not support more than 1 port.\n");
        EXPECT_EQ(r.exit_code, 1);
        // The runs share one log name, so this exact match also shows that a run replaces the log
        // instead of adding to it.
        EXPECT_EQ(dir.read("p.log"), header("p.log") + c.summary_log + c.error_log);
    }
}

// With outputs=0 alone the same start is refused, as the port cases above show. With sound=1
// added, monitoring begins and the run ends normally.
TEST_F(PellixProgram, SoundDeviceStandsInForAMissingOutput) {
    const RunResult r = run(raw("c0 05", ",outputs=0,sound=1"), {});
    EXPECT_EQ(r.out, kBanner + kStarting + "\n(c0 : 192) Program Change, Chan # 1 -> (5 : 5) = Program # / " + kEndOfInput);
    EXPECT_EQ(r.exit_code, 0);
}

TEST_F(PellixProgram, ShowsEveryLayoutOnScreenAndIdenticallyInTheLog) {
    const RunResult r = run(raw(kMixedStream), {"sess1.dat"});
    // Screen and log share the same middle part and differ just in what surrounds it: banner,
    // starting line and closing messages here, header, port line and trailer in the log.
    EXPECT_EQ(r.out, kBanner + kStarting + kMixedShown + kEndOfInput + see("sess1.dat"));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(dir.read("sess1.dat"), header("sess1.dat") + kPort1 + kMixedShown + kTrailer);
}

TEST_F(PellixProgram, WithoutALogNothingButTheMonitoring) {
    const RunResult r = run(raw("90 3c 40"), {});
    EXPECT_EQ(r.out, kBanner + kStarting + "\n(90 : 144) Note On, Chan # 1 -> (3c : 60) = Note # / (40 : 64) = Velocity " +
                         kEndOfInput);
    EXPECT_EQ(r.exit_code, 0);
}

// A fail key names a driver call, which occurrence of it fails, and the code it returns. Input
// errors end monitoring, while output errors are reported and the display goes on. With putw@2 the
// second byte, 3c, is shown but not passed on, so out.mid holds 90 40. With get@3 the third read
// fails, so 90 3c are the last bytes shown and sent.
TEST_F(PellixProgram, DriverFailuresInsideTheLoop) {
    const std::string note = "\n(90 : 144) Note On, Chan # 1 -> (3c : 60) = Note # / (40 : 64) = Velocity ";
    struct Case {
        std::string fail;
        std::string screen;  // after the starting line
        // Driver messages go to the screen alone, so the log body holds just the decoded MIDI,
        // even where an error message cuts into it on the screen.
        std::string logged;  // log body
        std::string sent;
    } cases[] = {
        {"open@1=-105",
         "++ VAPI v1_open -> -105\n++ VAPI Rx open Error -> -102\n++ VAPI Tx open Error -> -102\n"
         "++ Fatal MIDI Input Error : -102\n",
         "", ""},
        {"rxopen@1=-105", "++ VAPI Rx open Error -> -105\n++ Fatal MIDI Input Error : -104\n", "", ""},
        {"txopen@1=-105",
         "++ VAPI Tx open Error -> -105\n++ MIDI Output Error : -104\n\n(90 : 144) Note On, Chan # 1 -> "
         "++ MIDI Output Error : -104\n(3c : 60) = Note # / ++ MIDI Output Error : -104\n(40 : 64) = Velocity " +
             kEndOfInput,
         note, ""},
        {"putw@2=-106",
         "\n(90 : 144) Note On, Chan # 1 -> ++ MIDI Output Error : -106\n(3c : 60) = Note # / (40 : 64) = Velocity " +
             kEndOfInput,
         note, "90 40"},
        {"get@3=-106",
         "\n(90 : 144) Note On, Chan # 1 -> (3c : 60) = Note # / ++ Fatal MIDI Input Error : -106\n",
         "\n(90 : 144) Note On, Chan # 1 -> (3c : 60) = Note # / ", "90 3c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fail);
        const RunResult r = run(raw("90 3c 40", ",fail=" + c.fail), {"f.log"});
        EXPECT_EQ(r.out, kBanner + kStarting + c.screen + see("f.log"));
        EXPECT_EQ(r.exit_code, 1);  // monitoring went on, but the run failed in part
        EXPECT_EQ(dir.read("f.log"), header("f.log") + kPort1 + c.logged + kTrailer);
        EXPECT_EQ(dir.read("out.mid"), hex_bytes(c.sent));
    }
}

// /dev/full opens without trouble but refuses what is written to it with ENOSPC. The run therefore
// gets past the opening, fails on the header, and ends before the starting line.
TEST_F(PellixProgram, LogThatCannotBeWritten) {
    const std::string why = "pellix: cannot write '/dev/full': " + std::string(std::strerror(ENOSPC)) + "\n";
    RunResult r = run(raw("90 3c 40"), {"/dev/full"});
    EXPECT_EQ(r.out, kBanner + "+++ Error writing log file: /dev/full\n");
    EXPECT_EQ(r.err, why);
    EXPECT_EQ(r.exit_code, 1);

    // With a port error as well, the port is reported first and the log failure after it, so
    // neither message hides the other.
    r = run(raw("90 3c 40", ",inputs=0"), {"/dev/full"});
    EXPECT_EQ(r.out, kBanner + "++ Error: Input port 1 is not valid for device.\n"
                               "   This MIDI device does not support more than 1 port.\n"
                               "+++ Error writing log file: /dev/full\n");
    EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
    EXPECT_EQ(r.exit_code, 1);
}

// A log that fills up while monitoring (a file size limit stands in for a full disk; the
// signal it raises is ignored so the write itself fails) is said once, on a line of its
// own, with the reason on stderr; monitoring and the thru go on to the input's end, and
// the run fails.
TEST_F(PellixProgram, LogThatFillsUpWhileMonitoringFailsTheRunButNotTheMonitoring) {
    // A note shows as 75 characters, so 1,000 of them need about 75,000 in the log, far above the
    // limit of 16 blocks whether a block is 512 or 1,024 bytes. The limit holds for out.mid too,
    // but the thru is just 3,000 bytes and fits. A longer input could make the thru fail as well.
    std::string notes;
    for (int i = 0; i < 1000; ++i) notes += "90 3c 40 ";
    dir.write("in.mid", hex_bytes(notes));
    RunOptions options;
    options.env = {"VAPI_DRIVER=raw:in1=" + dir.file("in.mid") + ",out1=" + dir.file("out.mid")};
    options.cwd = dir.path();
    // An ignored signal stays ignored across exec, so the program inherits the trap. exec also
    // puts the program in the shell's place, which makes the exit code its own.
    const RunResult r = run_program("/bin/sh", {"-c", "ulimit -f 16; trap '' XFSZ; exec " + bin("pellix") + " big.log"}, options);
    EXPECT_EQ(r.exit_code, 1);
    const std::string error = "\n+++ Error writing log file: big.log\n";
    const std::size_t said = r.out.find(error);
    ASSERT_NE(said, std::string::npos) << r.out.substr(0, 2000);
    EXPECT_EQ(r.out.find(error, said + 1), std::string::npos) << "said once";
    EXPECT_EQ(r.err, "pellix: cannot write 'big.log': " + std::string(std::strerror(EFBIG)) + "\n");
    // Monitoring went on to the input's end, without the closing message of a log.
    EXPECT_TRUE(r.out.ends_with(kEndOfInput)) << r.out.substr(r.out.size() - 300);
    EXPECT_EQ(r.out.find(">> See"), std::string::npos);
    // Compared inside EXPECT_TRUE so that a mismatch does not print thousands of binary bytes.
    EXPECT_TRUE(dir.read("out.mid") == hex_bytes(notes));
    const std::string log = dir.read("big.log");
    EXPECT_EQ(log.substr(0, header("big.log").size()), header("big.log"));
    // The header went in while there was room, but a log that failed is not closed off with the
    // trailer as if it were complete.
    EXPECT_EQ(log.find(kTrailer), std::string::npos);
}

// The notes on screen and in the log are worded differently, so both are spelled out. Option a
// prints no line of its own. Words such as '-Q' and '-' are taken as options without effect, not
// as file names, and the order of options and file name makes no difference.
TEST_F(PellixProgram, OptionLinesOnScreenAndInTheLog) {
    const std::string clock_screen = "   ** All MIDI Clocks will be filtered (not displayed)\n";
    const std::string clock_log = "** All MIDI Clocks have been filtered out (not displayed)\n";
    const std::string raw_screen = "   ** RAW MODE enabled - No transalation of MIDI data\n"
                                   "      Output format = Byte Offset : hex dump of 20 bytes per line\n";
    const std::string raw_log = "** RAW MODE enabled - No transalation of MIDI data\n"
                                "   Output format = Byte Offset : hex dump of 20 bytes per line\n";
    const std::string note = "\n(90 : 144) Note On, Chan # 1 -> (3c : 60) = Note # / (40 : 64) = Velocity ";
    const std::string clock = "\n(f8 : 248) Midi Clock ";
    const std::string active = "\n(fe : 254) Active Sense ";
    struct Case {
        std::vector<std::string> args;
        std::string screen, log, shown;
    } cases[] = {
        {{"my_log.dat", "-c"}, clock_screen, clock_log + kPort1, active + note},
        {{"-c", "my_log.dat"}, clock_screen, clock_log + kPort1, active + note},
        {{"-acr", "my_log.dat"}, clock_screen + raw_screen, clock_log + raw_log + kPort1, "\n      00 : 90 3c 40"},
        {{"-a", "-Q", "-", "my_log.dat"}, "", kPort1, clock + note},
        {{"my_log.dat"}, "", kPort1, clock + active + note},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        // Clock and active sense come ahead of the note on purpose: inside it they would break the
        // message off even when filtered, and the expected note text would change.
        const RunResult r = run(raw("f8 fe 90 3c 40"), c.args);
        EXPECT_EQ(r.out, kBanner + c.screen + kStarting + c.shown + kEndOfInput + see("my_log.dat"));
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(dir.read("my_log.dat"), header("my_log.dat") + c.log + c.shown + kTrailer);
    }
}

// Each port has its own input and output file. The note in in.mid would show up if port 1 were
// read, and the empty out.mid shows that nothing was sent to the wrong port.
TEST_F(PellixProgram, SecondPortWithOptionX) {
    dir.write("in2.mid", hex_bytes("c3 07"));
    const std::string driver = raw("90 3c 40", ",in2=" + dir.file("in2.mid") + ",out2=" + dir.file("out2.mid"));
    const RunResult r = run(driver, {"-x", "x.log"});
    const std::string shown = "\n(c3 : 195) Program Change, Chan # 4 -> (7 : 7) = Program # / ";
    EXPECT_EQ(r.out, kBanner + "   ** MIDI port # 2 Selected\n" + kStarting + shown + kEndOfInput + see("x.log"));
    EXPECT_EQ(dir.read("x.log"), header("x.log") + "** MIDI port # 2 Selected\n" + shown + kTrailer);
    EXPECT_EQ(dir.read("out2.mid"), hex_bytes("c3 07"));
    EXPECT_EQ(dir.read("out.mid"), "");
}

// Only the last file name given becomes the log: an earlier one (a mistyped command
// line's) is neither created nor emptied, and stderr says that it was left alone.
TEST_F(PellixProgram, OnlyTheLastFileNameBecomesTheLog) {
    const std::string shown = "\n(c0 : 192) Program Change, Chan # 1 -> (5 : 5) = Program # / ";
    // The notice expected for one name that was passed over; a command line with several of them
    // gives one line each, in the order typed.
    const auto left_alone = [](const std::string& name, const std::string& log) {
        return "pellix: '" + name + "' was left alone: only the last file name given, '" + log + "', is the log\n";
    };
    // The last row gives the same name twice. Nothing was left alone there, so stderr must stay
    // empty.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"notes.txt", "new.log"}, left_alone("notes.txt", "new.log")},
        {{"notes.txt", "-c", "missing.txt", "new.log"},
         left_alone("notes.txt", "new.log") + left_alone("missing.txt", "new.log")},
        {{"new.log", "-c", "new.log"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        // Written afresh for each row, so the check below sees what this run did to the file and
        // not an earlier one.
        dir.write("notes.txt", "my notes\n");
        const RunResult r = run(raw("c0 05"), c.args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(dir.read("notes.txt"), "my notes\n");
        EXPECT_NE(access(dir.file("missing.txt").c_str(), F_OK), 0);
        // Holds for this table only: the rows with more than two arguments are the ones that
        // contain -c.
        const bool clock = c.args.size() > 2;
        EXPECT_EQ(r.out, kBanner + (clock ? "   ** All MIDI Clocks will be filtered (not displayed)\n" : "") +
                             kStarting + shown + kEndOfInput + see("new.log"));
        EXPECT_EQ(dir.read("new.log"),
                  header("new.log") + (clock ? "** All MIDI Clocks have been filtered out (not displayed)\n" : "") +
                      kPort1 + shown + kTrailer);
    }
    // An earlier name is not even looked at; the last one that cannot be created fails the start.
    const RunResult r = run(raw("c0 05"), {"notes.txt", "nowhere/new.log"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, kBanner + "+++ Cannot open requested file: nowhere/new.log\n");
    // The notice about the earlier name comes before the reason for the failed open, although the
    // start fails.
    EXPECT_EQ(r.err, left_alone("notes.txt", "nowhere/new.log") +
                         "pellix: cannot open 'nowhere/new.log': " + std::strerror(ENOENT) + "\n");
    EXPECT_EQ(dir.read("notes.txt"), "my notes\n");
}

// Three directories of 91 characters with their slash and a file name of 124 make 397 characters.
// Each component stays below 255, so the name is valid and has to appear whole in the header and
// the closing line.
TEST_F(PellixProgram, LongFileNames) {
    std::string name;
    for (int i = 0; i < 3; ++i) {
        name += std::string(90, static_cast<char>('a' + i)) + "/";
        // mkdir makes a single level, so the path is created while it grows.
        ASSERT_EQ(mkdir(dir.file(name).c_str(), 0755), 0);
    }
    name += std::string(120, 'z') + ".log";
    const RunResult r = run(raw("c0 05"), {name});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.substr(r.out.size() - see(name).size()), see(name));
    EXPECT_EQ(dir.read(name).substr(0, header(name).size()), header(name));

    // The directory is not there, so opening fails, and the 206 characters of the name must come
    // back uncut in the message.
    const std::string missing = std::string(200, 'q') + "/x.log";
    const RunResult bad = run(raw("c0 05"), {missing});
    EXPECT_EQ(bad.out, kBanner + "+++ Cannot open requested file: " + missing + "\n");
    EXPECT_EQ(bad.exit_code, 1);
}

// Filters and raw mode change what is shown, not what is passed on. The bytes added to the mixed
// stream are the awkward ones: clock and active sense inside a note message, status bytes inside a
// SysEx, a second F7 with no dump open, and data bytes after it.
TEST_F(PellixProgram, EveryByteLeavesUnchanged) {
    const std::string stream = std::string(kMixedStream) + " fe fe f8 90 f8 3c fe 40 f0 f8 fe 90 f7 f7 3c 7f 00 ff";
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {"-acr"}, {"-c"}, {"-a"}, {"-r"}}) {
        SCOPED_TRACE(args.empty() ? "decoded" : args[0]);
        const RunResult r = run(raw(stream), args);
        EXPECT_EQ(r.exit_code, 0);
        // The runs write to the same out.mid, so an exact match also needs the file to start empty
        // again each time.
        EXPECT_EQ(dir.read("out.mid"), hex_bytes(stream));
    }
}

// Where input was lost (-108) inside a SysEx, the thru passes nothing more of it, nor
// its F7, nor data bytes without their status byte; the display does not end the dump's
// listing with a byte count that would not be its length; stderr says what was cut.
TEST_F(PellixProgram, AnInputLossPassesOnlyWholeMessages) {
    // The fourth read reports the loss, after f0 01 02 have gone out. The injected error takes no
    // byte away, so 03 04 05 f7 still arrive: the data bytes are shown as plain values but not
    // sent. The next status, 90, starts a whole message, and the thru resumes there. The 7 bytes
    // on stderr count f0 to f7, and the 3 are those already sent.
    const RunResult r = run(raw("f0 01 02 03 04 05 f7 90 3c 40 3e 40", ",fail=get@4=-108"), {});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(testing_support::to_hex(dir.read("out.mid")), "f0 01 02 90 3c 40 3e 40");
    EXPECT_EQ(r.err, "pellix: a SysEx of 7 bytes was cut after 3 bytes: input lost\n");
    EXPECT_NE(r.out.find(" 0: f0  1  2 ++ MIDI Input Overrun -> -108\n(3 : 3)(4 : 4)\n ... (5 : 5)\n(90 : 144) Note On"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("SYSEX Finished"), std::string::npos) << r.out;
    // Running status after the loss, outside a SysEx.
    const RunResult notes = run(raw("90 3c 40 3e 40 3f 40 90 40 40", ",fail=get@5=-108"), {"-r"});
    // The loss comes after 90 3c 40 3e, which are already out. The 40 3f 40 that follow have lost
    // their status and are the 3 bytes held back, until the next 90 opens a message of its own.
    EXPECT_EQ(testing_support::to_hex(dir.read("out.mid")), "90 3c 40 3e 90 40 40");
    EXPECT_EQ(notes.err, "pellix: 3 bytes after an input loss were not passed on: the message they belonged to was not whole\n");
}

// The values stay below 0x60, so no status byte is among them. The 1,000,030 bytes give 50,000
// lines up to the wrap, one full line after it, and a last line of 10.
TEST_F(PellixProgram, RawDumpWrapsAfter999980OnScreenAndInTheLog) {
    std::string bytes;
    constexpr int kCount = 1'000'000 + 30;
    bytes.reserve(kCount);
    for (int i = 0; i < kCount; ++i) bytes += static_cast<char>(i % 0x60);
    dir.write("in.mid", bytes);
    const RunResult r = run("raw:in1=" + dir.file("in.mid") + ",out1=" + dir.file("out.mid"), {"-r", "raw.log"});
    EXPECT_EQ(r.exit_code, 0);
    const std::string log = dir.read("raw.log");
    const std::string log_head = header("raw.log") +
                                 "** RAW MODE enabled - No transalation of MIDI data\n"
                                 "   Output format = Byte Offset : hex dump of 20 bytes per line\n" + kPort1;
    // A fatal check, because the slicing below relies on the length of this head and would cut in
    // the wrong place otherwise.
    ASSERT_EQ(log.substr(0, log_head.size()), log_head);
    ASSERT_GE(log.size(), log_head.size() + kTrailer.size());
    const std::string log_body = log.substr(log_head.size(), log.size() - log_head.size() - kTrailer.size());
    const std::size_t start = r.out.find(kStarting) + kStarting.size();
    const std::size_t end = r.out.find(kEndOfInput);
    ASSERT_NE(end, std::string::npos);
    // Joined into a plain truth test, since a failed EXPECT_EQ would print over three million
    // characters twice.
    EXPECT_TRUE(r.out.substr(start, end - start) == log_body) << "screen and log differ";

    // A full line is 71 characters: the newline, ten for the offset, and 20 bytes of three each.
    // The positions below are multiples of that.
    EXPECT_EQ(log_body.substr(0, 71), "\n      00 :  0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f 10 11 12 13");
    // Line 50,000 shows offset 999980; the next starts again at 00.
    const std::size_t last = log_body.find("\n  999980 :");
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(last, 49'999u * 71);
    EXPECT_EQ(log_body.substr(last + 71, 11), "\n      00 :");
    // Two lines of 71 further on stands the rest. Its first byte is number 1,000,020, and
    // 1,000,020 % 96 = 84, which is 0x54.
    EXPECT_EQ(log_body.substr(last + 142), "\n      20 : 54 55 56 57 58 59 5a 5b 5c 5d");
    EXPECT_EQ(dir.read("out.mid"), bytes);
}

// Keys and signals while the input is still open (a named pipe kept open by the test).
class PellixLive : public PellixProgram {
protected:
    // Starts the program on a named pipe and keeps the writing end in writer, so the input stays
    // idle between sends instead of ending. A test that calls this again has to close the old
    // writer and remove the old pipe first.
    void start(const std::vector<std::string>& args) {
        const std::string fifo = dir.fifo("in.pipe");
        RunOptions options;
        options.env = {"VAPI_DRIVER=raw:in1=" + fifo + ",out1=" + dir.file("out.mid")};
        options.cwd = dir.path();
        process = std::make_unique<Process>(bin("pellix"), args, options);
        // Opening a pipe for writing waits until someone reads it, so the program must be running
        // by now; the other way round the test would hang here.
        writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
    }
    void send_midi(const std::string& hex) {
        const std::string bytes = hex_bytes(hex);
        // Checks that the whole message went out in this one write, since a partial one would make
        // later waits fail for the wrong reason.
        ASSERT_EQ(::write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Looks at the output gathered so far in steps of 20 ms, until the text is there or wait_ms
    // has passed. The search covers the whole output, so text shown earlier counts too.
    bool screen_shows(const std::string& text, int wait_ms = 5000) {
        for (int waited = 0; waited < wait_ms; waited += 20)
            if (process->poll_output(20).find(text) != std::string::npos) return true;
        return false;
    }
    // Reads the log file from disk while the program still has it open. It thus sees just what the
    // program has written out, which is how the tests notice text that is still held in a buffer.
    bool log_shows(const std::string& name, const std::string& text, int wait_ms = 5000) {
        for (int waited = 0; waited < wait_ms; waited += 20) {
            if (read_file(dir.file(name)).find(text) != std::string::npos) return true;
            usleep(20'000);
        }
        return false;
    }
    // Closes the pipe but leaves writer as it is, so a test that calls this itself has to set
    // writer to -1, or a later call would close the same number twice.
    void TearDown() override {
        if (writer >= 0) ::close(writer);
    }
    std::unique_ptr<Process> process;
    int writer = -1;
};

// Runs the same session six times and ends it with a different key or signal each time. All six
// count as a normal quit: exit code 0, the trailer on the screen and in the log, and all bytes
// passed on.
TEST_F(PellixLive, QuitKeysAndSignalsEndMonitoringWithTheTrailer) {
    const std::string note = "\n(90 : 144) Note On, Chan # 1 -> (3c : 60) = Note # / (40 : 64) = Velocity ";
    const std::string program = "\n(c0 : 192) Program Change, Chan # 1 -> (5 : 5) = Program # / ";
    const std::string finished = "\n\n----------------------- Finished Monitoring MIDI port -----------------------\n";
    struct Case {
        const char* name;
        std::string key;
        int signo;
    } cases[] = {
        {"q", "q", 0}, {"Q", "Q", 0}, {"ESC", "\x1b", 0},
        {"SIGINT", "", SIGINT}, {"SIGTERM", "", SIGTERM}, {"SIGHUP", "", SIGHUP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Ends the previous round's pipe by hand; in the first round writer is still -1 and
        // nothing happens.
        TearDown();
        writer = -1;
        start({"live.log"});
        send_midi("90 3c 40");
        // Waiting for the text before going on makes sure that the bytes were handled before the
        // quit, which could otherwise overtake them.
        ASSERT_TRUE(screen_shows(note));
        // The input is idle now, so the log holds what the screen shows.
        EXPECT_TRUE(log_shows("live.log", note));
        process->send("x");  // any other key is taken and ignored
        send_midi("c0 05");
        ASSERT_TRUE(screen_shows(program));
        EXPECT_TRUE(log_shows("live.log", note + program));
        // A signo of 0 marks the rows that quit by key.
        if (c.signo != 0) process->signal(c.signo);
        else process->send(c.key);
        const RunResult r = process->wait();
        EXPECT_EQ(r.exit_code, 0);
        // A quit shows the trailer where a run that reaches the end of its input would show the
        // -111 message.
        EXPECT_EQ(r.out, kBanner + kStarting + note + program + finished + see("live.log"));
        EXPECT_EQ(dir.read("live.log"), header("live.log") + kPort1 + note + program + kTrailer);
        EXPECT_EQ(dir.read("out.mid"), hex_bytes("90 3c 40 c0 05"));
        ::unlink(dir.file("in.pipe").c_str());
    }
}

// The log on a full disk: a tmpfs of 48 KB, filled up once the log's header is in, so
// that the log fails where the test chooses. The failure is said on a line of its own
// and its reason on stderr, the log is closed (room made again takes nothing more), and
// monitoring and the thru go on to the quit: the note-off after the failure still
// passes, so no note is left sounding. The run fails.
class PellixFullDisk : public PellixLive {
protected:
    void SetUp() override {
        disk = dir.file("disk");
        ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
        // Mounting needs privileges, so the test is skipped where they are missing. The file
        // system is mounted inside the temporary directory, so the test can fill it without
        // touching the real disk.
        if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=48k") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        mounted = true;
    }
    void TearDown() override {
        // The writer is closed first. gtest also calls TearDown after a skipped SetUp, which is
        // why mounted decides whether there is something to unmount. Detaching works even if the
        // program still has its log open there.
        PellixLive::TearDown();
        if (mounted) ::umount2(disk.c_str(), MNT_DETACH);
    }
    // Waits until the screen shows text after position at, and moves at past it.
    bool shows_after(std::size_t& at, const std::string& text) {
        for (int waited = 0; waited < 5000; waited += 20) {
            // The search starts at the given position, so the same text from an earlier message
            // cannot satisfy the wait.
            if (const std::size_t found = process->poll_output(20).find(text, at); found != std::string::npos) {
                at = found + text.size();
                return true;
            }
        }
        return false;
    }
    // Takes every byte the disk has left.
    void fill_disk() const {
        const int fd = ::open((disk + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'x');
        // Whole blocks take most of the space quickly, and the single bytes after them use up what
        // is left, until a write fails.
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, "x", 1) > 0) {
        }
        ::close(fd);
    }
    std::string disk;
    bool mounted = false;
};

TEST_F(PellixFullDisk, TheLogFailsTheMusicGoesOn) {
    // A SysEx whose listing is longer than the page the log's header took.
    std::string sysex = "f0";
    // After the disk is full, the log can still grow inside the page it already holds. The 1,502
    // bytes of this dump need three characters each, 4,506 without the offsets, which is more than
    // a page of 4,096, so the log is sure to fail while before is shown.
    for (int i = 0; i < 1500; ++i) sysex += " 01";
    sysex += " f7";
    const std::string velocity_100 = "(64 : 100) = Velocity ";
    const std::string note_off = "Note Off, Chan # 1 -> (3c : 60) = Note # / (40 : 64) = Velocity ";
    // The rows differ in where the failure falls: after a note-off's status whose data is still to
    // come, or between the key and the velocity of a note-on. In both, after finishes the open
    // message, so the decoder and the thru must have kept their state.
    struct Case {
        const char* what;
        std::string before;  // the log fails while this is shown
        std::vector<std::pair<std::string, std::string>> after;  // sent, then shown
    } cases[] = {
        {"after a note-on and the note-off's status", "90 3c 64 " + sysex + " 80", {{"3c 40", note_off}}},
        {"in the middle of a note-on", sysex + " 90 3c", {{"64", velocity_100}, {"80 3c 40", note_off}}},
    };
    const std::string log = "disk/live.log";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Closes the pipe of the round before. The next line clears the number, so that TearDown
        // does not close it again if start fails.
        if (writer >= 0) ::close(writer);
        writer = -1;
        ::unlink(dir.file("in.pipe").c_str());
        ::unlink((disk + "/filler").c_str());
        start({log});
        ASSERT_TRUE(screen_shows(kStarting));
        // The header has to be on the disk before it is filled; otherwise the program would fail
        // at the start, as it does with /dev/full, and not while monitoring.
        ASSERT_TRUE(log_shows(log, kPort1));
        fill_disk();
        std::string sent = c.before;
        send_midi(c.before);
        const std::string error = "\n+++ Error writing log file: " + log + "\n";
        ASSERT_TRUE(screen_shows(error)) << process->poll_output();
        ::unlink((disk + "/filler").c_str());
        // Taken after room was made again, as the state the log must keep. The MIDI sent from here
        // on would add to it if the program still wrote.
        const std::string logged = dir.read(log);
        // The wait begins at the error message, so what follows must have been shown after the
        // failure.
        std::size_t shown_at = process->poll_output().find(error);
        for (const auto& [midi, shown] : c.after) {
            send_midi(midi);
            sent += " " + midi;
            ASSERT_TRUE(shows_after(shown_at, shown)) << process->poll_output().substr(shown_at);
        }
        process->send("q");
        const RunResult r = process->wait();
        EXPECT_EQ(r.exit_code, 1);
        // The thru must hold the bytes from before and after the failure without a gap; comparing
        // them as hex keeps a mismatch readable.
        EXPECT_EQ(testing_support::to_hex(dir.read("out.mid")), testing_support::to_hex(hex_bytes(sent)));
        EXPECT_EQ(r.err, "pellix: cannot write '" + log + "': " + std::strerror(ENOSPC) + "\n");
        EXPECT_EQ(r.out.find(error, r.out.find(error) + 1), std::string::npos) << "said once";
        EXPECT_TRUE(r.out.ends_with(kTrailer)) << "the quit's closing line";
        // The quit still shows its trailer, but the screen must not point the user to a log that
        // is incomplete.
        EXPECT_EQ(r.out.find(">> See"), std::string::npos);
        EXPECT_EQ(dir.read(log), logged) << "the log was closed";
        EXPECT_EQ(logged.substr(0, header(log).size()), header(log));
    }
}

}  // namespace

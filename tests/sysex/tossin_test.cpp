// tossin as a user meets it: the built program, a dump file, a raw MIDI output whose
// driver log gives the time of every byte handed over.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"
#include "sysex_sender/tossin.h"
#include "sysex_support.h"

using testing_support::bin;
using testing_support::hex_bytes;
using testing_support::Process;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::to_hex;
using sysex_test::dump_of;
using sysex_test::FifoWriter;
using sysex_test::joined;
using sysex_test::read_log;
using sysex_test::Sent;
using sysex_test::sizes;
using sysex_test::wait_for;

namespace {

// Set while the statics are built, before a test runs. A write to a pipe whose reader has gone
// then fails with an error, which FifoWriter::write takes as its end, instead of killing the whole
// test binary.
const bool kPipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// This comes out first on each path tested here. The rule below it is separate because a run that
// finds no driver, or no valid output port, stops between the two.
const std::string kHead = "\nMIDI SYSEX Sender - MSDOS version 1.1 - (c) 1992\n";
const std::string kRule = std::string(75, '-') + "\n";
const std::string kPort1 = "** Using MIDI output port 1.\n";
const std::string kPort2 = "** Using MIDI output port 2.\n";
const std::string kStart = "   >> SYSEX start detected; Transfer initiated\n";
// Going out of order counts as a usage hint, not a failure: the tests expect exit code 0 with this
// text.
const std::string kOrder = "++ Error: Filename/Delay/Options out of order\n\n   Usage:     TOSSIN [filename] [d] [-options]\n";
const std::string kEof2 = "    +++ Unexpected End Of File Encountered (2)\n";

// Size of the whole file, including bytes before the F0 and after the F7, so it can be larger than
// the count in completed().
std::string size_line(long size) { return "   SYSEX File Total Size = " + std::to_string(size) + " bytes\n"; }
// Expected only when a delay argument was given; a run on the default 10 ms does not print it.
std::string delay_line(int ms) { return "** Delay between 128 byte packets set to: " + std::to_string(ms) + " msec\n"; }
std::string completed(long count) {
    return "   >> MIDI SYSEX transmission completed: " + std::to_string(count) + " bytes transmitted.\n";
}

// Each test gets its own directory, and the program runs inside it, so the argument "dump" finds
// dump.SYX there. The device output and the driver log land in the same directory.
class Tossin : public ::testing::Test {
protected:
    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): driver then keys, as everywhere here
    [[nodiscard]] RunOptions options(const std::string& driver, const std::string& keys = "") const {
        RunOptions o;
        o.cwd = dir.path();
        // The keys are the program's whole input, ready before it starts; they are not typed at a
        // chosen moment.
        o.input = keys;
        o.env = {"VAPI_DRIVER=" + driver};
        return o;
    }
    [[nodiscard]] std::string driver(const std::string& more = "") const {
        // The extra settings are appended as they are, so more has to begin with its own comma, as
        // in ",fail=putw@5=-106".
        return "raw:out1=" + dir.file("out.bin") + ",log=" + dir.file("log") + more;
    }
    RunResult run(const std::vector<std::string>& args, const std::string& keys = "", const std::string& more = "") {
        // Both files go first, so that sent() and out() can only show this run. Tests that start
        // the program without run() have to remove what they read themselves.
        std::filesystem::remove(dir.file("log"));
        std::filesystem::remove(dir.file("out.bin"));
        return testing_support::run_program(bin("tossin"), args, options(driver(more), keys));
    }
    // This is what the program handed to the driver, with times; out() is what reached the device.
    // Comparing both tells a byte never sent from one lost on the way.
    [[nodiscard]] Sent sent() const { return read_log(dir.file("log")); }
    [[nodiscard]] std::string out() const { return dir.read("out.bin"); }
    TempDir dir;
};

// The argument is read as a leading number and held to 10..10000: "30ms" gives 30, "abc" has no
// digits and gives 10. The limit must be applied before narrowing to int16_t, since 99999 cut to
// 16 bits is -31073 and would come out as 10. The two longest rows show that neither a huge value
// nor a long run of zeros may overflow or be cut short.
TEST(TossinDelay, ReadFromTheArgument) {
    struct Case {
        const char* argument;
        int16_t delay;
    } cases[] = {
        {"5", 10}, {"30", 30}, {"20000", 10000}, {"99999", 10000}, {"abc", 10}, {"30ms", 30}, {"+40", 40},
        {"10000", 10000}, {"10001", 10000}, {"123456", 10000}, {"0000030", 30}, {"", 10},
        {"999999999999999999999999999999", 10000}, {"00000000000000000000000000000000099", 99},
    };
    for (const auto& c : cases) EXPECT_EQ(tossin::delay_from(c.argument), c.delay) << c.argument;
}

// The expected values are the later of two times in microseconds: the first time plus the delay,
// and the second plus the delay less 400. Sent 50 late at 10 ms, 1,010,000 beats 1,009,650, so the
// grid holds. Sent 4,000 late, 1,013,600 beats 1,010,000, so the next packet still keeps 9.6 ms of
// distance.
TEST(TossinDelay, DeadlinesDoNotDriftAndNeverBunch) {
    struct Case {
        tossin::PacketTime last;
        int16_t delay;
        int64_t next;
    } cases[] = {
        {{1'000'000, 1'000'050}, 10, 1'010'000},   // woken a little late: that does not carry over
        {{1'000'000, 1'000'900}, 30, 1'030'500},   // a late one: the next pause is the delay less the slack
        {{1'000'000, 1'004'000}, 10, 1'013'600},   // a stall: at most the slack is won back
        {{1'000'000, 1'025'000}, 10, 1'034'600},   // a long stall: no burst of packets after it
    };
    for (const auto& c : cases) EXPECT_EQ(tossin::next_deadline(c.last, c.delay), c.next) << c.last.sent_us;
}

TEST_F(Tossin, DelayArgumentIsShownAndUsed) {
    // With no F0 in the file the program gives up before any packet, so even the rows with a delay
    // of 10000 finish without waiting for it.
    dir.write("none.SYX", hex_bytes("01 02 03"));
    for (const auto& [argument, shown] : std::vector<std::pair<std::string, int>>{
             {"5", 10}, {"30", 30}, {"20000", 10000}, {"99999", 10000}, {"abc", 10}, {"30ms", 30},
             {"123456789", 10000}}) {
        const RunResult r = run({"none", argument});
        EXPECT_EQ(r.exit_code, 1);  // a file with no F0 is no dump
        // The delay is reported before the port, and this end-of-file message has no newline,
        // unlike kEof2.
        EXPECT_EQ(r.out, kHead + kRule + size_line(3) + delay_line(shown) + kPort1 +
                             "   +++ Unexpected End Of File Encountered (1)");
    }
}

TEST_F(Tossin, SendsThePacketsOfTheFile) {
    struct Case {
        const char* what;
        std::string file;
        // Starts with kStart only if an F0 was found; a file without one goes straight to the
        // end-of-file message.
        std::string said;  // after the port line
        std::string sent;
        // The F0 travels alone, then come packets of up to 128 bytes: 300 bytes make 1 + 128 + 128
        // + 43. An F7 or a file end that falls on a packet's last byte must not add an empty
        // packet, so 129 bytes make just 1 + 128.
        std::vector<std::size_t> packets;
    } cases[] = {
        {"20 bytes", dump_of(20), kStart + completed(20), dump_of(20), {1, 19}},
        {"300 bytes", dump_of(300), kStart + completed(300), dump_of(300), {1, 128, 128, 43}},
        {"F7 closes a full packet", dump_of(129), kStart + completed(129), dump_of(129), {1, 128}},
        {"bytes before the F0", hex_bytes("01 7f f7") + dump_of(20), kStart + completed(20), dump_of(20), {1, 19}},
        {"bytes after the F7", dump_of(20) + hex_bytes("10 20 f0 30 f7") + std::string(300, '\x11'),
         kStart + completed(20), dump_of(20), {1, 19}},
        {"the first of two F7 ends the send", hex_bytes("f0 10 f7 20 f7"), kStart + completed(3),
         hex_bytes("f0 10 f7"), {1, 2}},
        {"no F0", hex_bytes("01 02 f7 03"), "   +++ Unexpected End Of File Encountered (1)", "", {}},
        {"empty file", "", "   +++ Unexpected End Of File Encountered (1)", "", {}},
        {"no F7", dump_of(200).substr(0, 199), kStart + kEof2, dump_of(200).substr(0, 199), {1, 128, 70}},
        {"no F7, ends on a packet's end", dump_of(300).substr(0, 257), kStart + kEof2, dump_of(300).substr(0, 257),
         {1, 128, 128}},
        {"a lone F0 at the end", hex_bytes("01 02 f0"), kStart + kEof2, hex_bytes("f0"), {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("dump.SYX", c.file);
        // No delay argument, so packets are 10 ms apart. That is above the 5 ms gap at which
        // read_log starts a new packet, so the sizes can be read back from the times.
        const RunResult r = run({"dump"});
        // A dump sent to its F7: done; a file that ends first (or has no F0): a failed send.
        EXPECT_EQ(r.exit_code, c.said.find("Unexpected End Of File") == std::string::npos ? 0 : 1);
        EXPECT_EQ(r.out, kHead + kRule + size_line(static_cast<long>(c.file.size())) + kPort1 + c.said);
        EXPECT_EQ(to_hex(out()), to_hex(c.sent));
        const Sent s = sent();
        EXPECT_EQ(to_hex(joined(s)), to_hex(c.sent));
        EXPECT_EQ(sizes(s), c.packets);
        // The driver has to be closed on the failing rows too, not only after a complete send.
        EXPECT_TRUE(s.closed);
    }
}

TEST_F(Tossin, ArgumentOrders) {
    dir.write("dump.SYX", dump_of(20));
    // Both ports are present in every row, so the bytes in out2.bin depend on the options alone.
    const std::string both = driver(",out2=" + dir.file("out2.bin"));
    struct Case {
        std::vector<std::string> args;
        // The arguments are handled from left to right, and each good one is reported before a
        // later one is rejected. So "dump 30 x" prints the size and the delay, then the order
        // error, and sends nothing.
        std::string said;
        std::string port2;  // bytes that reached port 2
    } cases[] = {
        {{"dump", "-x"}, size_line(20) + kPort2 + kStart + completed(20), dump_of(20)},
        {{"dump", "30", "-x"}, size_line(20) + delay_line(30) + kPort2 + kStart + completed(20), dump_of(20)},
        {{"dump", "30", "-abc"}, size_line(20) + delay_line(30) + kPort1 + kStart + completed(20), ""},
        {{"dump", "-x", "30"}, size_line(20) + kOrder, ""},
        {{"dump", "30", "x"}, size_line(20) + delay_line(30) + kOrder, ""},
        // The file is not opened: a name that does not exist gives no other message.
        {{"-x", "nothing"}, kOrder, ""},
        {{"-"}, kOrder, ""},
        // With four arguments the third is not looked at.
        {{"dump", "20", "-x", "extra"}, size_line(20) + delay_line(20) + kPort1 + kStart + completed(20), ""},
    };
    for (const auto& c : cases) {
        // The row with the lone "-" has no second argument to show.
        SCOPED_TRACE(c.args.size() > 1 ? c.args[0] + " " + c.args[1] : c.args[0]);
        // The first rows do write to port 2; without this their bytes could be taken for those of
        // a later row that must leave it silent.
        std::filesystem::remove(dir.file("out2.bin"));
        const RunResult r = testing_support::run_program(bin("tossin"), c.args, options(both));
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, kHead + kRule + c.said);
        EXPECT_EQ(to_hex(dir.read("out2.bin")), to_hex(c.port2));
    }
}

// The extension is added to the argument, .SYX before .syx. The two "both" files differ in length,
// so the 30 in the output proves which was opened. "low.syx" fails although that file exists,
// because the name tried has a second extension. The test needs a file system that tells upper
// from lower case.
TEST_F(Tossin, FindsTheDumpFile) {
    dir.write("low.syx", dump_of(20));
    dir.write("both.SYX", dump_of(30));
    dir.write("both.syx", dump_of(40));
    dir.write(".hidden.SYX", dump_of(25));
    struct Case {
        std::string argument, said;
        // A file that cannot be opened ends the run with 1, before the port line is printed.
        int code;
        std::string sent;
    } cases[] = {
        {"low", size_line(20) + kPort1 + kStart + completed(20), 0, dump_of(20)},
        {"both", size_line(30) + kPort1 + kStart + completed(30), 0, dump_of(30)},
        {".hidden", size_line(25) + kPort1 + kStart + completed(25), 0, dump_of(25)},
        {"low.syx", "+++ Cannot open requested file: low.syx\n", 1, ""},
        {"missing", "+++ Cannot open requested file: missing\n", 1, ""},
        {std::string(400, 'n'), "+++ Cannot open requested file: " + std::string(400, 'n') + "\n", 1, ""},
        {"nowhere/x", "+++ Cannot open requested file: nowhere/x\n", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument.substr(0, 20));
        const RunResult r = run({c.argument});
        EXPECT_EQ(r.exit_code, c.code);
        EXPECT_EQ(r.out, kHead + kRule + c.said);
        EXPECT_EQ(to_hex(joined(sent())), to_hex(c.sent));
    }
}

// A dump file the directory search does not list (here a named pipe) has no size line
// and is read to its end.
TEST_F(Tossin, UnlistedFileIsSizedWhileRead) {
    struct Case {
        std::string stream, said, sent;
    } cases[] = {
        {hex_bytes("01 02") + dump_of(300), kStart + completed(300), dump_of(300)},
        {dump_of(300).substr(0, 200), kStart + kEof2, dump_of(300).substr(0, 200)},
    };
    for (const auto& c : cases) {
        const std::string fifo = dir.fifo("piped.SYX");
        // run() is not used here, so the log of the row before has to be cleared by hand.
        std::filesystem::remove(dir.file("log"));
        // The program must be started first: FifoWriter can open its end only once a reader has
        // opened the other.
        Process p(bin("tossin"), {"piped"}, options(driver()));
        {
            // The block ends the writer's life before the wait below. Closing the pipe is what
            // gives the program its end of file; held open, the row without an F7 would leave it
            // waiting for more.
            FifoWriter writer(fifo);
            ASSERT_TRUE(writer.ok());
            writer.write(c.stream);
        }
        const RunResult r = p.wait();
        EXPECT_EQ(r.exit_code, c.said.find("Unexpected End Of File") == std::string::npos ? 0 : 1);
        EXPECT_EQ(r.out, kHead + kRule + kPort1 + c.said);
        EXPECT_EQ(to_hex(joined(sent())), to_hex(c.sent));
        // A named pipe cannot be made where one already exists, and the next row uses the same
        // name.
        std::filesystem::remove(fifo);
    }
}

TEST_F(Tossin, UsageText) {
    // Calling the program with no arguments is a request for help, so the text goes to standard
    // output and the exit code is 0.
    const RunResult r = run({});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, kHead + kRule +
                         "* Supports V22/V24/MPU401/PAIA/Sound Blaster MIDI interfaces with appropriate\n"
                         "  driver installed - Default: MIDI Output Port 1 - No byte maximum\n\n"
                         "   Usage:     TOSSIN [filename] [d] [-options]\n\n"
                         "   filename:  File extension used is '.SYX' -> 'FILE1.SYX'\n"
                         "              Do not supply a file extension.\n"
                         "   d:         Delay between sends. Default is 10 msec every\n"
                         "              128 bytes. If you need a slower transfer, choose\n"
                         "              a number higher than this (in msec); You cannot\n"
                         "              set the value less than 10 msec. Some MIDI devices\n"
                         "              cannot manage MASSIVE SYSEX data fast enough.\n"
                         "   options:   x  =  Use MIDI Port # 2 (if available).\n\n"
                         "   Examples:  C:SYSEX>tossin b:mmt8dmp1      D:STUDIO>tossin mx8_def -x\n"
                         "              F:SEQDUMPS>tossin esq1_05 30  D:STUDIO>tossin waldorf 100 -x\n\n"
                         "   NOTE:      Transmitted file size may be less than total size.\n"
                         "              ESC aborts SYSEX transmission.\n");
}

TEST_F(Tossin, FailureTable) {
    dir.write("d.SYX", dump_of(20));
    const std::string size_port = size_line(20) + kPort1;
    struct Case {
        const char* what;
        // A fault is written fail=call@n=code and hits the nth such call, counted from 1. With
        // putw@5 four bytes get through and the fifth is refused, hence substr(0, 4) in that row.
        std::string driver;
        std::vector<std::string> args;
        // Follows kHead directly, without kRule, because the first two rows stop before the rule.
        // Errors from opening or clearing are printed but do not end the run; a refused byte does.
        // That is why "open refused" shows three driver errors before the transmission error,
        // while "transmit clear refused" still completes with code 0.
        std::string said;
        int code;
        std::string sent;
    } cases[] = {
        {"no driver", "none", {"d"},
         "Error: no Vapi driver found\nPlease run the appropriate .COM file for your interface, then restart\n", 1, ""},
        {"no output", "raw:in1=/dev/null", {"d"}, "Error: Output port 1 is not valid for device.\n", 1, ""},
        {"no output, a sound device answers", "raw:in1=/dev/null,sound=1", {"d"},
         kRule + size_port + "vapi Tx open Error -> -103\nvapi Tx clear Error -> -104\n" + kStart +
             "    +++ Vapi MIDI transmission error -> -104\n",
         1, ""},
        {"open refused", driver(",fail=open@1=-105"), {"d"},
         kRule + size_port + "vapi v1_open Error-> -105\nvapi Tx open Error -> -102\nvapi Tx clear Error -> -102\n" +
             kStart + "    +++ Vapi MIDI transmission error -> -102\n",
         1, ""},
        // "Already open" says the driver is open, and so it is: the send goes on.
        {"already open counts as open", driver(",fail=open@1=-101"), {"d"}, kRule + size_port + kStart + completed(20),
         0, dump_of(20)},
        {"transmit open refused", driver(",fail=txopen@1=-105"), {"d"},
         kRule + size_port + "vapi Tx open Error -> -105\nvapi Tx clear Error -> -104\n" + kStart +
             "    +++ Vapi MIDI transmission error -> -104\n",
         1, ""},
        {"transmit clear refused", driver(",fail=txclear@1=-106"), {"d"},
         kRule + size_port + "vapi Tx clear Error -> -106\n" + kStart + completed(20), 0, dump_of(20)},
        {"a byte refused", driver(",fail=putw@5=-106"), {"d"},
         kRule + size_port + kStart + "    +++ Vapi MIDI transmission error -> -106\n", 1,
         dump_of(20).substr(0, 4)},
        {"the F0 refused", driver(",fail=putw@1=-109"), {"d"},
         kRule + size_port + kStart + "    +++ Vapi MIDI transmission error -> -109\n", 1, ""},
        {"out of order", driver(), {"-x", "d"}, kRule + kOrder, 0, ""},
        {"file cannot be opened", driver(), {"nodump"}, kRule + "+++ Cannot open requested file: nodump\n", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Some rows never get as far as writing, and would otherwise be judged by the bytes of an
        // earlier row.
        std::filesystem::remove(dir.file("out.bin"));
        const RunResult r = testing_support::run_program(bin("tossin"), c.args, options(c.driver));
        EXPECT_EQ(r.exit_code, c.code);
        EXPECT_EQ(r.out, kHead + c.said);
        EXPECT_EQ(to_hex(dir.read("out.bin")), to_hex(c.sent));
    }
}

TEST_F(Tossin, FullDeviceIsATransmissionError) {
    dir.write("d.SYX", dump_of(300));
    // On Linux /dev/full opens normally but fails each write for lack of space, so this is a real
    // device error where the table above uses injected ones.
    const RunResult r = testing_support::run_program(
        bin("tossin"), {"d"}, options("raw:out1=/dev/full,log=" + dir.file("log")));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, kHead + kRule + size_line(300) + kPort1 + kStart + "    +++ Vapi MIDI transmission error -> -106\n");
    // The program's own message carries only the code; the system's reason comes on the error
    // stream.
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_TRUE(sent().closed);
}

TEST_F(Tossin, EscapeBetweenPacketsAborts) {
    dir.write("d.SYX", dump_of(300));
    // Keys waiting from the start are read after the first packet has gone.
    RunResult r = run({"d"}, "\x1b");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, kHead + kRule + size_line(300) + kPort1 + kStart + "    SYSEX data send aborted by user\n");
    // 129 bytes are the F0 and one packet of 128. The waiting key has no effect in the pause after
    // the lone F0.
    EXPECT_EQ(to_hex(out()), to_hex(dump_of(300).substr(0, 129)));
    EXPECT_TRUE(sent().closed);

    // Keys other than ESC are read and dropped, and the dump goes out whole.
    r = run({"d"}, "ab q\n");
    EXPECT_EQ(r.out, kHead + kRule + size_line(300) + kPort1 + kStart + completed(300));
    EXPECT_EQ(to_hex(out()), to_hex(dump_of(300)));

    r = run({"d"}, "ab\x1b");
    // The count of 385 is past the end, so substr gives all 300 bytes. The ESC sits behind two
    // other keys and the dump is finished before its turn comes; if one check emptied the whole
    // input, the send would stop at 129.
    EXPECT_EQ(to_hex(out()), to_hex(dump_of(300).substr(0, 3 * 128 + 1)));
}

TEST_F(Tossin, QuitSignalsAbortLikeEscape) {
    dir.write("d.SYX", dump_of(300));
    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signo);
        std::filesystem::remove(dir.file("log"));
        // The longest delay leaves the program in its pause after the F0 for ten seconds, which is
        // where the signal is meant to arrive.
        Process p(bin("tossin"), {"d", "10000"}, options(driver()));
        // Signalling before this line appears could hit the program during start-up, and the
        // output expected below would be cut short.
        ASSERT_TRUE(wait_for(p, kStart));
        p.signal(signo);
        const RunResult r = p.wait(5000);  // long before the 10 s pause would end
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, kHead + kRule + size_line(300) + delay_line(10000) + kPort1 + kStart +
                             "    SYSEX data send aborted by user\n");
        // Only the F0 has gone: unlike a key, a signal takes effect in the first pause.
        EXPECT_EQ(to_hex(joined(sent())), "f0");
        EXPECT_TRUE(sent().closed);
    }
}

// What dumaro captured goes back out byte for byte.
TEST_F(Tossin, SendsBackWhatDumaroCaptured) {
    const std::string dump = dump_of(5000);
    // An active sense and two stray data bytes come before the F0; none of them may end up in the
    // saved file.
    std::string stream = hex_bytes("fe 01 02");
    // A timing clock follows every hundredth byte, the first right behind the F0, 50 in all. Such
    // real-time bytes may legally stand inside a SysEx and are not part of it, so the capture has
    // to leave them out.
    for (std::size_t i = 0; i < dump.size(); ++i) stream += dump.substr(i, 1) + (i % 100 == 0 ? "\xF8" : "");
    const std::string in = dir.write("midi.in", stream);
    RunOptions capture = options("raw:in1=" + in, "Fn\n");
    const RunResult c = testing_support::run_program(bin("dumaro"), {"patch"}, capture);
    // A bad capture stops the test here, so that a failure further down can only concern the
    // sending side.
    ASSERT_EQ(c.exit_code, 0) << c.out;
    ASSERT_EQ(to_hex(dir.read("patch.SYX")), to_hex(dump));

    const RunResult r = run({"patch"});
    EXPECT_EQ(r.exit_code, 0);
    // The two numbers agree because the saved file begins with the F0 and ends with the F7,
    // leaving nothing to skip.
    EXPECT_EQ(r.out, kHead + kRule + size_line(5000) + kPort1 + kStart + completed(5000));
    EXPECT_EQ(to_hex(out()), to_hex(dump));
}

}  // namespace

// korval as a user runs it: command line, VAPI_DRIVER, keys; screen text, exit code, bytes sent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

using namespace testing_support;

namespace {

// The tests compare screen text character by character, so line ends and spacing in these
// constants matter. A change to the program's wording has to be made here too.
const std::string kBanner =
    "\nMIDI Korval - MSDOS version 1.0 - (c) 1992\n"
    "*  Supports V22/V24/MPU401/PAIA/Sound-Blaster MIDI interfaces with\n"
    "   appropriate VAPI/SAPI/TAPI driver installed\n\n";
const std::string kNoDriver =
    "Error: no Vapi driver found\nPlease run the appropriate .COM file for your interface, then restart\n";
// This text has no line end of its own, because each option line after it begins with one.
const std::string kStart =
    "--------------- Starting KORVAL Processor.... Enter ESC to quit --------------"
    "\n** Options declared (manually or from .KVF file):";
// This line also serves as a landmark: the error tests look for it and compare what follows, which
// spares them the start lines.
const std::string kProcessing = "\n-----------------------< Starting MIDI data processing >-----------------------\n";
const std::string kFinished = "\n----------------------- Finished Korvaling MIDI port data ----------------------\n";
// Input from a file runs out, so runs over a file normally close with this text. Reaching the end
// of the input is not a failure: such a run still exits with 0 unless something else went wrong.
const std::string kInputEnded = "++ Fatal MIDI Input Error : -111\n";

// Each test gets its own directory, which holds the definition files, the input bytes and the
// output. The program under test is the real binary, so a test sees only its screen text, exit
// code and output file.
class KorvalProgram : public ::testing::Test {
protected:
    // Runs korval with the raw driver reading `in` (hex) from a file; keys are extra VAPI_DRIVER keys.
    RunResult run(const std::vector<std::string>& args, const std::string& in_hex = "", const std::string& keys = "") {
        // The hex becomes raw bytes in the file; the name ends in .mid, but there is no file
        // header around them.
        dir.write("in.mid", hex_bytes(in_hex));
        std::string driver = "raw:in1=" + dir.file("in.mid") + ",out1=" + dir.file("out.mid");
        // The extra keys go after the ports in the same comma-separated string. This is how a test
        // asks the driver for failures (fail=) or for a different number of ports.
        if (!keys.empty()) driver += "," + keys;
        return with_driver(driver, args);
    }
    RunResult with_driver(const std::string& driver, const std::vector<std::string>& args) {
        RunOptions options;
        options.env = {"VAPI_DRIVER=" + driver};
        // The program runs inside the test's directory, so an argument such as live finds the
        // live.KVF written there.
        options.cwd = dir.path();
        return run_program(bin("korval"), args, options);
    }
    // The file is read anew on each call, so a test can also watch it grow during a run.
    std::string sent() { return to_hex(dir.read("out.mid")); }
    TempDir dir;
};

TEST_F(KorvalProgram, UsageWithoutArgumentsNeedsNoDriver) {
    const RunResult r = with_driver("none", {});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, kBanner +
                         "   Usage:     KORVAL [filename] [-options]\n\n"
                         "   filename:  A definition file - extension = .KVF\n"
                         "   options:   1,2,3,4  = Center Velocity at 80, 100, 115 or 127\n"
                         "              s  = small  random velocity variation +-  4\n"
                         "              m  = medium random velocity variation +-  8\n"
                         "              l  = large  random velocity variation +- 16\n"
                         "              a  = Active Sense filtered out completely\n"
                         "              c  = MIDI CLOCK filtered out completely\n"
                         "              d  = display actions - use only for debugging\n"
                         "              t  = thru mode - use any selected options\n"
                         "\n   Examples of use:\n\n"
                         "   C> KORVAL  -3m          E:PERF> KORVAL mods_kx5\n"
                         "   B> KORVAL  -1sca        E:STUDIO> KORVAL rec_drum -c\n\n"
                         "   NOTE:  Please see documentation for other options, such as Channel\n"
                         "          Bump, Splits, Velocity Mods and Alter Controller Messages.\n");
}

TEST_F(KorvalProgram, HelpAndVersionAnywhereNeedNoDriver) {
    const RunResult help = with_driver("none", {"-3", "--help"});
    EXPECT_EQ(help.exit_code, 0);
    // Banner and usage, as without arguments, then where the MIDI ports come from.
    const std::string usage = with_driver("none", {}).out;
    // Comparing only the usage-long beginning leaves the help free to add text after it. The next
    // check then searches from that point on, so it cannot be met by the usage itself.
    EXPECT_EQ(help.out.substr(0, usage.size()), usage);
    EXPECT_NE(help.out.find("VAPI_DRIVER", usage.size()), std::string::npos);
    // No live.KVF exists here, so the run would fail if --version did not win over the words
    // around it.
    const RunResult version = with_driver("none", {"live", "--version", "-d"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "MIDI Korval - MSDOS version 1.0 - (c) 1992\n");
}

TEST_F(KorvalProgram, StartFailures) {
    // The two cases without a port get different texts before their error: live is read and
    // reported as finished before the input port is checked. In the extension case live stands
    // second and is not read at all, because song.kvf has already ended the run.
    dir.write("live.KVF", "VS:100\n");
    const std::string in_error = "++ Error: Input port 1 is not valid for device.\n"
                                 "   This MIDI device does not support more than 1 port.\n";
    const std::string out_error = "++ Error: Output port 1 is not valid for device.\n"
                                  "   This MIDI device does not support more than 1 port.\n";
    struct Case {
        const char* name;
        std::string driver;
        std::vector<std::string> args;
        std::string tail;  // the end of the screen text
    } cases[] = {
        {"no driver", "none", {"-3"}, kBanner + kNoDriver},
        {"unknown driver name", "bogus", {"-3"}, kBanner + kNoDriver},
        {"extension", "raw:in1=/dev/null,out1=/dev/null", {"-c", "song.kvf", "live"},
         kBanner + "\n++ Fatal Error: Filename has an extension; song.kvf\n\n   Please restart without a '.' in the filename"},
        {"file missing", "raw:in1=/dev/null,out1=/dev/null", {"absent"},
         kBanner + "++ Fatal Error: Cannot open requested file: absent.KVF\n"},
        {"no input port", "raw:in1=/dev/null,out1=/dev/null,inputs=0", {"live"},
         kBanner + "\nFinished Parsing File : live.KVF\n" + in_error},
        {"no output port", "raw:in1=/dev/null,out1=/dev/null,outputs=0", {"-3"}, kBanner + out_error},
    };
    for (const auto& c : cases) {
        const RunResult r = with_driver(c.driver, c.args);
        EXPECT_EQ(r.exit_code, 1) << c.name;
        // The whole screen text is compared, so a start that went on past its error would fail
        // here as well.
        EXPECT_EQ(r.out, c.tail) << c.name;
    }
}

// With outputs=0 alone the program stops at the output port check, as StartFailures shows. With
// sound=1 the same port count lets processing begin.
TEST_F(KorvalProgram, SoundDeviceLetsTheOutputPortPass) {
    const RunResult r = run({"-3"}, "90 3c 40", "outputs=0,sound=1");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find(kProcessing), std::string::npos);
}

TEST_F(KorvalProgram, DriverErrorsAreReportedAndProcessingGoesOn) {
    // A key such as fail=putw@2=-9 makes the second putw call answer -9, and @* does so for each
    // call. The driver takes one byte per putw, so the call number picks the byte: with putw@2 the
    // 3c of the first note is lost, while 90 and 40 still go out. The number after 3byte: in the
    // message names the refused byte within its message.
    struct Case {
        const char* name;
        std::string keys;
        std::string in;
        std::string messages;  // what follows the start lines
        std::string sent;
    } cases[] = {
        {"open", "fail=open@1=-5", "90 3c 40",
         "++ VAPI v1_open -> -5\n++ VAPI Rx open Error -> -102\n++ VAPI Tx open Error -> -102\n"
         "++ Fatal MIDI Input Error : -102\n", ""},
        {"rx open", "fail=rxopen@1=-7", "", "++ VAPI Rx open Error -> -7\n++ Fatal MIDI Input Error : -104\n", ""},
        {"tx open", "fail=txopen@1=-8", "90 3c 40",
         "++ VAPI Tx open Error -> -8\n++ (3byte:1) MIDI Output Error : -104\n++ (3byte:2) MIDI Output Error : -104\n"
         "++ (3byte:3) MIDI Output Error : -104\n" + kInputEnded, ""},
        // The note that did not go out whole is not ended at the end; the one that did is.
        {"3-byte send", "fail=putw@2=-9", "90 3c 40 90 3e 40",
         "++ (3byte:2) MIDI Output Error : -9\n" + kInputEnded, "90 40 90 3e 40 80 3e 40"},
        {"2-byte send", "fail=putw@1=-9,fail=putw@4=-9", "c0 05 d0 20",
         "++ (2byte:1) MIDI Output Error : -9\n++ (2byte:2) MIDI Output Error : -9\n" + kInputEnded, "05 d0"},
        {"1-byte send", "fail=putw@1=-9", "fa f8", "++ (1byte:1) MIDI Output Error : -9\n" + kInputEnded, "f8"},
        {"system send", "fail=putw@*=-9", "b0 40 7f", "++ (system_send) MIDI Output Error : -9\n" + kInputEnded, ""},
        {"input failure", "fail=get@1=-120", "90 3c 40", "++ Fatal MIDI Input Error : -120\n", ""},
        // The notes left sounding are ended where the output still takes bytes. (The
        // first v1_get hands the processing one byte, to look at the keys after it before
        // anything else; the second every byte there is.)
        {"input failure after a note", "fail=get@3=-106", "90 3c 40", "++ Fatal MIDI Input Error : -106\n",
         "90 3c 40 80 3c 40"},
        {"MIDI service gone", "fail=get@3=-109", "90 3c 40 90 3e 40", "++ Fatal MIDI Input Error : -109\n",
         "90 3c 40 90 3e 40"},
        {"output refused the last byte", "fail=putw@6=-9", "90 3c 40 90 3e 40",
         "++ (3byte:3) MIDI Output Error : -9\n" + kInputEnded, "90 3c 40 90 3e"},
        {"output refuses the first note-off", "fail=putw@7=-9", "90 3c 40 90 3e 40",
         "++ (3byte:1) MIDI Output Error : -9\n" + kInputEnded, "90 3c 40 90 3e 40"},
    };
    // The system send row needs this entry: a controller remapped to a system byte goes out by a
    // send of its own, with its own error text.
    dir.write("sys.KVF", "CR:B0 40 7F->FA 00 00\n");
    for (const auto& c : cases) {
        // The definition file is chosen by the row's name, so renaming that row would run it with
        // -t and without the remap.
        const std::vector<std::string> args =
            std::string(c.name) == "system send" ? std::vector<std::string>{"sys"} : std::vector<std::string>{"-t"};
        const RunResult r = run(args, c.in, c.keys);
        EXPECT_EQ(r.exit_code, 1) << c.name;  // processing went on, but the run failed in part
        const auto at = r.out.find(kProcessing);
        // Without the start line the position would be npos and the substr below would throw, so
        // the test has to stop here.
        ASSERT_NE(at, std::string::npos) << c.name << r.out;
        EXPECT_EQ(r.out.substr(at + kProcessing.size()), c.messages) << c.name;
        // The refused bytes are missing but their neighbours are there: c0 05 d0 20 with the first
        // and fourth putw failing leaves 05 d0. Once a byte is refused during the release, no
        // further note-off is tried.
        EXPECT_EQ(sent(), c.sent) << c.name;
    }
}

// With the trace on, an output error comes where it happened among the trace's lines:
// the F7 that was refused before the trace says the SysEx ended, the note's error after
// the note's lines.
TEST_F(KorvalProgram, TheTraceAndOutputErrorsComeInTheOrderTheyHappened) {
    // The bytes go out one putw each: the third is the f7, the fifth the note number 3c. The note
    // did not go out whole, so it gets no note-off at the end.
    const RunResult r = run({"-d"}, "f0 01 f7 90 3c 40", "fail=putw@3=-9,fail=putw@5=-9");
    EXPECT_EQ(r.exit_code, 1);
    const auto at = r.out.find(kProcessing);
    ASSERT_NE(at, std::string::npos) << r.out;
    // Trace lines begin with a line end and do not close with one, so an error text follows
    // directly on the line before it.
    EXPECT_EQ(r.out.substr(at + kProcessing.size()),
              "\n** SYSEX Message Started++ (1byte:1) MIDI Output Error : -9\n"
              "\n** SYSEX Message Ended"
              "\n->> NOTE ON  : Channel  1, Note # :  60, Velocity :  64"
              "\n<<- NOTE ON  : Channel  1, Note # :  60, Velocity :  64++ (3byte:2) MIDI Output Error : -9\n" +
                  kInputEnded);
    EXPECT_EQ(sent(), "f0 01 90 40");
}

// Where input was lost (-108) inside a SysEx, korval sends nothing more of it, not its
// F7, and says on stderr what it cut; the message after it passes whole. (With the
// trace on, korval processes byte by byte on its own thread, where fail= puts the loss.)
TEST_F(KorvalProgram, AnInputLossInsideASysexCutsItAndSaysSo) {
    // The first three gets deliver f0 01 02 and the fourth reports the loss. The rest of the dump
    // up to f7 is dropped. The note after it passes and is still sounding at the end, hence the
    // last 80 3c 40.
    const RunResult r = run({"-d"}, "f0 01 02 03 04 05 f7 90 3c 40", "fail=get@4=-108");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("++ MIDI Input Overrun -> -108\n"), std::string::npos) << r.out;
    EXPECT_EQ(sent(), "f0 01 02 90 3c 40 80 3c 40");
    // The length counts the whole dump with its f0 and f7, sent or not. This text goes to stderr,
    // so the screen text stays as it was.
    EXPECT_EQ(r.err, "korval: a SysEx of 7 bytes was cut after 3 bytes: input lost\n");
}

TEST_F(KorvalProgram, WholeRunWithDefinitionFileAndTrace) {
    dir.write("demo.KVF",
              "* drums on 10, strings split\nCB:CHAN05->CHAN06\nNR:CHAN10->35->36\nSC:CHAN01\nSP:CHAN02->0->59\n"
              "VS:100\nVR:6\nVC:CHAN02\nTR:CHAN03->-12\nFL:CHAN04->AP\nCR:B0 07 7F->B0 07 64\n");
    // Three messages, each with its own fate: note 35 on channel 10 is remapped to 36, controller
    // 7 at 127 becomes 100, and the pitch bend on channel 4 is filtered, leaving neither bytes nor
    // a trace.
    const RunResult r = run({"demo", "-tdac"}, "99 23 40 b0 07 7f e3 00 40");
    EXPECT_EQ(r.exit_code, 0);
    // The option lines come in the program's own order, not in that of the definition file or of
    // the letters in -tdac.
    EXPECT_EQ(r.out, kBanner + "\nFinished Parsing File : demo.KVF\n" + kStart +
                         "\n* Thru Mode"
                         "\n* Display mode (Debug option) enabled  -> Slow throughput."
                         "\n* Channel Bump: #  5 -> #  6"
                         "\n* Active Sense has been totally removed from the stream."
                         "\n* MIDI CLOCK has been totally removed from the stream."
                         "\n* MIDI Notes have been remapped."
                         "\n* 1 MIDI Controller value(s) remapped."
                         "\n* 1 MIDI Keyboard Split(s) defined against MIDI channel 1"
                         "\n* Filter out : All After Touch Data : All Pitch Bend Data : MIDI Channel 4"
                         "\n* Transpose Notes by -12 semi-tones on MIDI channel 3"
                         "\n* NOTE ON Velocity Scaling only on MIDI channel 2"
                         "\n* NOTE ON velocity centered around: 100, with random velocity +- 6" +
                         kProcessing +
                         "\n->> NOTE ON  : Channel 10, Note # :  35, Velocity :  64"
                         "\n<<- NOTE ON  : Channel 10, Note # :  36, Velocity :  64"
                         "\n->> CONTROLLER : Channel  1, Cont # :   7, Value : 127"
                         "\n<<- Remapped CONTROLLER : Channel  1, Cont # :   7, Value : 100"
                         "\n<<- NOTE OFF : Channel 10, Note # :  36, Velocity :  64" +
                         kInputEnded);
    // The note keeps velocity 64 in spite of VS:100, because VC limits the centring to channel 2
    // and this note leaves on channel 10.
    EXPECT_EQ(sent(), "99 24 40 b0 07 64 89 24 40");
}

TEST_F(KorvalProgram, OptionWordsOnlyReadNoFile) {
    const RunResult r = run({"-1l"}, "");
    EXPECT_EQ(r.out.find("Finished Parsing File"), std::string::npos);
    EXPECT_NE(r.out.find("\n* NOTE ON velocity centered around: 80, with random velocity +- 16\n"), std::string::npos);
    // A random range without a centre velocity has nothing to vary around, so the start lines do
    // not mention velocity.
    const RunResult s = run({"-s"}, "");
    EXPECT_EQ(s.out.find("NOTE ON velocity"), std::string::npos);
}

TEST_F(KorvalProgram, LineNumbersRunOnAcrossFilesAndPieces) {
    dir.write("one.KVF", "* first\nXX:bad\n");
    dir.write("two.KVF", "VS:100\n" + std::string(140, 'A') + "\nVS:0\n");
    const RunResult r = run({"one", "two"});
    EXPECT_NE(r.out.find("\n++ Error - Unknown type of data; 'XX:'\n++ Above Error in .KVF file at Line # 2"),
              std::string::npos);
    // The 141-character line arrives as a piece of 131 and one of 10: lines 4 and 5.
    EXPECT_NE(r.out.find("'AAA'\n++ Above Error in .KVF file at Line # 4\n++ Error - Unknown type of data; 'AAA'"
                         "\n++ Above Error in .KVF file at Line # 5"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\n++ Error: 'VS:' value < 1: 0\n++ Above Error in .KVF file at Line # 6"), std::string::npos);
    EXPECT_NE(r.out.find("\nFinished Parsing File : two.KVF\n"), std::string::npos);
}

TEST_F(KorvalProgram, EveryDefinitionMessageWithItsLineNumber) {
    // Each pair is a definition line and the text it must bring up. VR:40 is reported as 81
    // because the check is made on the span, 2 * 40 + 1, and not on the number written. Some texts
    // end with a line end of their own, which leaves an empty line before the line number.
    const std::pair<std::string, std::string> lines[] = {
        {"C", "\n++ Error, Missing function description 'xy:'"},
        {"XY:", "\n++ Error - Unknown type of data; 'XY:'"},
        {"CB:CHAN1->CHAN2", "\n++ Error, Invalid CB: First Channel Argument; CHAN1-"},
        {"CB:CHAN01->CHAN2", "\n++ Error, Invalid CB: Second Channel Argument; CHAN2\n"},
        {"NR:CHAN1->1->2", "\n++ Error, Invalid NR: Channel Argument; CHAN1-"},
        {"NR:CHAN01->", "\n++ Error, Invalid NR: Note # Arguments; CHAN01"},
        {"NR:CHAN01->60->128",
         "\n++ Error: Value Greater than 127 supplied; 60->128\n++ Error, Invalid NR: Note # Arguments; 60  128"},
        {"NR:CHAN01->5", "\n++ Error: Expected 2 numbers, got 1 (5)\n\n++ Error, Invalid NR: Note # Arguments; 5"},
        {"CR:90 3C 40->90 3C 7F", "\n++ Error: CR: Must start off with a 'B'"},
        {"CR:B0 07 7F", "/n++ Error: CR: Too Many/Too Few Arguments - Must have 6; B0 07 7F\n"},
        {"CR:B0 07 7F->B0 07 80", "\n++ Error: CR: value above 7F hex; B0 07 7F  B0 07 80\n"},
        {"SC:CHAN1", "\n++ Error, Invalid SC: Channel Argument; CHAN1\n"},
        {"SP:CHAN1", "\n++ Error, Invalid SP: Channel Argument; CHAN1\n"},
        {"SP:CHAN02", "\n++ Error: Expected 2 numbers, got -1 ()\n"},
        {"VR:x", "\n++ Error: 'VR:' value bad: x\n"},
        {"VR:40", "\n++ Error: 'VR:' value > 63: 81"},
        {"VR:-1", "\n++ Error: 'VR:' value < 1: -1"},
        {"VS:x", "\n++ Error: 'VS:' value bad: x\n"},
        {"VS:200", "\n++ Error: 'VS:' value > 127: 200"},
        {"VS:0", "\n++ Error: 'VS:' value < 1: 0"},
        {"VC:CHAN1", "\n++ Error: 'VS:' value bad: CHAN1\n"},
        {"TR:CHAN1", "\n++ Error: 'TR:' value bad: CHAN1\n"},
        {"TR:CHAN01->x", "\n++ Error: 'TR:' value bad: x\n"},
        {"TR:CHAN01->30", "\n++ Error: 'TR:' value too high (< 24) : 30"},
        {"TR:CHAN01->-30", "\n++ Error: 'TR:' value too low (> -24) : -30"},
        {"FL:CHAN1", "\n++ Error: 'FL:' value bad: CHAN1\n"},
    };
    std::string file = "* every message once\n";
    std::string expected;
    int number = 1;
    for (const auto& [line, message] : lines) {
        file += line + "\n";
        expected += message + "\n++ Above Error in .KVF file at Line # " + std::to_string(++number);
    }
    dir.write("all.KVF", file);
    const RunResult r = run({"all"});
    // Errors in a definition file are reported but do not stop the run or change its exit code.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.substr(0, kBanner.size() + expected.size()), kBanner + expected);
    // 34 is the length of the expected text: the line about the file with both its line ends, and
    // the first dash of the start line. This shows that no further message came after the last
    // expected one.
    EXPECT_EQ(r.out.substr(kBanner.size() + expected.size(), 34), "\nFinished Parsing File : all.KVF\n-");
}

TEST_F(KorvalProgram, DosLineEndsReadLikeUnixOnes) {
    dir.write("dos.KVF", "* made on DOS\r\n\r\nNR:CHAN01->60->61\r\nVS:90\r\n");
    const RunResult r = run({"dos"}, "90 3c 40");
    EXPECT_EQ(r.out.find("Above Error"), std::string::npos) << r.out;
    // The remap turns 60 into 61, hex 3d, and the velocity is 90, hex 5a. A carriage return left
    // on a line would have spoiled these numbers or brought up an error for the empty line.
    EXPECT_EQ(sent(), "90 3d 5a 80 3d 40");
}

TEST_F(KorvalProgram, PathsAndLowerCaseExtension) {
    std::filesystem::create_directories(dir.file("sub"));
    dir.write("lower.kvf", "VS:70\n");
    const std::string sub = dir.file("sub");
    RunOptions options;
    options.env = {"VAPI_DRIVER=raw:in1=/dev/null,out1=/dev/null"};
    // Starting in the empty subdirectory means that only the path ../lower can find the file. Its
    // dots must not be taken for a file extension, which would end the run.
    options.cwd = sub;
    const RunResult parent = run_program(bin("korval"), {"../lower"}, options);
    EXPECT_EQ(parent.exit_code, 0) << parent.out;
    EXPECT_NE(parent.out.find("Finished Parsing File : ../lower.kvf"), std::string::npos) << parent.out;
    EXPECT_NE(parent.out.find("centered around: 70"), std::string::npos);
    const RunResult dot = run_program(bin("korval"), {"./lower"}, RunOptions{options.env, "", dir.path()});
    EXPECT_EQ(dot.exit_code, 0) << dot.out;
    EXPECT_NE(dot.out.find("Finished Parsing File : ./lower.kvf"), std::string::npos) << dot.out;
    // A directory can carry a fitting name, and it has to be refused like a file that cannot be
    // opened.
    std::filesystem::create_directories(dir.file("folder.KVF"));
    const RunResult folder = run_program(bin("korval"), {"folder"}, RunOptions{options.env, "", dir.path()});
    EXPECT_EQ(folder.exit_code, 1);
    EXPECT_NE(folder.out.find("++ Fatal Error: Cannot open requested file: folder.KVF\n"), std::string::npos);
}

// A live run: the input is a pipe that stays open, so only a key or a signal ends it.
class KorvalLive : public KorvalProgram {
protected:
    void start(const std::vector<std::string>& args) {
        ::unlink(dir.file("out.mid").c_str());  // no output of an earlier run may count
        // The pipe is made anew on each start, which is why tests that start several runs remove
        // it at the end of each turn.
        const std::string fifo = dir.fifo("in.pipe");
        // Opened for writing alone, the call would wait for a reader, and korval is not running
        // yet. On Linux O_RDWR returns at once, and the open end also keeps korval from seeing the
        // end of its input.
        writer = ::open(fifo.c_str(), O_RDWR);
        RunOptions options;
        options.env = {"VAPI_DRIVER=raw:in1=" + fifo + ",out1=" + dir.file("out.mid")};
        options.cwd = dir.path();
        process = std::make_unique<Process>(bin("korval"), args, options);
    }
    void play(const std::string& hex) {
        const std::string bytes = hex_bytes(hex);
        // A failed ASSERT leaves only this helper, not the test that called it; the test then
        // notices by the output that does not come.
        ASSERT_EQ(::write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Waits (bounded) until the output file holds what is expected.
    std::string wait_sent(const std::string& expected) {
        // The wait is at most about 5 seconds, 500 turns of 10 ms. On a timeout the bytes found so
        // far are returned, so the caller's comparison shows what is missing.
        for (int i = 0; i < 500 && sent() != expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return sent();
    }
    // Closes the pipe when a test ended early through an ASSERT, before its own close.
    void TearDown() override {
        if (writer >= 0) ::close(writer);
    }
    // -1 means that no pipe is open. The tests set it back after closing, so that TearDown does
    // not close the same number twice.
    int writer = -1;
    std::unique_ptr<Process> process;
};

TEST_F(KorvalLive, QuitKeysEndTheRunOthersDoNot) {
    for (const char* quit : {"\x1b", "q", "Q"}) {
        start({"-2"});
        play("90 3c 40");
        EXPECT_EQ(wait_sent("90 3c 64"), "90 3c 64");
        // Neither x nor the space is a quit key. The note-off played next must still come through,
        // which shows that the run went on.
        process->send("x ");
        play("80 3c 40");
        EXPECT_EQ(wait_sent("90 3c 64 80 3c 64"), "90 3c 64 80 3c 64");
        process->send(quit);
        // The wait for the exit is bounded, so a quit key that went unnoticed does not block the
        // tests for good.
        const RunResult r = process->wait(5000);
        EXPECT_EQ(r.exit_code, 0);
        ASSERT_GE(r.out.size(), kFinished.size());
        EXPECT_EQ(r.out.substr(r.out.size() - kFinished.size()), kFinished) << quit;
        ::close(writer);
        // The next turn opens a new pipe; until then there is nothing for TearDown to close.
        writer = -1;
        ::unlink(dir.file("in.pipe").c_str());
    }
}

TEST_F(KorvalLive, SignalsEndTheRunLikeTheQuitKey) {
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
        start({"-t"});
        play("c0 05");
        // Seeing the bytes in the output first makes sure that korval is past its start and
        // processing when the signal arrives.
        EXPECT_EQ(wait_sent("c0 05"), "c0 05");
        process->signal(signo);
        const RunResult r = process->wait(5000);
        EXPECT_EQ(r.exit_code, 0) << signo;
        EXPECT_NE(r.out.find(kFinished), std::string::npos) << signo;
        ::close(writer);
        writer = -1;
        ::unlink(dir.file("in.pipe").c_str());
    }
}

// Keys held when the run ends, on two channels, moved by a bump and a split: each gets
// one note-off on the channel and note it left with, keys already released get none;
// whichever way the run ends, and with the trace on.
TEST_F(KorvalLive, NotesHeldAtTheEndAreReleasedWhereTheyLeft) {
    // Channel 1 is split at note 60: 48 goes to channel 2 unchanged, and 60 goes to channel 4,
    // where +12 makes it 72, hex 48. Channel 3 is bumped to 5. So 90 30, 90 3c and 92 40 leave as
    // 91 30, 93 48 and 94 40.
    dir.write("stage.KVF", "CB:CHAN03->CHAN05\nSC:CHAN01\nSP:CHAN02->0->59\nSP:CHAN04->60->127\nTR:CHAN04->+12\n");
    // Two more keys are ended during the run, 32 by a note-off and 42 by a note-on with velocity
    // 0. Neither may turn up among the released notes.
    const std::string played = "90 30 40 90 3c 40 92 40 40 90 32 40 80 32 40 92 42 40 92 42 00";
    const std::string through = "91 30 40 93 48 40 94 40 40 91 32 40 81 32 40 94 42 40 94 42 00";
    const std::string released = "81 30 40 83 48 40 84 40 40";
    // The trace gives channels from 1 and notes in decimal: 81 30 is channel 2, note 48. The order
    // is by channel, not by when the keys were struck.
    const std::string traced = "\n<<- NOTE OFF : Channel  2, Note # :  48, Velocity :  64"
                               "\n<<- NOTE OFF : Channel  4, Note # :  72, Velocity :  64"
                               "\n<<- NOTE OFF : Channel  5, Note # :  64, Velocity :  64";
    struct Way {
        const char* name;
        const char* options;
        // Empty where the input is a file: the run then ends by itself and there is nothing to
        // trigger.
        std::function<void()> end;
        std::string closing;
    } ways[] = {
        {"ESC", "-t", [this] { process->send("\x1b"); }, kFinished},
        {"ESC with the trace", "-d", [this] { process->send("\x1b"); }, traced + kFinished},
        {"SIGTERM", "-t", [this] { process->signal(SIGTERM); }, kFinished},
        {"SIGHUP with the trace", "-d", [this] { process->signal(SIGHUP); }, traced + kFinished},
        {"end of the input (a file)", "-t", nullptr, kInputEnded},
        {"end of the input with the trace", "-d", nullptr, traced + kInputEnded},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        RunResult r;
        if (way.end) {
            start({"stage", way.options});
            play(played);
            // The run may be ended only once the notes are out. Ended sooner, korval would have
            // fewer notes to release and the comparison below would fail now and then.
            ASSERT_EQ(wait_sent(through), through);
            way.end();
            r = process->wait(5000);
        } else {
            // Reads the same bytes from a file instead of the pipe. The output goes to the same
            // out.mid, so the checks below serve both kinds of run.
            r = run({"stage", way.options}, played);
        }
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(sent(), through + " " + released);
        ASSERT_GE(r.out.size(), way.closing.size());
        // The closing text must be the last thing on the screen, so with the trace on the
        // note-offs are reported before the run says that it has ended.
        EXPECT_EQ(r.out.substr(r.out.size() - way.closing.size()), way.closing);
        // The runs over a file open no pipe, so writer is still -1 after them.
        if (writer >= 0) ::close(writer);
        writer = -1;
        ::unlink(dir.file("in.pipe").c_str());
    }
}

TEST_F(KorvalLive, TraceIsOnTheScreenBeforeTheNextMessage) {
    start({"-d"});
    play("c0 05");
    std::string seen;
    // Nothing more is played while this waits. A trace held back until the next message would not
    // appear, and the loop would run out after 300 polls.
    for (int i = 0; i < 300 && seen.find("Patch # :   5\n<<- PROG CHANGE") == std::string::npos; ++i)
        seen = process->poll_output(10);
    EXPECT_NE(seen.find("\n<<- PROG CHANGE : Channel  1, Patch # :   5"), std::string::npos);
    process->send("\x1b");
    EXPECT_EQ(process->wait(5000).exit_code, 0);
}

}  // namespace

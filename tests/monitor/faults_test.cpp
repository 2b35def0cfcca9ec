// pellix under rough handling: Ctrl-C on a terminal, and log names that are hard to carry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/pty_process.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

using namespace testing_support;

namespace {

// The initializer runs before main, so the setting holds for the tests below: writing to a pipe
// whose reader has gone then fails with an error instead of killing the test process.
const bool kPipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// Kept without its line end, because it is looked for in the raw terminal output, where a newline
// arrives with a carriage return before it.
const std::string kStarting = "------------ Starting PELLIX monitor.... Enter 'Q'or ESC to quit -----------";
const std::string kTrailer = "\n\n----------------------- Finished Monitoring MIDI port -----------------------\n";
const std::string kNote = "\n(90 : 144) Note On, Chan # 1 -> (3c : 60) = Note # / (40 : 64) = Velocity ";

// Screen text of a terminal, with its line ends as the program wrote them.
std::string plain(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

class PellixFaults : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(PellixFaults, CtrlCOnATerminalRestoresItsSettingsAndCompletesTheLog) {
    const std::string fifo = dir.fifo("in.pipe");
    // Opening for reading and writing does not wait for a reader on Linux, so the pipe can be
    // opened before the program starts. Holding it open also keeps the program from seeing the end
    // of its input, which leaves Ctrl-C as what ends the run.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    RunOptions options;
    options.env = {"VAPI_DRIVER=raw:in1=" + fifo + ",out1=/dev/null"};
    options.cwd = dir.path();
    PtyProcess pellix(bin("pellix"), {"live.log"}, options);
    pellix.wait_for(kStarting);
    EXPECT_TRUE(pellix.wait_until_raw()) << "keys are read raw while monitoring";
    ASSERT_EQ(::write(writer, "\x90\x3c\x40", 3), 3);
    pellix.wait_for("= Velocity");
    // The Ctrl-C character goes in through the terminal, as a user would type it, not as a signal
    // sent to the process. It counts as an ordinary quit, hence exit code 0.
    pellix.type("\x03");
    const RunResult r = pellix.wait();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(plain(r.out).find(kNote + kTrailer + ">> See PELLIX file 'live.log' for results of this session\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(same_settings(pellix.settings(), pellix.original()));
    const std::string log = dir.read("live.log");
    // Without this check the unsigned subtraction below would wrap on a short log, and substr
    // would throw instead of the test failing cleanly.
    ASSERT_GE(log.size(), kNote.size() + kTrailer.size());
    EXPECT_EQ(log.substr(log.size() - kNote.size() - kTrailer.size()), kNote + kTrailer);
    ::close(writer);
}

// A log on a full disk (/dev/full takes not even the header): the run fails before
// monitoring and says why, and an earlier file name given stays as it was.
TEST_F(PellixFaults, FullDiskForTheLogLeavesAnEarlierNameAlone) {
    RunOptions options;
    options.env = {"VAPI_DRIVER=raw:in1=" + dir.write("in.mid", hex_bytes("90 3c 40")) + ",out1=/dev/null"};
    options.cwd = dir.path();
    dir.write("first.log", "an earlier session\n");
    // Both names reach the program, but just the last one is opened as the log. The failure
    // therefore concerns /dev/full, while first.log is merely mentioned on stderr.
    const RunResult r = run_program(bin("pellix"), {"first.log", "/dev/full"}, options);
    EXPECT_EQ(r.exit_code, 1);
    const std::string error = "+++ Error writing log file: /dev/full\n";
    ASSERT_GE(r.out.size(), error.size());
    EXPECT_EQ(r.out.substr(r.out.size() - error.size()), error);
    EXPECT_EQ(r.out.find("Starting PELLIX"), std::string::npos);
    EXPECT_EQ(r.err, "pellix: 'first.log' was left alone: only the last file name given, '/dev/full', is the log\n"
                     "pellix: cannot write '/dev/full': " + std::string(std::strerror(ENOSPC)) + "\n");
    EXPECT_EQ(dir.read("first.log"), "an earlier session\n");
}

TEST_F(PellixFaults, LogNamesWithSpacesNonAsciiAndFourThousandCharacters) {
    std::string deep;
    // Nineteen directories of 201 characters with their slash make 3,819, and the file name adds
    // 154. No single component passes the usual limit of 255, so it is the length of the whole
    // path that is put to the test. The program gets the name relative to its working directory,
    // while the test reads the log with the temporary directory in front, which has to fit below
    // 4,096 as well.
    for (int i = 0; i < 19; ++i) deep += std::string(200, static_cast<char>('a' + i)) + "/";
    std::filesystem::create_directories(dir.file(deep));
    const std::string long_name = deep + std::string(150, 'z') + ".log";  // 3,973 characters
    RunOptions options;
    options.env = {"VAPI_DRIVER=raw:in1=" + dir.write("in.mid", hex_bytes("90 3c 40")) + ",out1=/dev/null"};
    options.cwd = dir.path();
    for (const std::string& name : {std::string("my live set.log"), std::string("séance «live» 日本.log"), long_name}) {
        SCOPED_TRACE(name.substr(0, 30));
        const RunResult r = run_program(bin("pellix"), {name}, options);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_NE(r.out.find(">> See PELLIX file '" + name + "' for results of this session\n"), std::string::npos);
        const std::string log = dir.read(name);
        EXPECT_NE(log.find("< PELLIX file : " + name + " >"), std::string::npos);
        EXPECT_NE(log.find(kNote + kTrailer), std::string::npos);
    }
    // One character more than a path may have: the name is refused as it was typed.
    const std::string too_long = std::string(4100, 'q') + ".log";
    // At 4,104 characters the name is past the limit for a whole path and for one component. The
    // message must still carry it uncut.
    const RunResult r = run_program(bin("pellix"), {too_long}, options);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("+++ Cannot open requested file: " + too_long + "\n"), std::string::npos);
}

}  // namespace

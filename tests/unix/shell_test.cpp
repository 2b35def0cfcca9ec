// The programs in a user's interactive shell on a terminal: job control and keys.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/pty_process.h"
#include "support/run_program.h"
#include "support/shell_pty.h"
#include "support/temp_dir.h"

using namespace testing_support;

namespace {

const std::string kProcessing = "Starting MIDI data processing";
const std::string kFinished = "Finished Korvaling MIDI port data";

class Shell : public ::testing::Test {
protected:
    void SetUp() override {
        fifo_ = dir.fifo("in.fifo");
        // Held open for writing by the test, so the programs' input never ends.
        writer_ = ::open(fifo_.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writer_, 0);
    }
    void TearDown() override {
        if (writer_ >= 0) ::close(writer_);
    }
    [[nodiscard]] std::string korval(const std::string& words) const {
        return "VAPI_DRIVER=raw:in1=" + fifo_ + ",out1=" + dir.file("out.raw") + " " + bin("korval") + " " + words;
    }
    void play(const std::string& hex) const {
        const std::string bytes = hex_bytes(hex);
        ASSERT_EQ(::write(writer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Waits until the output file holds `hex`.
    bool arrived(const std::string& hex) const {
        for (int i = 0; i < 300; ++i) {
            if (to_hex(dir.read("out.raw")) == hex) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    static bool raw_keys(const termios& t) { return (t.c_lflag & (ICANON | ECHO)) == 0; }
    bool becomes_raw(const ShellPty& shell) const {
        for (int i = 0; i < 300; ++i) {
            if (raw_keys(shell.settings())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    TempDir dir;
    std::string fifo_;
    int writer_ = -1;
};

// The README's own recipe: korval in the background of a shell runs (it draws no
// SIGTTOU by touching the terminal), passes MIDI on, and leaves the terminal to the shell.
TEST_F(Shell, ABackgroundJobRunsAndPassesMidiOnThenFgAndASingleQQuits) {
    ShellPty shell({}, dir.path());
    const std::string found = shell.command_settings();
    shell.type(korval("-t") + " &\n");
    ASSERT_NE(shell.wait_for(kProcessing), std::string::npos) << shell.screen();
    play("90 3c 40");
    EXPECT_TRUE(arrived("90 3c 40"));
    std::string jobs;
    EXPECT_EQ(shell.run("jobs", &jobs), 0);
    EXPECT_NE(jobs.find("Running"), std::string::npos) << jobs;
    EXPECT_EQ(shell.command_settings(), found);

    const auto from = shell.screen().size();
    shell.type("fg\n");
    ASSERT_TRUE(becomes_raw(shell)) << "keys are read raw once korval is in the foreground";
    shell.type("q");
    ASSERT_NE(shell.wait_for(kFinished, 5000, from), std::string::npos) << shell.screen().substr(from);
    EXPECT_EQ(shell.command_settings(), found);
}

// Ctrl-Z gives the shell its terminal back before korval stops; fg puts raw keys back,
// so that one q (not q and Enter) quits.
TEST_F(Shell, CtrlZRestoresTheTerminalAndFgPutsRawKeysBack) {
    ShellPty shell({}, dir.path());
    const std::string found = shell.command_settings();
    shell.type(korval("-t") + "\n");
    ASSERT_NE(shell.wait_for(kProcessing), std::string::npos) << shell.screen();
    ASSERT_TRUE(becomes_raw(shell));
    shell.type("\x1a");  // Ctrl-Z
    ASSERT_NE(shell.wait_for("Stopped"), std::string::npos) << shell.screen();
    shell.wait_for("$ ", 5000, shell.screen().rfind("Stopped"));
    EXPECT_EQ(shell.command_settings(), found);
    play("c0 05");  // waits in the pipe while korval is stopped

    const auto from = shell.screen().size();
    shell.type("fg\n");
    ASSERT_TRUE(becomes_raw(shell));
    EXPECT_TRUE(arrived("c0 05"));
    shell.type("q");
    ASSERT_NE(shell.wait_for(kFinished, 5000, from), std::string::npos) << shell.screen().substr(from);
    EXPECT_EQ(shell.command_settings(), found);
}

// ESC followed at once by ESC, or by a quit key, is a quit; an arrow key is no key.
TEST_F(Shell, EscapeTwiceOrEscapeAndQQuitsInOneRead) {
    for (const std::string keys : {"\x1b\x1b", "\x1bq", "\x1b[A\x1b\x1b"}) {
        SCOPED_TRACE(to_hex(keys));
        RunOptions options;
        options.env = {"VAPI_DRIVER=raw:in1=" + fifo_ + ",out1=/dev/null"};
        PtyProcess program(bin("korval"), {"-t"}, options);
        program.wait_for(kProcessing);
        ASSERT_TRUE(program.wait_until_raw());
        program.type(keys);  // one write: one read
        const RunResult r = program.wait(5000);
        EXPECT_FALSE(r.timed_out);
        EXPECT_NE(r.out.find(kFinished), std::string::npos) << r.out;
    }
}

// Keys typed before a prompt are thrown away on a terminal: none of them may answer it.
TEST_F(Shell, KeysTypedBeforeDumarosPromptsAreThrownAway) {
    dir.write("d.SYX", "old dump, kept");
    RunOptions options;
    options.env = {"VAPI_DRIVER=raw:in1=" + fifo_};
    options.cwd = dir.path();
    PtyProcess dumaro(bin("dumaro"), {"d"}, options);
    dumaro.wait_for("Please Initiate SYSEX Dump");
    ASSERT_TRUE(dumaro.wait_until_raw()) << "keys are read raw from the start";
    dumaro.type("\x1b" "f");  // a stray ESC and f while the dump is awaited
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    play("f0 43 10 f7");
    dumaro.wait_for("Press either F (file write) or ESC (abort) to finish\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(dumaro.wait_for("Exiting", 10).find("Exiting"), std::string::npos) << "a stray key answered the prompt";
    EXPECT_EQ(dir.read("d.SYX"), "old dump, kept");
    dumaro.type("F\r");  // the Enter typed with the F is no answer to the next question
    const std::string question = "(Y/N) : ";
    const auto asked = dumaro.wait_for(question).find(question);
    ASSERT_NE(asked, std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(dumaro.wait_for("(never shown)", 10).substr(asked + question.size()), "")
        << "the Enter answered the question";
    dumaro.type("n\r");
    const RunResult r = dumaro.wait(5000);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(to_hex(dir.read("d.SYX")), "f0 43 10 f7");
    EXPECT_TRUE(same_settings(dumaro.settings(), dumaro.original()));
}

}  // namespace

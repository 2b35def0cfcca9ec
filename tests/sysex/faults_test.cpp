// dumaro and tossin under rough handling: Ctrl-C on a terminal at every stage, a full
// disk for the description, bad dump files, and names that are hard to carry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/pty_process.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "sysex_support.h"

using namespace testing_support;
using sysex_test::dump_of;

namespace {

const bool kPipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

const std::string kOld = "old file, kept";
const std::string kPress = "Press either F (file write) or ESC (abort) to finish";
const std::string kNotWritten = "\nExiting - d.SYX saved, d.SDT not written\n";
const std::string kTossinHead = "\nMIDI SYSEX Sender - MSDOS version 1.1 - (c) 1992\n" + std::string(75, '-') + "\n";
const std::string kTossinStart = "   >> SYSEX start detected; Transfer initiated\n";
const std::string kPort1 = "** Using MIDI output port 1.\n";

// Screen text of a terminal as the program wrote it: without progress lines (each
// drawn and erased as CR, text, erase to end of line), the terminal's CR before each
// line end, and its echo of a Ctrl-C typed while lines are read.
std::string plain(std::string text) {
    text = std::regex_replace(text, std::regex("\r[^\r\n]*\x1b\\[K"), "");
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    for (auto at = text.find("^C"); at != std::string::npos; at = text.find("^C")) text.erase(at, 2);
    return text;
}

std::string size_line(long long size) { return "   SYSEX File Total Size = " + std::to_string(size) + " bytes\n"; }

class SysexFaults : public ::testing::Test {
protected:
    [[nodiscard]] RunOptions options(const std::string& driver) const {
        RunOptions o;
        o.cwd = dir.path();
        o.env = {"VAPI_DRIVER=" + driver};
        return o;
    }
    // Names in the folder, sorted: a save leaves no temporary file behind.
    [[nodiscard]] std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Waits until the program reads keys raw (its terminal settings left the original).
    static void wait_until_raw(const PtyProcess& p) { EXPECT_TRUE(p.wait_until_raw()) << "keys are read raw here"; }
    TempDir dir;
};

// Ctrl-C typed at each stage of a capture over an earlier dump and description.
TEST_F(SysexFaults, DumaroCtrlCOnATerminalAtEveryStage) {
    struct Case {
        const char* stage;
        std::string midi;  // sent once the program waits for the dump
        // Typed, each once its prompt showed (keys typed before a prompt are thrown away).
        std::vector<std::pair<std::string, std::string>> keys;
        std::string said;               // the last text before Ctrl-C
        bool raw;                       // keys read raw at that point
        std::string ends_with;
        std::string dump, description;
    } cases[] = {
        {"waiting for the dump", "", {}, "Please Initiate SYSEX Dump", false,
         "SYSEX Get aborted - no data retained\n", kOld, kOld},
        {"receiving the dump", "\xF0\x43\x10", {}, ">> SYSEX started... ", false,
         ">> SYSEX started... \nSYSEX Get aborted - no data retained\n", kOld, kOld},
        {"at the save prompt", "\xF0\x43\xF7", {}, kPress, true, "Exiting - No file saved\n", kOld, kOld},
        // From the save on, a quit says that the description (the old one here) was not written.
        {"at the description question", "\xF0\x43\xF7", {{kPress, "F"}}, "(Y/N) : ", false,
         "Exiting - File saved\n\n>> Do you want to create a .SDT file ? (Y/N) : " + kNotWritten,
         hex_bytes("f0 43 f7"), kOld},
        {"during the questions", "\xF0\x43\xF7", {{kPress, "F"}, {"(Y/N) : ", "y\n"}, {"etc.): ", "MMT-8\n"}},
         "(no more than 80 characters)? :", false, "(no more than 80 characters)? :\n" + kNotWritten,
         hex_bytes("f0 43 f7"), kOld},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stage);
        dir.write("d.SYX", kOld);
        dir.write("d.SDT", kOld);
        const std::string fifo = dir.fifo("midi.fifo");
        const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        PtyProcess dumaro(bin("dumaro"), {"d"}, options("raw:in1=" + fifo));
        dumaro.wait_for("Please Initiate SYSEX Dump");
        ASSERT_EQ(::write(writer, c.midi.data(), c.midi.size()), static_cast<ssize_t>(c.midi.size()));
        for (const auto& [prompt, keys] : c.keys) {
            dumaro.wait_for(prompt);
            if (keys == "F") wait_until_raw(dumaro);
            dumaro.type(keys);
        }
        dumaro.wait_for(c.said);
        if (c.raw) wait_until_raw(dumaro);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));  // long enough for a progress line
        dumaro.type("\x03");
        const RunResult r = dumaro.wait();
        const std::string out = plain(r.out);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_FALSE(r.timed_out);
        ASSERT_GE(out.size(), c.ends_with.size()) << out;
        EXPECT_EQ(out.substr(out.size() - c.ends_with.size()), c.ends_with) << out;
        EXPECT_TRUE(same_settings(dumaro.settings(), dumaro.original()));
        EXPECT_EQ(to_hex(dir.read("d.SYX")), to_hex(c.dump));
        EXPECT_EQ(dir.read("d.SDT"), c.description);
        EXPECT_EQ(files(), (std::vector<std::string>{"d.SDT", "d.SYX", "midi.fifo"}));
        ::close(writer);
        std::filesystem::remove(fifo);
    }
}

TEST_F(SysexFaults, TossinCtrlCOnATerminalDuringThePause) {
    dir.write("d.SYX", dump_of(300));
    PtyProcess tossin(bin("tossin"), {"d", "10000"}, options("raw:out1=" + dir.file("out.bin")));
    tossin.wait_for("Transfer initiated");
    wait_until_raw(tossin);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    tossin.type("\x03");
    const RunResult r = tossin.wait(5000);  // long before the pause of 10 s would end
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(plain(r.out).find(kTossinStart + "    SYSEX data send aborted by user\n"), std::string::npos) << r.out;
    EXPECT_TRUE(same_settings(tossin.settings(), tossin.original()));
    EXPECT_EQ(to_hex(dir.read("out.bin")), "f0");
    EXPECT_EQ(to_hex(dir.read("d.SYX")), to_hex(dump_of(300)));
}

// A file size limit stands in for a full disk (the signal it raises is ignored, so the
// write itself fails): the dump just saved and the description there was stay whole.
TEST_F(SysexFaults, DumaroDescriptionOnAFullDisk) {
    dir.write("d.SDT", kOld);
    const std::string in = dir.write("midi.in", hex_bytes("f0 43 f7"));
    RunOptions o = options("raw:in1=" + in);
    o.input = "Fy\nMMT-8\nfull disk\n" + std::string(100000, 'c') + "\n";
    const RunResult r = run_program("/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 64; exec \"$0\" d", bin("dumaro")}, o);
    EXPECT_EQ(r.exit_code, 1);
    const std::string error = "+++ Error writing file: d.SDT\n";
    ASSERT_GE(r.out.size(), error.size());
    EXPECT_EQ(r.out.substr(r.out.size() - error.size()), error);
    EXPECT_EQ(r.out.find("Files created"), std::string::npos);
    EXPECT_EQ(dir.read("d.SDT"), kOld);
    EXPECT_EQ(to_hex(dir.read("d.SYX")), "f0 43 f7");
    EXPECT_EQ(files(), (std::vector<std::string>{"d.SDT", "d.SYX", "midi.in"}));
}

TEST_F(SysexFaults, TossinBadDumpFiles) {
    const auto sparse = [&](const std::string& name, long long size) {
        const std::string path = dir.write(name, dump_of(20));
        std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
    };
    // Holes up to offset, then a dump: its start lies beyond what 32 bits can count.
    const auto dump_at = [&](const std::string& name, long long offset, const std::string& dump) {
        std::ofstream file(dir.file(name), std::ios::binary);
        file.seekp(offset);
        file.write(dump.data(), static_cast<std::streamsize>(dump.size()));
    };
    dir.write("empty.SYX", "");
    std::filesystem::create_directory(dir.file("folder.SYX"));
    sparse("huge.SYX", 1LL << 30);
    sparse("over4g.SYX", 5LL << 30);
    dump_at("past2g.SYX", (2LL << 30) + 100, dump_of(300));
    const std::string completed20 = "   >> MIDI SYSEX transmission completed: 20 bytes transmitted.\n";
    const std::string completed300 = "   >> MIDI SYSEX transmission completed: 300 bytes transmitted.\n";
    struct Case {
        std::string name, said;
        int code;
        std::string sent;
    } cases[] = {
        {"empty", size_line(0) + kPort1 + "   +++ Unexpected End Of File Encountered (1)", 1, ""},
        {"folder", "+++ Cannot open requested file: folder\n", 1, ""},
        {"huge", size_line(1LL << 30) + kPort1 + kTossinStart + completed20, 0, dump_of(20)},
        {"over4g", size_line(5LL << 30) + kPort1 + kTossinStart + completed20, 0, dump_of(20)},
        {"past2g", size_line((2LL << 30) + 400) + kPort1 + kTossinStart + completed300, 0, dump_of(300)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.file("out.bin"));
        const RunResult r = run_program(bin("tossin"), {c.name}, options("raw:out1=" + dir.file("out.bin")));
        EXPECT_EQ(r.exit_code, c.code);
        EXPECT_EQ(r.out, kTossinHead + c.said);
        EXPECT_EQ(to_hex(dir.read("out.bin")), to_hex(c.sent));
    }
}

// Seeking the start through gigabytes takes long: a quit signal still ends it at once.
TEST_F(SysexFaults, TossinQuitWhileSeekingTheStartOfAHugeFile) {
    std::filesystem::resize_file(dir.write("zeros.SYX", ""), 64ULL << 30);
    Process tossin(bin("tossin"), {"zeros"}, options("raw:out1=" + dir.file("out.bin")));
    ASSERT_TRUE(sysex_test::wait_for(tossin, kPort1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    tossin.signal(SIGINT);
    const RunResult r = tossin.wait(5000);  // reading it all takes several seconds
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, kTossinHead + size_line(64LL << 30) + kPort1 + "    SYSEX data send aborted by user\n");
    EXPECT_EQ(dir.read("out.bin"), "");
}

// A dump captured under a hard name, described, and sent back from it.
TEST_F(SysexFaults, NamesWithSpacesNonAsciiAndFourThousandCharacters) {
    std::string deep;
    for (int i = 0; i < 19; ++i) deep += std::string(200, static_cast<char>('a' + i)) + "/";
    std::filesystem::create_directories(dir.file(deep));
    const std::string long_name = deep + std::string(150, 'z');  // 3,969 characters
    const std::string dump = dump_of(300);
    const std::string in = dir.write("midi.in", dump);
    for (const std::string& name : {std::string("my patch 1"), std::string("séance «live» 日本"), long_name}) {
        SCOPED_TRACE(name.substr(0, 30));
        RunOptions o = options("raw:in1=" + in);
        o.input = "Fy\nMMT-8\nbank A\n\n";
        const RunResult captured = run_program(bin("dumaro"), {name}, o);
        EXPECT_EQ(captured.exit_code, 0);
        EXPECT_NE(captured.out.find(">> Files created are: " + name + ".SYX, " + name + ".SDT\n"), std::string::npos);
        EXPECT_TRUE(dir.read(name + ".SYX") == dump);
        const std::string last = name.substr(name.find_last_of('/') + 1);
        EXPECT_EQ(dir.read(name + ".SDT"), "SYSEX-FILE-NAME: " + last + ".SYX\r\nDEVICE-TYPE: MMT-8\r\nWHAT: bank A\r\n"
                                           "COMMENT: \r\nEND-OF-DATA::\r\n");

        const RunResult sent = run_program(bin("tossin"), {name}, options("raw:out1=" + dir.file("out.bin")));
        EXPECT_EQ(sent.exit_code, 0);
        EXPECT_NE(sent.out.find(size_line(300) + kPort1 + kTossinStart), std::string::npos) << sent.out;
        EXPECT_TRUE(dir.read("out.bin") == dump);
    }
    // Beyond what a path may hold: both refuse the name as it was typed.
    const std::string too_long = std::string(4100, 'q');
    RunOptions o = options("raw:in1=" + in);
    const RunResult dumaro = run_program(bin("dumaro"), {too_long}, o);
    EXPECT_EQ(dumaro.exit_code, 1);
    EXPECT_NE(dumaro.out.find("+++ Cannot open SYSEX output file: " + too_long + "\n"), std::string::npos);
    const RunResult tossin = run_program(bin("tossin"), {too_long}, options("raw:out1=/dev/null"));
    EXPECT_EQ(tossin.exit_code, 1);
    EXPECT_NE(tossin.out.find("+++ Cannot open requested file: " + too_long + "\n"), std::string::npos);
}

}  // namespace

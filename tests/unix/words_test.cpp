// What the programs say about what the user named: why a file or a port failed (on
// standard error, beside the program's own line), the bytes of a file or an argument
// never reaching the terminal as themselves, and the shell's prompt on a line of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../sysex/sysex_support.h"
#include "support/pty_process.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

using namespace testing_support;
using namespace std::string_literals;

namespace {

namespace fs = std::filesystem;

std::string reason(int error) { return std::strerror(error); }

class Words : public ::testing::Test {
protected:
    [[nodiscard]] RunOptions options(const std::string& driver, const std::string& keys = "") const {
        RunOptions o;
        o.env = {"VAPI_DRIVER=" + driver};
        o.cwd = dir.path();
        o.input = keys;
        return o;
    }
    RunResult run(const std::string& program, const std::vector<std::string>& args, const std::string& driver,
                  const std::string& keys = "") const {
        return run_program(bin(program), args, options(driver, keys));
    }
    TempDir dir;
};

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Row 2. A file that cannot be opened or saved: the program's own line as ever, and on
// standard error the file and the system's reason.
TEST_F(Words, AFileThatCannotBeOpenedSaysWhy) {
    const bool root = ::geteuid() == 0;
    const std::string dump = dir.write("dump.raw", sysex_test::dump_of(40));
    const std::string notes = dir.write("notes.raw", hex_bytes("90 3c 40 80 3c 40"));
    const std::string live = "raw:in1=" + notes + ",out1=out.raw";
    dir.write("file", "");
    struct Case {
        const char* what;
        const char* program;
        std::vector<std::string> args;
        std::function<void()> arrange;
        std::string driver, keys, said, why;
        bool as_root = true;  // root is not held back by permissions
    } cases[] = {
        {"dumaro: a folder named NAME.SYX", "dumaro", {"NAME"}, [&] { fs::create_directory(dir.file("NAME.SYX")); },
         "raw:in1=dump.raw", "", "+++ Cannot open SYSEX output file: NAME\n",
         "dumaro: cannot save 'NAME.SYX': " + reason(EISDIR) + "\n"},
        {"dumaro: a missing folder", "dumaro", {"nowhere/d"}, [] {}, "raw:in1=dump.raw", "",
         "+++ Cannot open SYSEX output file: nowhere/d\n",
         "dumaro: cannot save 'nowhere/d.SYX': " + reason(ENOENT) + "\n"},
        {"dumaro: a file where a folder should be", "dumaro", {"file/d"}, [] {}, "raw:in1=dump.raw", "",
         "+++ Cannot open SYSEX output file: file/d\n", "dumaro: cannot save 'file/d.SYX': " + reason(ENOTDIR) + "\n"},
        {"dumaro: a folder without permission", "dumaro", {"locked/d"},
         [&] {
             fs::create_directory(dir.file("locked"));
             fs::permissions(dir.file("locked"), fs::perms(0500));
         },
         "raw:in1=dump.raw", "", "+++ Cannot open SYSEX output file: locked/d\n",
         "dumaro: cannot save 'locked/d.SYX': " + reason(EACCES) + "\n", false},
        {"dumaro: the description's place is a folder", "dumaro", {"sdt"},
         [&] { fs::create_directory(dir.file("sdt.SDT")); }, "raw:in1=dump.raw", "Fy\n",
         "+++ Cannot open additional info file: sdt\n", "dumaro: cannot save 'sdt.SDT': " + reason(EISDIR) + "\n"},
        {"korval: no such definition file", "korval", {"missing"}, [] {}, live, "",
         "++ Fatal Error: Cannot open requested file: missing.KVF\n",
         "korval: cannot open 'missing.KVF' or 'missing.kvf': " + reason(ENOENT) + "\n"},
        {"korval: a folder named NAME.KVF", "korval", {"set"}, [&] { fs::create_directory(dir.file("set.KVF")); },
         live, "", "++ Fatal Error: Cannot open requested file: set.KVF\n",
         "korval: cannot open 'set.KVF': " + reason(EISDIR) + "\n"},
        {"korval: an unreadable file", "korval", {"secret"},
         [&] {
             dir.write("secret.kvf", "VS:100\n");
             fs::permissions(dir.file("secret.kvf"), fs::perms(0200));
         },
         live, "", "++ Fatal Error: Cannot open requested file: secret.kvf\n",
         "korval: cannot open 'secret.kvf': " + reason(EACCES) + "\n", false},
        {"pellix: a log in a missing folder", "pellix", {"nowhere/log"}, [] {}, live, "",
         "+++ Cannot open requested file: nowhere/log\n", "pellix: cannot open 'nowhere/log': " + reason(ENOENT) + "\n"},
        {"pellix: a log that is a folder", "pellix", {"logs"}, [&] { fs::create_directory(dir.file("logs")); }, live,
         "", "+++ Cannot open requested file: logs\n", "pellix: cannot open 'logs': " + reason(EISDIR) + "\n"},
        {"tossin: no such dump", "tossin", {"gone"}, [] {}, "raw:out1=out.raw", "",
         "+++ Cannot open requested file: gone\n",
         "tossin: cannot open 'gone.SYX' or 'gone.syx': " + reason(ENOENT) + "\n"},
        {"tossin: a folder named NAME.syx", "tossin", {"bank"}, [&] { fs::create_directory(dir.file("bank.syx")); },
         "raw:out1=out.raw", "", "+++ Cannot open requested file: bank\n",
         "tossin: cannot open 'bank.syx': " + reason(EISDIR) + "\n"},
    };
    for (const auto& c : cases) {
        if (root && !c.as_root) continue;
        SCOPED_TRACE(c.what);
        c.arrange();
        const RunResult r = run(c.program, c.args, c.driver, c.keys);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(ends_with(r.out, c.said)) << r.out;
        EXPECT_EQ(r.err, c.why);
        if (fs::exists(dir.file("locked"))) fs::permissions(dir.file("locked"), fs::perms(0700));
    }
}

// Row 3. The name a shell completes (patch.SYX) is looked for with its extension added
// again: which names were looked for, and that the name goes without it.
TEST_F(Words, ANameGivenWithItsExtensionIsSaid) {
    dir.write("patch.SYX", sysex_test::dump_of(20));
    const RunResult r = run("tossin", {"patch.SYX"}, "raw:out1=out.raw");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(ends_with(r.out, "+++ Cannot open requested file: patch.SYX\n")) << r.out;
    EXPECT_EQ(r.err, "tossin: cannot open 'patch.SYX.SYX' or 'patch.SYX.syx': " + reason(ENOENT) +
                         "\ntossin: the name is given without '.SYX': patch, not patch.SYX\n");
}

// Row 2. A port the driver lacks: which key of VAPI_DRIVER would give it one.
TEST_F(Words, AMissingPortSaysWhichKeyWouldWireIt) {
    dir.write("patch.SYX", sysex_test::dump_of(20));
    const std::string raw_hint = " in VAPI_DRIVER gives it one (a MIDI device, a named pipe or a file)\n";
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string driver, said, why;
    } cases[] = {
        {"tossin", {"patch"}, "raw", "Error: Output port 1 is not valid for device.\n",
         "vapi: the raw driver has no MIDI output 1: out1=PATH" + raw_hint},
        {"dumaro", {"d"}, "raw:out1=/dev/null", "Error: Input port 1 is not valid for device.\n",
         "vapi: the raw driver has no MIDI input 1: in1=PATH" + raw_hint},
        {"korval", {"-t"}, "raw:out1=/dev/null", "   This MIDI device does not support more than 1 port.\n",
         "vapi: the raw driver has no MIDI input 1: in1=PATH" + raw_hint},
        {"pellix", {"-x"}, "raw:in1=/dev/null,in2=/dev/null,out1=/dev/null",
         "   This MIDI device does not support more than 1 port.\n",
         "vapi: the raw driver has no MIDI output 2: out2=PATH" + raw_hint},
        {"pellix", {}, "raw:in1=/dev/null,out1=/dev/null,outputs=0",
         "   This MIDI device does not support more than 1 port.\n",
         "vapi: outputs=0 in VAPI_DRIVER leaves out MIDI output 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + (" with " + c.driver));
        const RunResult r = run(c.program, c.args, c.driver);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(ends_with(r.out, c.said)) << r.out;
        EXPECT_EQ(r.err, c.why);
    }
}

// Nothing but printable text, UTF-8 characters, tabs and line ends (CR only in CR LF).
bool only_text(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\t' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) continue;
        if (c < 0x20 || c == 0x7F) return false;
        if (c >= 0x80 && c < 0xC2) return false;  // the UTF-8 characters here are two bytes at most
        if (c >= 0xC2) {
            if (i + 1 >= text.size() || (static_cast<unsigned char>(text[i + 1]) & 0xC0) != 0x80) return false;
            if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) return false;  // a C1 control
            ++i;
        }
    }
    return true;
}

// Row 4. A MIDI file renamed to .KVF, names with an ESC in them: every byte reaches the
// screen and standard error in a visible form.
TEST_F(Words, NoRawByteOfAFileOrAnArgumentReachesTheTerminal) {
    // The start of a MIDI file, then lines that each quote a field in their error.
    const std::string midi = "MThd\0\0\0\x06\0\x01\0\x02\x01\xe0MTrk\0\0\0\x1b\n\x1b[2J\n"s +
                             "CB:\x1b]0;owned\x07\n" + "NR:CHAN01->\x1b[31m\n" + "SP:CHAN02->\x9b" "1m\n" +
                             "VS:\x1b[H\n" + "TR:CHAN01->\x1bx\n" + "CR:B0 \x1b\n" + "VR:\x7f\n" + "FL:\xc2\x9b\n" +
                             "NR:CHAN01 \x1b\n";
    dir.write("song.KVF", midi);
    const std::string driver = "raw:in1=/dev/null,out1=/dev/null";
    const RunResult korval = run("korval", {"song"}, driver);
    EXPECT_EQ(korval.exit_code, 0);
    EXPECT_TRUE(only_text(korval.out)) << korval.out;
    for (const char* shown : {"\n++ Error - Unknown type of data; 'MTh'", "\n++ Error - Unknown type of data; '^[[2'",
                              "; ^[]0;ow", "; ^[[31m", "'VS:' value bad: ^[[H\n", "value bad: ^[x", " ^[",
                              "value bad: ^?", "value bad: \\xc2\\x9b", "Expected 2 numbers, got 0 (\\x9b1m\n)"})
        EXPECT_NE(korval.out.find(shown), std::string::npos) << shown << "\n" << korval.out;
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string driver, said, why;
    } cases[] = {
        {"korval", {"tune\x1b[1m.x"}, driver, "Filename has an extension; tune^[[1m.x\n", ""},
        {"korval", {"tune\x1b[1m"}, driver, "Cannot open requested file: tune^[[1m.KVF\n",
         "korval: cannot open 'tune^[[1m.KVF' or 'tune^[[1m.kvf': " + reason(ENOENT) + "\n"},
        {"pellix", {"no\x1b[1m/log"}, driver, "+++ Cannot open requested file: no^[[1m/log\n",
         "pellix: cannot open 'no^[[1m/log': " + reason(ENOENT) + "\n"},
        {"dumaro", {"no\x1b[1m/d"}, "raw:in1=/dev/null", "+++ Cannot open SYSEX output file: no^[[1m/d\n",
         "dumaro: cannot save 'no^[[1m/d.SYX': " + reason(ENOENT) + "\n"},
        {"tossin", {"\x1b[2Jx"}, "raw:out1=/dev/null", "+++ Cannot open requested file: ^[[2Jx\n",
         "tossin: cannot open '^[[2Jx.SYX' or '^[[2Jx.syx': " + reason(ENOENT) + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + (" " + c.args[0]));
        const RunResult r = run(c.program, c.args, c.driver);
        EXPECT_TRUE(only_text(r.out)) << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        EXPECT_EQ(r.err, c.why);
    }
}

// A terminal's line discipline turns each line end into CR LF.
std::string as_a_terminal_shows(const std::string& text) {
    std::string shown;
    for (const char c : text) shown += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return shown;
}

// Row 5. On a terminal the last line is ended at exit when a text left it open, and
// only then; on a pipe the output is exactly the program's.
TEST_F(Words, TheShellsPromptStartsALineOfItsOwn) {
    dir.write("nof0.SYX", hex_bytes("01 02 03"));
    const std::string driver = "raw:in1=/dev/null,out1=/dev/null";
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string driver, last;  // the last line as a pipe gets it, its line end (if any) included
    } cases[] = {
        {"korval", {"song.kvf"}, driver, "\n   Please restart without a '.' in the filename"},
        {"tossin", {"nof0"}, "raw:out1=out.raw", "   +++ Unexpected End Of File Encountered (1)"},
        {"korval", {"-t"}, driver, "++ Fatal MIDI Input Error : -111\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + (" " + c.args[0]));
        const RunResult piped = run(c.program, c.args, c.driver);
        EXPECT_TRUE(ends_with(piped.out, c.last)) << piped.out;
        PtyProcess terminal(bin(c.program), c.args, options(c.driver));
        const RunResult shown = terminal.wait();
        EXPECT_TRUE(ends_with(shown.out, as_a_terminal_shows(c.last.back() == '\n' ? c.last : c.last + "\n")))
            << shown.out;
        if (c.last.back() == '\n') {
            EXPECT_FALSE(ends_with(shown.out, "\r\n\r\n")) << "no empty line where the line was ended";
        }
    }
}

// Row 5. A line typed at a prompt is echoed with its line end: no empty line follows.
TEST_F(Words, AnAnswerTypedAtThePromptEndsTheLine) {
    dir.write("dump.raw", sysex_test::dump_of(40));
    PtyProcess dumaro(bin("dumaro"), {"d"}, options("raw:in1=dump.raw"));
    dumaro.wait_for("Press either F");
    ASSERT_TRUE(dumaro.wait_until_raw());
    dumaro.type("F");
    dumaro.wait_for("(Y/N) : ");
    dumaro.type("n\r");
    const RunResult r = dumaro.wait();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(ends_with(r.out, "(Y/N) : n\r\n")) << r.out;
}

}  // namespace

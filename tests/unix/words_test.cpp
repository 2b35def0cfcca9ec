// What the programs say about what the user named: the bytes of a file or an argument
// never reaching the terminal as themselves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../sysex/sysex_support.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

using namespace testing_support;
using namespace std::string_literals;

namespace {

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
// screen in a visible form.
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
        std::string driver, said;
    } cases[] = {
        {"korval", {"tune\x1b[1m.x"}, driver, "Filename has an extension; tune^[[1m.x\n"},
        {"korval", {"tune\x1b[1m"}, driver, "Cannot open requested file: tune^[[1m.KVF\n"},
        {"pellix", {"no\x1b[1m/log"}, driver, "+++ Cannot open requested file: no^[[1m/log\n"},
        {"dumaro", {"no\x1b[1m/d"}, "raw:in1=/dev/null", "+++ Cannot open SYSEX output file: no^[[1m/d\n"},
        {"tossin", {"\x1b[2Jx"}, "raw:out1=/dev/null", "+++ Cannot open requested file: ^[[2Jx\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + (" " + c.args[0]));
        const RunResult r = run(c.program, c.args, c.driver);
        EXPECT_TRUE(only_text(r.out)) << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    }
}

}  // namespace

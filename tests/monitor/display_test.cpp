// The display layouts and the decoder, called directly: every case checks the text
// and that the log got exactly the characters the screen got.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "monitor/pellix.h"
#include "platform/screen.h"
#include "support/temp_dir.h"

using pellix::program;
using pellix::settings;

namespace {

// Runs the display functions inside the test's own process and catches both outputs in memory: the
// screen in screen_, the log in a memory stream. A test feeds bytes or calls a display function,
// then asks shown() for the text, which also compares the two copies. settings and program are
// globals of the code under test, so they go back to their defaults both before and after a test.
class PellixDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        settings = {};
        program = {};
        screen_.clear();
        platform::screen_capture(&screen_);
        // The stream allocates log_data_ itself and brings pointer and size up to date on a flush
        // or a close, so neither may be read before one of these.
        log_ = open_memstream(&log_data_, &log_size_);
        ASSERT_NE(log_, nullptr);
        program.log = log_;
        program.logging = true;
    }
    void TearDown() override {
        platform::screen_capture(nullptr);
        // Closing comes before freeing: fclose may still write to the buffer and move it, and what
        // log_data_ points to afterwards belongs to the caller.
        std::fclose(log_);
        std::free(log_data_);
        settings = {};
        program = {};
    }
    // What the screen showed, after checking that the log holds the same characters.
    std::string shown() {
        std::fflush(log_);
        const std::string logged(log_data_, log_size_);
        EXPECT_EQ(logged, screen_) << "log and screen differ";
        return screen_;
    }
    void feed(const std::string& hex) {
        // The step through unsigned char keeps status bytes positive: where char is signed, 0x90
        // would otherwise arrive as -112 instead of 144.
        for (const char byte : testing_support::hex_bytes(hex))
            pellix::decode_byte(log_, static_cast<int16_t>(static_cast<unsigned char>(byte)));
    }

    std::string screen_;
    std::FILE* log_ = nullptr;
    char* log_data_ = nullptr;
    std::size_t log_size_ = 0;
};

// One status and three values, without the decoder in between. The first two values stay on the
// status line and the third starts a line with ' ... '. A value shows as hex and decimal, so 0x3c
// gives (3c : 60).
TEST_F(PellixDisplay, DisplayOperationsWriteTheirPieces) {
    pellix::display_major(log_, "Note On, Chan # 1 ->", 0x90);
    pellix::display_minor(log_, 0x3c);
    pellix::display_trans(log_, "Note #");
    pellix::display_minor(log_, 0x40);
    pellix::display_trans(log_, "Velocity");
    pellix::display_minor(log_, 5);  // third value: continuation line
    pellix::display_trans(log_, "x");
    EXPECT_EQ(shown(), "\n(90 : 144) Note On, Chan # 1 -> (3c : 60) = Note # / (40 : 64) = Velocity "
                       "\n ... (5 : 5) = x / ");
}

TEST_F(PellixDisplay, LogStaysUntouchedWhileNotLogging) {
    program.logging = false;
    pellix::display_only(log_, 0x90);
    // Text still waiting in the stream would leave log_size_ at 0 too, so the check below means
    // something only after a flush.
    std::fflush(log_);
    EXPECT_EQ(log_size_, 0u);
    EXPECT_EQ(screen_, "\n      00 : 90");
}

struct DecodeCase {
    const char* name;
    const char* bytes;
    const char* options;  // letters as on the command line
    const char* expected;
};

// The rows spell out the layout rules. The low four bits of a channel status plus one give the
// channel: a2 is channel 3, 8f is channel 16. Under running status the values go on without names,
// two to a ' ... ' line. A dump's closing count leaves out the F7, so f0 01 f7 counts as 2 bytes,
// and a dump of exactly 20 bytes opens no empty second line.
const DecodeCase kDecodeCases[] = {
    {"worked example", "90 3c 40 3c 00 c0 05", "",
     "\n(90 : 144) Note On, Chan # 1 -> (3c : 60) = Note # / (40 : 64) = Velocity "
     "\n ... (3c : 60)(0 : 0)"
     "\n(c0 : 192) Program Change, Chan # 1 -> (5 : 5) = Program # / "},
    {"running status, two values a continuation line", "90 3c 40 3e 41 40 00 41", "",
     "\n(90 : 144) Note On, Chan # 1 -> (3c : 60) = Note # / (40 : 64) = Velocity "
     "\n ... (3e : 62)(41 : 65)\n ... (40 : 64)(0 : 0)\n ... (41 : 65)"},
    {"data before any status", "3c 40 05", "", "(3c : 60)(40 : 64)\n ... (5 : 5)"},
    {"note off, channel 16", "8f 3c 00", "",
     "\n(8f : 143) Note Off, Chan # 16 -> (3c : 60) = Note # / (0 : 0) = Velocity "},
    {"note on, channel 16", "9f 01 02", "",
     "\n(9f : 159) Note On, Chan # 16 -> (1 : 1) = Note # / (2 : 2) = Velocity "},
    {"poly aftertouch", "a2 3c 20", "",
     "\n(a2 : 162) Poly Aftertouch, Chan # 3 -> (3c : 60) = Note # / (20 : 32) = Pressure "},
    {"channel aftertouch gets Pressure", "d5 33", "",
     "\n(d5 : 213) Chan Aftertouch, Chan # 6 -> (33 : 51) = Pressure / "},
    {"pitch bend", "e0 00 40", "", "\n(e0 : 224) Pitch Bend, Chan # 1 -> (0 : 0) = LSB / (40 : 64) = MSB "},
    {"damper on", "b0 40 7f", "",
     "\n(b0 : 176) Controller, Chan # 1 -> (40 : 64) = Damper Pedal / (7f : 127) = On "},
    {"damper at 64: a switch with no label", "b0 40 40", "",
     "\n(b0 : 176) Controller, Chan # 1 -> (40 : 64) = Damper Pedal / (40 : 64)"},
    {"unnamed controller below 64 has a value", "b0 0a 40", "",
     "\n(b0 : 176) Controller, Chan # 1 -> (a : 10)(40 : 64) = Value "},
    {"poly on/off off", "bf 7e 00", "",
     "\n(bf : 191) Controller, Chan # 16 -> (7e : 126) = Poly On/Off / (0 : 0) = Off "},
    {"second name block, and 35 without a name", "b0 21 05 b0 23 05", "",
     "\n(b0 : 176) Controller, Chan # 1 -> (21 : 33) = Mod Wheel / (5 : 5) = Value "
     "\n(b0 : 176) Controller, Chan # 1 -> (23 : 35)(5 : 5) = Value "},
    {"unnamed controller at 100 is a switch", "b0 64 7f", "",
     "\n(b0 : 176) Controller, Chan # 1 -> (64 : 100)(7f : 127) = On "},
    {"real time bytes", "fa fb fc ff", "",
     "\n(fa : 250) Sequence / System Real Time Start \n(fb : 251) Sequence / System Real Time Continue "
     "\n(fc : 252) Sequence / System Real Time Stop \n(ff : 255) System Reset "},
    {"no translation, then plain values", "f1 05 f6 f9 fd f2 01 02", "",
     "\n(f1 : 241) No Translation (5 : 5)\n(f6 : 246) No Translation \n(f9 : 249) No Translation "
     "\n(fd : 253) No Translation \n(f2 : 242) No Translation (1 : 1)(2 : 2)"},
    {"shown clock breaks a message off", "90 f8 3c 40", "",
     "\n(90 : 144) Note On, Chan # 1 -> \n(f8 : 248) Midi Clock (3c : 60)(40 : 64)"},
    {"filtered clock and active sense break it off too", "90 f8 3c fe 40", "ac",
     "\n(90 : 144) Note On, Chan # 1 -> (3c : 60)(40 : 64)"},
    {"active sense shown", "fe", "", "\n(fe : 254) Active Sense "},
    {"F7 with no dump shows nothing", "f7 90 01 02", "",
     "\n(90 : 144) Note On, Chan # 1 -> (1 : 1) = Note # / (2 : 2) = Velocity "},
    {"sysex dump of 20 columns with its count",
     "f0 41 10 42 12 40 00 7f 00 41 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e f7", "",
     "\n**** SYSEX Message Started **** -  20 columns per line (hex data):\n"
     "\n     0: f0 41 10 42 12 40  0 7f  0 41  0  1  2  3  4  5  6  7  8  9 "
     "\n    20:  a  b  c  d  e f7 "
     "\n**** SYSEX Finished ***** 25 bytes\n"},
    {"status and real-time bytes inside a dump are dump data, clock filter or not",
     "f0 90 3c f8 fe c0 f7", "c",
     "\n**** SYSEX Message Started **** -  20 columns per line (hex data):\n"
     "\n     0: f0 90 3c f8 fe c0 f7 "
     "\n**** SYSEX Finished ***** 6 bytes\n"},
    {"two dumps in a row start at offset 0", "f0 01 f7 f0 02 03 f7 90", "",
     "\n**** SYSEX Message Started **** -  20 columns per line (hex data):\n"
     "\n     0: f0  1 f7 \n**** SYSEX Finished ***** 2 bytes\n"
     "\n**** SYSEX Message Started **** -  20 columns per line (hex data):\n"
     "\n     0: f0  2  3 f7 \n**** SYSEX Finished ***** 3 bytes\n"
     "\n(90 : 144) Note On, Chan # 1 -> "},
    {"a dump of exactly 20 bytes", "f0 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 f7", "",
     "\n**** SYSEX Message Started **** -  20 columns per line (hex data):\n"
     "\n     0: f0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f 10 11 12 f7 "
     "\n**** SYSEX Finished ***** 19 bytes\n"},
    {"raw dump", "90 3c 40 f0 01 f7 05", "r", "\n      00 : 90 3c 40 f0  1 f7  5"},
    {"raw dump without clock: neither shown nor counted",
     "f8 00 01 02 03 04 05 06 07 08 09 f8 0a 0b 0c 0d 0e 0f 10 11 12 13 f8 14", "rc",
     "\n      00 :  0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f 10 11 12 13\n      20 : 14"},
    {"raw dump without active sense", "fe 01 fe f8", "ra", "\n      00 :  1 f8"},
};

// Puts the dash in front, as set_filter takes a whole option word. A row without options becomes
// '-', which is accepted and leaves the defaults as they are.
void apply_options(const char* letters) {
    const std::string word = std::string("-") + letters;
    ASSERT_EQ(pellix::set_filter(word), 0);
}

TEST_F(PellixDisplay, DecodesStreams) {
    for (const DecodeCase& c : kDecodeCases) {
        SCOPED_TRACE(c.name);
        // gtest calls these two once per test, not once per row, so the loop does it by hand. The
        // first TearDown closes what gtest's SetUp opened, and gtest's TearDown closes what the
        // last SetUp opened. A row thus starts with an empty screen and log, and with no running
        // status or open dump from the row before.
        TearDown();
        SetUp();
        // Options must come after SetUp, which resets settings and would wipe them.
        apply_options(c.options);
        feed(c.bytes);
        EXPECT_EQ(shown(), c.expected);
    }
}

// Offsets grow by 20 a line and start again after 999980. The 1,000,025 bytes fill 50,000 lines up
// to the wrap, then one more line of 20 and one of 5, which makes 50,002. Index 49,999 is the last
// before the wrap, as 49,999 * 20 = 999,980.
TEST_F(PellixDisplay, RawOffsetsWrapAfter999980) {
    constexpr long kBytes = 1'000'000 + 25;
    for (long i = 0; i < kBytes; ++i) pellix::display_only(log_, static_cast<int16_t>(i % 128));
    const std::string text = shown();
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A newline opens a line here, so a piece runs from behind one newline to the next, or to the
    // end of the text for the last line. Moving start on by one keeps find from meeting the same
    // newline again.
    while ((start = text.find('\n', start)) != std::string::npos) {
        const std::size_t end = text.find('\n', start + 1);
        lines.push_back(text.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1));
        start = start + 1;
    }
    ASSERT_EQ(lines.size(), 50'002u);
    EXPECT_EQ(lines[0], "      00 :  0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f 10 11 12 13");
    EXPECT_EQ(lines[1].substr(0, 10), "      20 :");
    EXPECT_EQ(lines[49'999].substr(0, 10), "  999980 :");
    EXPECT_EQ(lines[50'000].substr(0, 10), "      00 :");
    EXPECT_EQ(lines[50'001].substr(0, 10), "      20 :");
    // Ten characters of offset, then three for each of the 5 bytes left over.
    EXPECT_EQ(lines[50'001].size(), 10u + 5 * 3);
}

TEST(PellixOptions, SetFilter) {
    struct Case {
        const char* word;
        // After the word come the return value and the flags it must leave, from defaults of 1, 1,
        // 0, 0. A leading dash gives 0; a word without one, the empty word included, gives -1 and
        // changes nothing. Capitals, unknown letters and an inner dash are passed over, so '-c-a'
        // still turns off both displays.
        int16_t result, show_active, show_clock, raw_mode, channel;
    } cases[] = {
        {"-acr", 0, 0, 0, 1, 0},
        {"-x", 0, 1, 1, 0, 1},
        {"-c-a", 0, 0, 0, 0, 0},
        {"-", 0, 1, 1, 0, 0},
        {"-ACRXqz", 0, 1, 1, 0, 0},
        {"acrx", -1, 1, 1, 0, 0},
        {"", -1, 1, 1, 0, 0},
    };
    for (const auto& c : cases) {
        // set_filter changes the global settings, so without this reset the flags of one word
        // would carry over to the next.
        settings = {};
        EXPECT_EQ(pellix::set_filter(c.word), c.result) << c.word;
        EXPECT_EQ(settings.show_active, c.show_active) << c.word;
        EXPECT_EQ(settings.show_clock, c.show_clock) << c.word;
        EXPECT_EQ(settings.raw_mode, c.raw_mode) << c.word;
        EXPECT_EQ(settings.channel, c.channel) << c.word;
        // These four have no option letter. As flags of 0 or 1 they add up to 4 only while they
        // are all still on.
        EXPECT_EQ(settings.show_note + settings.show_after + settings.show_cont + settings.show_pitch, 4) << c.word;
    }
    settings = {};
}

}  // namespace

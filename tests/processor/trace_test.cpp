/*
 * Checks the text that the trace option puts on the screen while MIDI bytes pass through the
 * processor. A test gives definition lines and options, feeds a string of hex bytes, and compares
 * the whole screen with the expected text; in some cases it also compares the bytes that left.
 * Settings, screen and processor state come from the fixture, so the table test starts each case
 * with SetUp(). The last tests cover the random index after it has moved on, and silence when
 * tracing is off.
 */
#include <gtest/gtest.h>

#include "fixture.h"

namespace korval_test {
using korval::program;
using korval::settings;

// One run of the processor. The expected text is matched in full, so a missing, extra or reordered
// trace line fails the case, and each trace line begins with its own newline.
struct TraceCase {
    const char* name;
    std::vector<std::string> definition;
    const char* options;  // -d is added
    const char* in;
    const char* text;
    const char* sent = nullptr;  // when given: the bytes that left, which the trace shows
};

// A message with its own status byte is shown after "->>", one under running status after "-S>",
// and what leaves after "<<-". Channels are printed from 1, so status c0 is channel 1. Bumping
// comes before transposing: 80 3c 40 with CB 1->2 and TR +12 on channel 2 leaves as 81 48 40, note
// 60 + 12 = 72.
TEST_F(Korval, TraceTexts) {
    // Velocity 0 stays 0 even with a centre set, and 90 3c 00 is traced as a note off yet still
    // leaves with a note-on status (91 48 00 when bumped and transposed). In the system bytes case
    // f8, fe and the data bytes 01, 10 and 20 add no text, while an f7 with no open SysEx still
    // prints its end line.
    const TraceCase cases[] = {
        {"program change with a bump", {"CB:CHAN01->CHAN02"}, "", "c0 05",
         "\n->> PROG CHANGE : Channel  1, Patch # :   5\n<<- PROG CHANGE : Channel  2, Patch # :   5"},
        {"running status", {}, "", "c0 05 06",
         "\n->> PROG CHANGE : Channel  1, Patch # :   5\n<<- PROG CHANGE : Channel  1, Patch # :   5"
         "\n-S> PROG CHANGE : Channel  1, Patch # :   6\n<<- PROG CHANGE : Channel  1, Patch # :   6"},
        {"channel aftertouch", {}, "", "d3 40",
         "\n->> CHAN AFTER : Channel  4, Pressure :  64\n<<- CHAN AFTER : Channel  4, Pressure :  64"},
        {"three-byte messages", {}, "", "a0 3c 10 e1 00 40 b2 07 7f",
         "\n->> POLY AFTER : Channel  1, Note # :  60, Pressure :  16\n<<- POLY AFTER : Channel  1, Note # :  60, Pressure :  16"
         "\n->> PITCH BEND : Channel  2, LSB :   0, MSB :  64\n<<- PITCH BEND : Channel  2, LSB :   0, MSB :  64"
         "\n->> CONTROLLER : Channel  3, Cont # :   7, Value : 127\n<<- CONTROLLER : Channel  3, Cont # :   7, Value : 127"},
        {"remapped controller", {"CR:B0 07 7F->B1 07 64"}, "", "b0 07 7f",
         "\n->> CONTROLLER : Channel  1, Cont # :   7, Value : 127"
         "\n<<- Remapped CONTROLLER : Channel  2, Cont # :   7, Value : 100"},
        {"controller into a system byte", {"CR:B0 40 7F->FA 00 00"}, "", "b0 40 7f",
         "\n->> CONTROLLER : Channel  1, Cont # :  64, Value : 127\n<<- Remapped CONTROLLER : Sequencer Start; Value Sent : fa (hex)"},
        {"controller into an unnamed system byte", {"CR:B0 40 7F->F4 00 00"}, "", "b0 40 7f",
         "\n->> CONTROLLER : Channel  1, Cont # :  64, Value : 127\n<<- Remapped CONTROLLER : Value Sent : f4 (hex)"},
        {"note on", {}, "", "90 3c 40",
         "\n->> NOTE ON  : Channel  1, Note # :  60, Velocity :  64\n<<- NOTE ON  : Channel  1, Note # :  60, Velocity :  64"},
        {"note on with velocity 0 is a note off both ways", {"TR:CHAN01->+1"}, "", "90 3c 00",
         "\n->> NOTE OFF : Channel  1, Note # :  60, Velocity :   0\n<<- NOTE OFF : Channel  1, Note # :  61, Velocity :   0"},
        {"note off with velocity 0", {}, "", "80 3c 00",
         "\n->> NOTE OFF : Channel  1, Note # :  60, Velocity :   0\n<<- NOTE OFF : Channel  1, Note # :  60, Velocity :   0"},
        // A note-off shows what leaves, with a velocity or without: channel, note and velocity sent.
        {"note off with velocity", {}, "", "80 3c 40",
         "\n->> NOTE OFF : Channel  1, Note # :  60, Velocity :  64\n<<- NOTE OFF : Channel  1, Note # :  60, Velocity :  64"},
        {"note off with velocity, bumped and transposed", {"CB:CHAN01->CHAN02", "TR:CHAN02->+12"}, "", "80 3c 40",
         "\n->> NOTE OFF : Channel  1, Note # :  60, Velocity :  64\n<<- NOTE OFF : Channel  2, Note # :  72, Velocity :  64", "81 48 40"},
        {"note off with velocity, centred", {}, "-3", "80 3c 40",
         "\n->> NOTE OFF : Channel  1, Note # :  60, Velocity :  64\n<<- NOTE OFF : Channel  1, Note # :  60, Velocity : 115", "80 3c 73"},
        {"note off with velocity under running status, all three", {"CB:CHAN01->CHAN02", "TR:CHAN02->-5"}, "-1",
         "80 3c 40 3e 7f",
         "\n->> NOTE OFF : Channel  1, Note # :  60, Velocity :  64\n<<- NOTE OFF : Channel  2, Note # :  55, Velocity :  80"
         "\n-S> NOTE OFF : Channel  1, Note # :  62, Velocity : 127\n<<- NOTE OFF : Channel  2, Note # :  57, Velocity :  80", "81 37 50 81 39 50"},
        {"note off without velocity, bumped, transposed, centred", {"CB:CHAN01->CHAN02", "TR:CHAN02->+12"}, "-3",
         "80 3c 00 90 3c 00",
         "\n->> NOTE OFF : Channel  1, Note # :  60, Velocity :   0\n<<- NOTE OFF : Channel  2, Note # :  72, Velocity :   0"
         "\n->> NOTE OFF : Channel  1, Note # :  60, Velocity :   0\n<<- NOTE OFF : Channel  2, Note # :  72, Velocity :   0",
         "81 48 00 91 48 00"},
        {"note on, bumped, transposed, centred", {"CB:CHAN01->CHAN02", "TR:CHAN02->+12"}, "-3", "90 3c 40",
         "\n->> NOTE ON  : Channel  1, Note # :  60, Velocity :  64\n<<- NOTE ON  : Channel  2, Note # :  72, Velocity : 115", "91 48 73"},
        {"random index without a centre", {}, "-s", "90 3c 40 3e 40",
         "\n->> NOTE ON  : Channel  1, Note # :  60, Velocity :  64\n<<- NOTE ON  : Channel  1, Note # :  60, Velocity :  64 : Rand Velocity #  1"
         "\n-S> NOTE ON  : Channel  1, Note # :  62, Velocity :  64\n<<- NOTE ON  : Channel  1, Note # :  62, Velocity :  64 : Rand Velocity #  1"},
        {"system bytes", {}, "", "fa fb fc ff f0 01 f7 f8 fe f2 10 20 f7",
         "\n** Sequencer Start\n** Sequencer Continue\n** Sequencer Stop\n** System Reset\n** SYSEX Message Started"
         "\n** SYSEX Message Ended\n(f2) No Translation \n** SYSEX Message Ended"},
    };
    for (const auto& c : cases) {
        SetUp();
        define(c.definition);
        // Merges the case's letters into one word with d in front: "-3" becomes "-d3", and an
        // empty string gives "-d". Reading options[0] of an empty string is fine, as it finds the
        // terminating zero.
        options(std::string("-d") + (c.options[0] == '-' ? c.options + 1 : c.options));
        const std::string sent = feed(c.in);
        EXPECT_EQ(screen, c.text) << c.name;
        // Without this test a null pointer would be compared as a string.
        if (c.sent != nullptr) {
            EXPECT_EQ(sent, c.sent) << c.name;
        }
    }
}

TEST_F(Korval, RandomIndexShownAfterItAdvanced) {
    define({"VS:100"});
    options("-dm");
    // Written after the options, so that nothing they do to the table can replace it. The sent
    // velocity is the centre plus this first offset, 100 + 3 = 103; the incoming 64 plays no part.
    // The index shown is already 2, whereas without a centre it stays at 1.
    settings.random_offsets[0] = 3;
    feed("90 3c 40");
    EXPECT_EQ(screen, "\n->> NOTE ON  : Channel  1, Note # :  60, Velocity :  64"
                      "\n<<- NOTE ON  : Channel  1, Note # :  60, Velocity : 103 : Rand Velocity #  2");
}

TEST_F(Korval, NoTraceWithoutTheOption) {
    define({"CB:CHAN01->CHAN02"});
    // Mixes channel messages, system bytes and a SysEx, so each of these kinds of trace line would
    // show up if it ignored the option.
    feed("c0 05 90 3c 40 fa f2 f0 01 f7 b0 07 7f");
    EXPECT_EQ(screen, "");
}

}  // namespace korval_test

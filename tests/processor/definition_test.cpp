/*
 * Feeds definition lines one at a time to korval::parse_line and checks its result, the text left
 * in screen, the line counter and what settings hold afterwards. In these tests 0 is an accepted
 * line, 1 a skipped one and -1 a refused one. Most tests run a table through check_lines, which
 * calls SetUp before each row so that no row builds on another. Several then call SetUp once more
 * and parse lines in sequence without it, to show limits, leftovers and the effect of order.
 */
#include <gtest/gtest.h>

#include <functional>

#include "fixture.h"

namespace korval_test {
using korval::program;
using korval::settings;

// One row of a table: a line to parse and what must be true right after it.
struct LineCase {
    const char* line;  // as read, with its line end
    int result;
    // Compared with the whole of screen, so a line that prints nothing needs "" here; a null
    // pointer can't be compared with a string.
    const char* message;
    // Null where the result and message say enough. The lambdas capture nothing and read the
    // shared settings, so they only make sense straight after the parse.
    std::function<bool()> effect;
};

// The screen is taken by reference because each parse changes it; a copy would keep the text from
// before the first row. The checks are EXPECT_, so one failing row doesn't hide those after it.
void check_lines(Korval& fixture, const std::vector<LineCase>& cases, std::string& screen) {
    for (const auto& c : cases) {
        // The framework has already run this once before the test body. Rows need it again: one
        // expecting a count of 0 may follow one that stored an entry.
        fixture.SetUp();
        // Read after SetUp, so that only this row's parse lies between the two readings.
        const int line_before = program.file_line;
        EXPECT_EQ(korval::parse_line(c.line), c.result) << c.line;
        EXPECT_EQ(screen, c.message) << c.line;
        EXPECT_EQ(program.file_line, line_before + 1) << "every line counts: " << c.line;
        // An empty std::function tests false, and calling one would throw.
        if (c.effect) {
            EXPECT_TRUE(c.effect()) << c.line;
        }
    }
}

// The kind is the first three characters, case included: "CB\n" is reported as an unknown kind
// with its line end, while "C\n" is too short to have one. A leading space makes a line skipped; a
// leading tab doesn't.
TEST_F(Korval, LineKinds) {
    check_lines(*this,
                {
                    {"\n", 1, "", nullptr},
                    {"", 1, "", nullptr},
                    {"* comment\n", 1, "", nullptr},
                    {" CB:CHAN01->CHAN02\n", 1, "", nullptr},
                    {"\tCB:CHAN01->CHAN02\n", -1, "\n++ Error - Unknown type of data; '\tCB'", nullptr},
                    {"cb:CHAN01->CHAN02\n", -1, "\n++ Error - Unknown type of data; 'cb:'", nullptr},
                    {"C\n", -1, "\n++ Error, Missing function description 'xy:'", nullptr},
                    {"CB\n", -1, "\n++ Error - Unknown type of data; 'CB\n'", nullptr},
                },
                screen);
}

// Channels are written with two digits and stored from 0, so CHAN05->CHAN06 becomes 4 and 5. A bad
// second channel leaves the count at 0: a bump counts only when both halves are valid.
TEST_F(Korval, ChannelBumpsAndTheirLimit) {
    check_lines(*this,
                {
                    {"CB:CHAN05->CHAN06\n", 0, "", [] { return settings.bump_count == 1 && settings.bumps[0].from == 4 && settings.bumps[0].to == 5; }},
                    {"CB:CHAN1->CHAN2\n", -1, "\n++ Error, Invalid CB: First Channel Argument; CHAN1-", [] { return settings.bump_count == 0; }},
                    {"CB:CHAN17->CHAN02\n", -1, "\n++ Error, Invalid CB: First Channel Argument; CHAN17", nullptr},
                    {"CB:CHAN01->CHAN2\n", -1, "\n++ Error, Invalid CB: Second Channel Argument; CHAN2\n", [] { return settings.bump_count == 0; }},
                    {"CB:CHAN01\n", -1, "\n++ Error, Invalid CB: Second Channel Argument; ", nullptr},
                },
                screen);
    SetUp();
    // Equal lines each take a place, so one pair repeated fills the table. ASSERT_ stops here on
    // failure, since the next check needs a full table.
    for (int i = 0; i < 16; ++i) ASSERT_EQ(korval::parse_line("CB:CHAN01->CHAN02\n"), 0);
    EXPECT_EQ(korval::parse_line("CB:CHAN03->CHAN04\n"), -1);
    EXPECT_EQ(screen, "\n++ Error, More than 16 Channel Bumps defined");
    EXPECT_EQ(settings.bump_count, 16);
}

// A note maps to itself until remapped. The row with single spaces shows that two characters are
// passed over after the channel whatever they are: "35" loses its 3, so note 5 goes to 36 and note
// 35 stays.
TEST_F(Korval, NoteRemaps) {
    check_lines(*this,
                {
                    {"NR:CHAN10->35->36\n", 0, "", [] { return settings.note_maps[9].to[35] == 36 && settings.notes_remapped && settings.note_remap_count == 1; }},
                    {"NR:CHAN10 35 36\n", 0, "", [] { return settings.note_maps[9].to[5] == 36 && settings.note_maps[9].to[35] == 35; }},
                    {"NR:CHAN01->60->128\n", -1,
                     "\n++ Error: Value Greater than 127 supplied; 60->128\n++ Error, Invalid NR: Note # Arguments; 60  128",
                     [] { return !settings.notes_remapped && settings.note_remap_count == 0; }},
                    {"NR:CHAN01->60\n", -1,
                     "\n++ Error: Expected 2 numbers, got 1 (60)\n\n++ Error, Invalid NR: Note # Arguments; 60", nullptr},
                    {"NR:CHAN01->\n", -1, "\n++ Error, Invalid NR: Note # Arguments; CHAN01", nullptr},
                    {"NR:CHAN01->x 5\n", -1,
                     "\n++ Error: Expected 2 numbers, got 0 (x 5)\n\n++ Error, Invalid NR: Note # Arguments; x 5", nullptr},
                    {"NR:CHAN00->1->2\n", -1, "\n++ Error, Invalid NR: Channel Argument; CHAN00", nullptr},
                    {"NR:CHAN02->100->120", 0, "", [] { return settings.note_maps[1].to[100] == 120; }},  // no line end
                },
                screen);
    SetUp();
    // The limit counts accepted lines, not different notes: these all write the same entry.
    for (int i = 0; i < 127; ++i) ASSERT_EQ(korval::parse_line("NR:CHAN01->1->2\n"), 0);
    EXPECT_EQ(korval::parse_line("NR:CHAN01->3->4\n"), -1);
    EXPECT_EQ(screen, "\n++ Error, More than 127 Note Remaps defined");
    // The refused line must not touch the map, so note 3 still maps to itself.
    EXPECT_EQ(settings.note_maps[0].to[3], 3);
}

// Six hex numbers in either case: three to match, three to put in their place. A refused line
// leaves both the count and the flag as they were.
TEST_F(Korval, ControllerRemaps) {
    check_lines(*this,
                {
                    {"CR:B0 07 7F->B0 07 64\n", 0, "", [] {
                         const auto& e = settings.controller_remaps[0];
                         // The left status is kept only as its channel (B0 gives 0, b3 gives 3),
                         // but the right one as a whole byte, since it may be another kind of
                         // message, such as FA.
                         return settings.controller_remap_count == 1 && settings.controllers_remapped && e.channel == 0 && e.number == 7 && e.value == 0x7F &&
                                e.new_status == 0xB0 && e.new_number == 7 && e.new_value == 0x64;
                     }},
                    {"CR:b3 40 7f fa 0 0\n", 0, "", [] { return settings.controller_remaps[0].channel == 3 && settings.controller_remaps[0].new_status == 0xFA; }},
                    {"CR:90 3C 40->90 3C 7F\n", -1, "\n++ Error: CR: Must start off with a 'B'", [] { return settings.controller_remap_count == 0; }},
                    {"CR:B0 07 7F\n", -1, "/n++ Error: CR: Too Many/Too Few Arguments - Must have 6; B0 07 7F\n", nullptr},
                    {"CR:B0 07 7F->B0 80 00\n", -1, "\n++ Error: CR: value above 7F hex; B0 07 7F  B0 80 00\n",
                     [] { return settings.controller_remap_count == 0 && !settings.controllers_remapped; }},
                    {"CR:B0 07 7F->B0 07 FF\n", -1, "\n++ Error: CR: value above 7F hex; B0 07 7F  B0 07 FF\n", nullptr},
                },
                screen);
    SetUp();
    for (int i = 0; i < 10; ++i) ASSERT_EQ(korval::parse_line("CR:B0 07 7F->B0 07 64\n"), 0);
    EXPECT_EQ(korval::parse_line("CR:B0 07 7F->B0 07 64\n"), -1);
    EXPECT_EQ(screen, "\n++ Error: Too many CR: values defined, Ignoring all past the first 10");
    EXPECT_EQ(settings.controller_remap_count, 10);
}

// SC: gives every note a channel and SP: then overrides a range, but SC: alone doesn't switch
// splitting on. Ranges include both ends and may run downwards: 72->60 covers 65.
TEST_F(Korval, SplitLines) {
    check_lines(*this,
                {
                    {"SC:CHAN01\n", 0, "", [] { return settings.split_channel == 0 && settings.split_to[77] == 0 && !settings.split; }},
                    {"SP:CHAN02->0->59\n", 0, "", [] {
                         return settings.split_to[0] == 1 && settings.split_to[59] == 1 && settings.split_count == 1 && settings.split;
                     }},
                    {"SP:CHAN03->72->60\n", 0, "", [] { return settings.split_count == 1 && settings.split_to[65] == 1; }},
                    {"SP:CHAN02\n", -1, "\n++ Error: Expected 2 numbers, got -1 ()\n", [] { return settings.split_count == 0; }},
                    {"SP:CHAN02->5\n", -1, "\n++ Error: Expected 2 numbers, got 1 (5\n)\n", nullptr},
                    {"SC:CHAN99\n", -1, "\n++ Error, Invalid SC: Channel Argument; CHAN99", nullptr},
                    {"SP:XCHAN2->1->2\n", -1, "\n++ Error, Invalid SP: Channel Argument; XCHAN2", nullptr},
                },
                screen);
    SetUp();
    define({"SP:CHAN03->0->10", "SC:CHAN02"});  // SC: undoes the ranges before it
    // Note 5 lies in 0 to 10, which SP: had sent to channel 3, stored as 2. The 1 is SC:'s channel
    // 2, so SC: has to come before the ranges it is meant to underlie.
    EXPECT_EQ(settings.split_to[5], 1);
}

// VR: stores a span of twice the number plus one: 6 gives 13 and 0 gives 1. Its range messages
// quote that span, so 40 is reported as 81 and -3 as -5. A number out of range leaves -1.
TEST_F(Korval, VelocityLines) {
    check_lines(*this,
                {
                    {"VR:6\n", 0, "", [] { return settings.random_span == 13; }},
                    {"VR:0\n", 0, "", [] { return settings.random_span == 1; }},
                    {"VR:40\n", -1, "\n++ Error: 'VR:' value > 63: 81", [] { return settings.random_span == -1; }},
                    {"VR:-3\n", -1, "\n++ Error: 'VR:' value < 1: -5", [] { return settings.random_span == -1; }},
                    {"VR:xx\n", -1, "\n++ Error: 'VR:' value bad: xx\n", nullptr},
                    {"VS:100\n", 0, "", [] { return settings.velocity == 100; }},
                    {"VS:0\n", -1, "\n++ Error: 'VS:' value < 1: 0", [] { return settings.velocity == -1; }},
                    {"VS:128\n", -1, "\n++ Error: 'VS:' value > 127: 128", [] { return settings.velocity == -1; }},
                    {"VS:\n", -1, "\n++ Error: 'VS:' value bad: \n", nullptr},
                    {"VC:CHAN02\n", 0, "", [] { return settings.velocity_channel == 1; }},
                    {"VC:CHAN2\n", -1, "\n++ Error: 'VS:' value bad: CHAN2\n", [] { return settings.velocity_channel == -1; }},
                },
                screen);
    SetUp();
    define({"VR:5", "VR:xx"});  // unreadable: the span stays
    EXPECT_EQ(settings.random_span, 11);
    define({"VS:127"});  // 127 also switches random offsets off
    EXPECT_EQ(settings.random_span, -1);
    define({"VS:80", "VS:abc"});
    // As with VR:, text that is no number keeps the earlier value, where a number out of range
    // would replace it with -1.
    EXPECT_EQ(settings.velocity, 80);
}

// The channel is stored before the amount is checked: 25 is refused, yet transpose_channel is
// already 0, and transposing stays false. FL: letters count only as capitals; "ap" is accepted and
// sets the channel but neither filter.
TEST_F(Korval, TransposeAndFilterLines) {
    check_lines(*this,
                {
                    {"TR:CHAN03->-12\n", 0, "", [] { return settings.transpose_channel == 2 && settings.transpose_by == -12 && settings.transposing; }},
                    {"TR:CHAN01->+24\n", 0, "", [] { return settings.transpose_by == 24; }},
                    {"TR:CHAN01->25\n", -1, "\n++ Error: 'TR:' value too high (< 24) : 25",
                     [] { return settings.transpose_channel == 0 && settings.transpose_by == 0 && !settings.transposing; }},
                    {"TR:CHAN01->-25\n", -1, "\n++ Error: 'TR:' value too low (> -24) : -25", nullptr},
                    {"TR:CHAN01->up\n", -1, "\n++ Error: 'TR:' value bad: up\n", [] { return settings.transpose_by == 0; }},
                    {"TR:CHAN1->5\n", -1, "\n++ Error: 'TR:' value bad: CHAN1-", [] { return settings.transpose_channel == -1; }},
                    {"FL:CHAN04->AP\n", 0, "", [] { return settings.filter_channel == 3 && settings.filter_pressure && settings.filter_pitch; }},
                    {"FL:CHAN04->P\n", 0, "", [] { return !settings.filter_pressure && settings.filter_pitch; }},
                    {"FL:CHAN04->ap\n", 0, "", [] { return settings.filter_channel == 3 && !settings.filter_pressure && !settings.filter_pitch; }},
                    {"FL:CHAN4->A\n", -1, "\n++ Error: 'FL:' value bad: CHAN4-", [] { return settings.filter_channel == -1; }},
                },
                screen);
    SetUp();
    define({"FL:CHAN04->A", "FL:CHAN05->P", "FL:bad"});
    EXPECT_EQ(settings.filter_channel, -1);  // the last, invalid line leaves no filter channel
    // Pressure comes from the first line and pitch from the second: a later FL: line adds to the
    // filters and clears none, though there is only one filter channel.
    EXPECT_TRUE(settings.filter_pressure);
    EXPECT_TRUE(settings.filter_pitch);
}

// No SetUp between the lines, so they build up settings together as one definition file would.
TEST_F(Korval, WorkedExampleIsAcceptedLineByLine) {
    const char* lines[] = {"* drums on 10, strings split\n", "CB:CHAN05->CHAN06\n", "NR:CHAN10->35->36\n", "SC:CHAN01\n",
                           "SP:CHAN02->0->59\n", "VS:100\n", "VR:6\n", "VC:CHAN02\n", "TR:CHAN03->-12\n",
                           "FL:CHAN04->AP\n", "CR:B0 07 7F->B0 07 64\n"};
    std::vector<int> results;
    for (const char* line : lines) results.push_back(korval::parse_line(line));
    // Collected first and compared at once, so a failure shows the result of each line. The 1 is
    // the comment line.
    EXPECT_EQ(results, (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(screen, "");
    // The comment line is counted too: one and ten make 11.
    EXPECT_EQ(program.file_line, 11);
    EXPECT_EQ(settings.random_span, 13);
    EXPECT_EQ(settings.split_to[30], 1);
    // The first note above the range 0 to 59, so it keeps SC:'s channel 1, stored as 0.
    EXPECT_EQ(settings.split_to[60], 0);
}

}  // namespace korval_test

#include <gtest/gtest.h>

#include <functional>

#include "fixture.h"

namespace korval_test {
using korval::state;

struct LineCase {
    const char* line;  // as read, with its line end
    int result;
    const char* message;
    std::function<bool()> effect;
};

void check_lines(Korval& fixture, const std::vector<LineCase>& cases, std::string& screen) {
    for (const auto& c : cases) {
        fixture.SetUp();
        const int line_before = state.file_line;
        EXPECT_EQ(korval::parse_line(c.line), c.result) << c.line;
        EXPECT_EQ(screen, c.message) << c.line;
        EXPECT_EQ(state.file_line, line_before + 1) << "every line counts: " << c.line;
        if (c.effect) {
            EXPECT_TRUE(c.effect()) << c.line;
        }
    }
}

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

TEST_F(Korval, ChannelBumpsAndTheirLimit) {
    check_lines(*this,
                {
                    {"CB:CHAN05->CHAN06\n", 0, "", [] { return state.cb_cnt == 0 && state.cb[0].ichan == 4 && state.cb[0].ochan == 5; }},
                    {"CB:CHAN1->CHAN2\n", -1, "\n++ Error, Invalid CB: First Channel Argument; CHAN1-", [] { return state.cb_cnt == -1; }},
                    {"CB:CHAN17->CHAN02\n", -1, "\n++ Error, Invalid CB: First Channel Argument; CHAN17", nullptr},
                    {"CB:CHAN01->CHAN2\n", -1, "\n++ Error, Invalid CB: Second Channel Argument; CHAN2\n", [] { return state.cb_cnt == -1; }},
                    {"CB:CHAN01\n", -1, "\n++ Error, Invalid CB: Second Channel Argument; ", nullptr},
                },
                screen);
    SetUp();
    for (int i = 0; i < 16; ++i) ASSERT_EQ(korval::parse_line("CB:CHAN01->CHAN02\n"), 0);
    EXPECT_EQ(korval::parse_line("CB:CHAN03->CHAN04\n"), -1);
    EXPECT_EQ(screen, "\n++ Error, More than 16 Channel Bumps defined");
    EXPECT_EQ(state.cb_cnt, 15);
}

TEST_F(Korval, NoteRemaps) {
    check_lines(*this,
                {
                    {"NR:CHAN10->35->36\n", 0, "", [] { return state.nr[9].xnew[35] == 36 && state.remap_flag == 1 && state.nr_cnt == 0; }},
                    {"NR:CHAN10 35 36\n", 0, "", [] { return state.nr[9].xnew[5] == 36 && state.nr[9].xnew[35] == 35; }},
                    {"NR:CHAN01->60->128\n", -1,
                     "\n++ Error: Value Greater than 127 supplied; 60->128\n++ Error, Invalid NR: Note # Arguments; 60  128",
                     [] { return state.remap_flag == 0 && state.nr_cnt == -1; }},
                    {"NR:CHAN01->60\n", -1,
                     "\n++ Error: Expected 2 numbers, got 1 (60)\n\n++ Error, Invalid NR: Note # Arguments; 60", nullptr},
                    {"NR:CHAN01->\n", -1, "\n++ Error, Invalid NR: Note # Arguments; CHAN01", nullptr},
                    {"NR:CHAN01->x 5\n", -1,
                     "\n++ Error: Expected 2 numbers, got 0 (x 5)\n\n++ Error, Invalid NR: Note # Arguments; x 5", nullptr},
                    {"NR:CHAN00->1->2\n", -1, "\n++ Error, Invalid NR: Channel Argument; CHAN00", nullptr},
                    {"NR:CHAN02->100->120", 0, "", [] { return state.nr[1].xnew[100] == 120; }},  // no line end
                },
                screen);
    SetUp();
    for (int i = 0; i < 127; ++i) ASSERT_EQ(korval::parse_line("NR:CHAN01->1->2\n"), 0);
    EXPECT_EQ(korval::parse_line("NR:CHAN01->3->4\n"), -1);
    EXPECT_EQ(screen, "\n++ Error, More than 127 Note Remaps defined");
    EXPECT_EQ(state.nr[0].xnew[3], 3);
}

TEST_F(Korval, ControllerRemaps) {
    check_lines(*this,
                {
                    {"CR:B0 07 7F->B0 07 64\n", 0, "", [] {
                         const auto& e = state.cr[0];
                         return state.cr_cnt == 0 && state.cremap_flag == 1 && e.data == 0 && e.d1 == 7 && e.d2 == 0x7F &&
                                e.ndata == 0xB0 && e.nd1 == 7 && e.nd2 == 0x64;
                     }},
                    {"CR:b3 40 7f fa 0 0\n", 0, "", [] { return state.cr[0].data == 3 && state.cr[0].ndata == 0xFA; }},
                    {"CR:90 3C 40->90 3C 7F\n", -1, "\n++ Error: CR: Must start off with a 'B'", [] { return state.cr_cnt == -1; }},
                    {"CR:B0 07 7F\n", -1, "/n++ Error: CR: Too Many/Too Few Arguments - Must have 6; B0 07 7F\n", nullptr},
                    {"CR:B0 07 7F->B0 80 00\n", -1, "\n++ Error: CR: value above 7F hex; B0 07 7F  B0 80 00\n",
                     [] { return state.cr_cnt == -1 && state.cremap_flag == 0; }},
                    {"CR:B0 07 7F->B0 07 FF\n", -1, "\n++ Error: CR: value above 7F hex; B0 07 7F  B0 07 FF\n", nullptr},
                },
                screen);
    SetUp();
    for (int i = 0; i < 10; ++i) ASSERT_EQ(korval::parse_line("CR:B0 07 7F->B0 07 64\n"), 0);
    EXPECT_EQ(korval::parse_line("CR:B0 07 7F->B0 07 64\n"), -1);
    EXPECT_EQ(screen, "\n++ Error: Too many CR: values defined, Ignoring all past the first 10");
    EXPECT_EQ(state.cr_cnt, 9);
}

TEST_F(Korval, SplitLines) {
    check_lines(*this,
                {
                    {"SC:CHAN01\n", 0, "", [] { return state.sp_chan == 0 && state.sp[77].xchan == 0 && state.split_flag == 0; }},
                    {"SP:CHAN02->0->59\n", 0, "", [] {
                         return state.sp[0].xchan == 1 && state.sp[59].xchan == 1 && state.sp_cnt == 0 && state.split_flag == 1;
                     }},
                    {"SP:CHAN03->72->60\n", 0, "", [] { return state.sp_cnt == 0 && state.sp[65].xchan == 1; }},
                    {"SP:CHAN02\n", -1, "\n++ Error: Expected 2 numbers, got -1 ()\n", [] { return state.sp_cnt == -1; }},
                    {"SP:CHAN02->5\n", -1, "\n++ Error: Expected 2 numbers, got 1 (5\n)\n", nullptr},
                    {"SC:CHAN99\n", -1, "\n++ Error, Invalid SC: Channel Argument; CHAN99", nullptr},
                    {"SP:XCHAN2->1->2\n", -1, "\n++ Error, Invalid SP: Channel Argument; XCHAN2", nullptr},
                },
                screen);
    SetUp();
    define({"SP:CHAN03->0->10", "SC:CHAN02"});  // SC: undoes the ranges before it
    EXPECT_EQ(state.sp[5].xchan, 1);
}

TEST_F(Korval, VelocityLines) {
    check_lines(*this,
                {
                    {"VR:6\n", 0, "", [] { return state.xrandom == 13; }},
                    {"VR:0\n", 0, "", [] { return state.xrandom == 1; }},
                    {"VR:40\n", -1, "\n++ Error: 'VR:' value > 63: 81", [] { return state.xrandom == -1; }},
                    {"VR:-3\n", -1, "\n++ Error: 'VR:' value < 1: -5", [] { return state.xrandom == -1; }},
                    {"VR:xx\n", -1, "\n++ Error: 'VR:' value bad: xx\n", nullptr},
                    {"VS:100\n", 0, "", [] { return state.velocity == 100; }},
                    {"VS:0\n", -1, "\n++ Error: 'VS:' value < 1: 0", [] { return state.velocity == -1; }},
                    {"VS:128\n", -1, "\n++ Error: 'VS:' value > 127: 128", [] { return state.velocity == -1; }},
                    {"VS:\n", -1, "\n++ Error: 'VS:' value bad: \n", nullptr},
                    {"VC:CHAN02\n", 0, "", [] { return state.vel_chan == 1; }},
                    {"VC:CHAN2\n", -1, "\n++ Error: 'VS:' value bad: CHAN2\n", [] { return state.vel_chan == -1; }},
                },
                screen);
    SetUp();
    define({"VR:5", "VR:xx"});  // unreadable: the span stays
    EXPECT_EQ(state.xrandom, 11);
    define({"VS:127"});  // 127 also switches random offsets off
    EXPECT_EQ(state.xrandom, -1);
    define({"VS:80", "VS:abc"});
    EXPECT_EQ(state.velocity, 80);
}

TEST_F(Korval, TransposeAndFilterLines) {
    check_lines(*this,
                {
                    {"TR:CHAN03->-12\n", 0, "", [] { return state.tr_chan == 2 && state.tr_val == -12 && state.trans_flag == 1; }},
                    {"TR:CHAN01->+24\n", 0, "", [] { return state.tr_val == 24; }},
                    {"TR:CHAN01->25\n", -1, "\n++ Error: 'TR:' value too high (< 24) : 25",
                     [] { return state.tr_chan == 0 && state.tr_val == 0 && state.trans_flag == 0; }},
                    {"TR:CHAN01->-25\n", -1, "\n++ Error: 'TR:' value too low (> -24) : -25", nullptr},
                    {"TR:CHAN01->up\n", -1, "\n++ Error: 'TR:' value bad: up\n", [] { return state.tr_val == 0; }},
                    {"TR:CHAN1->5\n", -1, "\n++ Error: 'TR:' value bad: CHAN1-", [] { return state.tr_chan == -1; }},
                    {"FL:CHAN04->AP\n", 0, "", [] { return state.filt_chan == 3 && state.filt_after == 1 && state.filt_pitch == 1; }},
                    {"FL:CHAN04->P\n", 0, "", [] { return state.filt_after == -1 && state.filt_pitch == 1; }},
                    {"FL:CHAN04->ap\n", 0, "", [] { return state.filt_chan == 3 && state.filt_after == -1 && state.filt_pitch == -1; }},
                    {"FL:CHAN4->A\n", -1, "\n++ Error: 'FL:' value bad: CHAN4-", [] { return state.filt_chan == -1; }},
                },
                screen);
    SetUp();
    define({"FL:CHAN04->A", "FL:CHAN05->P", "FL:bad"});
    EXPECT_EQ(state.filt_chan, -1);  // the last, invalid line leaves no filter channel
    EXPECT_EQ(state.filt_after, 1);
    EXPECT_EQ(state.filt_pitch, 1);
}

TEST_F(Korval, WorkedExampleIsAcceptedLineByLine) {
    const char* lines[] = {"* drums on 10, strings split\n", "CB:CHAN05->CHAN06\n", "NR:CHAN10->35->36\n", "SC:CHAN01\n",
                           "SP:CHAN02->0->59\n", "VS:100\n", "VR:6\n", "VC:CHAN02\n", "TR:CHAN03->-12\n",
                           "FL:CHAN04->AP\n", "CR:B0 07 7F->B0 07 64\n"};
    std::vector<int> results;
    for (const char* line : lines) results.push_back(korval::parse_line(line));
    EXPECT_EQ(results, (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(screen, "");
    EXPECT_EQ(state.file_line, 11);
    EXPECT_EQ(state.xrandom, 13);
    EXPECT_EQ(state.sp[30].xchan, 1);
    EXPECT_EQ(state.sp[60].xchan, 0);
}

}  // namespace korval_test

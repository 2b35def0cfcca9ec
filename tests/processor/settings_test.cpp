/*
 * Checks how option words and definition lines change the shared korval::settings, what its tables
 * hold before either is given, and the arithmetic of the random generator behind the velocity
 * offsets. The tests work on that one global, so where a test needs a fresh start halfway it calls
 * SetUp() by hand; gtest itself runs it once per test.
 */
#include <gtest/gtest.h>

#include "fixture.h"

namespace korval_test {
using korval::program;
using korval::settings;

// Order matters between a centre and a span: "-4s" ends with 127 and span 9, but "-s4" with 127
// and no span (-1).
TEST_F(Korval, OptionLettersFirstSpanAndFirstCentreWin) {
    struct Case {
        std::vector<std::string> words;
        int velocity, xrandom;
    } cases[] = {
        {{"-sl"}, -1, 9},   {{"-31"}, 115, -1},     {{"-4s"}, 127, 9},    {{"-s4"}, 127, -1},
        {{"-m", "-l"}, -1, 17}, {{"-2", "-1"}, 100, -1}, {{"-1l"}, 80, 33}, {{"-x", "-S", "-"}, -1, -1},
    };
    for (const auto& c : cases) {
        SetUp();
        for (const auto& w : c.words) EXPECT_EQ(korval::set_filter(w), 0);
        EXPECT_EQ(settings.velocity, c.velocity) << c.words[0];
        EXPECT_EQ(settings.random_span, c.xrandom) << c.words[0];
    }
}

TEST_F(Korval, OptionSwitchesAccumulateAndOthersAreIgnored) {
    EXPECT_EQ(korval::set_filter("tad"), -1);  // not an option word: nothing changes
    EXPECT_FALSE(settings.thru);
    korval::set_filter("-a");
    korval::set_filter("-cTdt");
    EXPECT_FALSE(settings.show_active);
    EXPECT_FALSE(settings.show_clock);
    EXPECT_TRUE(settings.trace);
    EXPECT_TRUE(settings.thru);
}

TEST_F(Korval, DefinitionValuesAgainstLaterAndEarlierLetters) {
    define({"VS:90"});
    options("-3");  // an earlier VS: line wins over a later letter
    EXPECT_EQ(settings.velocity, 90);
    SetUp();
    // Alone, "-3" gives 115, so the 90 below can come only from the definition.
    options("-3");
    define({"VS:90"});  // a later line always replaces
    EXPECT_EQ(settings.velocity, 90);
}

TEST_F(Korval, DefaultTablesChangeNothing) {
    for (int c = 0; c < 16; ++c)
        for (int n = 0; n < 128; ++n) ASSERT_EQ(settings.note_maps[c].to[n], n);
    for (const auto channel : settings.split_to) EXPECT_EQ(channel, 1);
    for (const auto& entry : settings.bumps) EXPECT_EQ(entry.from, -1);
    for (const auto& entry : settings.controller_remaps) EXPECT_EQ(entry.new_status, -1);
    EXPECT_FALSE(processor().with_status());
}

// The generator: s = s * 22695477 + 1; draw = (s >> 16) & 7FFF; random(n) = draw * n / 32767.
uint32_t seed_before_draw(uint32_t wanted_state) {
    uint32_t inverse = 22695477u;  // Newton's iteration for the inverse modulo 2^32
    // An odd number is its own inverse modulo 8, so the start has 3 correct low bits; each round
    // doubles them (6, 12, 24, 48), which covers 32 bits.
    for (int i = 0; i < 5; ++i) inverse *= 2u - 22695477u * inverse;
    return (wanted_state - 1u) * inverse;
}

TEST_F(Korval, RandomReachesNOnlyOnTheLargestDraw) {
    // The draw is 7FFF, so 32767 * 9 / 32767 = 9; one draw lower, 32766 * 9 / 32767 truncates to
    // 8.
    settings.seed = seed_before_draw(0x7FFF1234u);
    EXPECT_EQ(korval::random(9), 9);  // offset +5 in a span of 9
    settings.seed = seed_before_draw(0x7FFE0000u);
    EXPECT_EQ(korval::random(9), 8);
    settings.seed = seed_before_draw(0x00000000u);
    EXPECT_EQ(korval::random(9), 0);
}

TEST_F(Korval, RandomTableStaysWithinTheSpan) {
    settings.random_span = 9;
    korval::set_random();
    bool any_nonzero = false;
    for (const int16_t offset : settings.random_offsets) {
        EXPECT_GE(offset, -4);
        EXPECT_LE(offset, 5);
        any_nonzero = any_nonzero || offset != 0;
    }
    EXPECT_TRUE(any_nonzero);
    SetUp();
    korval::set_random();  // no span: the table stays all 0
    for (const int16_t offset : settings.random_offsets) EXPECT_EQ(offset, 0);
}

TEST_F(Korval, RandomSeedIsTheLow16BitsOfTheClock) {
    korval::randomize();
    EXPECT_LE(settings.seed, 0xFFFFu);
}

}  // namespace korval_test

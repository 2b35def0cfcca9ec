/*
 * Feeds hex streams through the processor and compares the exact bytes that come out. Plain stream
 * tests are tables run by check_streams, which starts each row afresh; the tests of random offsets
 * and of released notes drive the fixture themselves. Settings and definitions are global, so a
 * test that needs a clean start halfway calls SetUp again. Definitions, options and direct
 * settings must come after that call, because it wipes them.
 */
#include <gtest/gtest.h>

#include <functional>

#include "fixture.h"

namespace korval_test {
using korval::program;
using korval::settings;

struct StreamCase {
    const char* name;
    std::vector<std::string> definition;  // definition lines
    const char* options;                  // option word, or ""
    const char* in;
    const char* out;
};

// Without the SetUp for each row, the bumps, the running status and a half-read message of one row
// would carry over into the next. The row's name goes into the failure text because the rows share
// one EXPECT line.
void check_streams(Korval& fixture, const std::vector<StreamCase>& cases) {
    for (const auto& c : cases) {
        fixture.SetUp();
        fixture.define(c.definition);
        if (*c.options != '\0') fixture.options(c.options);
        EXPECT_EQ(fixture.feed(c.in), c.out) << c.name;
    }
}

TEST_F(Korval, MessagesPassWithTheirStatusBytes) {
    check_streams(*this, {
        {"note on", {}, "", "90 3c 40", "90 3c 40"},
        {"running status is expanded", {}, "", "90 3c 64 3e 64", "90 3c 64 90 3e 64"},
        {"every channel message type", {}, "",
         "80 3c 40 a1 3c 10 b2 07 7f c3 05 d4 20 e5 00 40",
         "80 3c 40 a1 3c 10 b2 07 7f c3 05 d4 20 e5 00 40"},
        {"program change under running status", {}, "", "c0 05 06", "c0 05 c0 06"},
        {"data before any status is dropped", {}, "", "3c 40 90 3c 40", "90 3c 40"},
        {"data after song position is dropped", {}, "", "f2 10 20 f3 05 f1 01", "f2 f3 f1"},
        {"unfinished message is dropped by the next status", {}, "", "90 3c b0 07 7f", "b0 07 7f"},
        {"start stop continue reset", {}, "", "fa fb fc ff", "fa fb fc ff"},
        {"undefined system bytes pass", {}, "", "f4 f5 f9 fd", "f4 f5 f9 fd"},
    });
}

// A real-time byte goes out at once, while the message around it waits until it is complete. So 90
// 3c f8 64 leaves as f8 90 3c 64, and the clock does not end running status either.
TEST_F(Korval, RealTimeBytesLeaveTheMessageAlone) {
    check_streams(*this, {
        {"clock inside a note", {}, "", "90 3c f8 64", "f8 90 3c 64"},
        {"clock keeps running status", {}, "", "90 3c 64 f8 3e 64", "90 3c 64 f8 90 3e 64"},
        {"active sense inside a controller", {}, "", "b0 fe 07 7f", "fe b0 07 7f"},
        {"filtered clock inside a note", {}, "-c", "90 3c f8 64", "90 3c 64"},
        {"filtered active sense", {}, "-a", "fe 90 3c 64 fe", "90 3c 64"},
        {"start inside a pitch bend", {}, "", "e0 00 fa 40", "fa e0 00 40"},
    });
}

// The clock and active sense filters do not reach inside a dump: with -c the f8 between f0 and f7
// still goes out. Channel messages after the dump are transformed again, which the bump from 90 to
// 91 shows.
TEST_F(Korval, SysExPassesThroughUnchanged) {
    check_streams(*this, {
        {"dump", {"CB:CHAN01->CHAN02"}, "-c", "f0 43 10 f8 7f f7 90 3c 40", "f0 43 10 f8 7f f7 91 3c 40"},
        {"stray end is not sent", {}, "", "f7 90 3c 40", "90 3c 40"},
        {"end is sent once", {}, "", "f0 01 f7 f7", "f0 01 f7"},
        {"real-time bytes inside are forwarded", {}, "-ac", "f0 01 f8 fe fa 02 f7", "f0 01 f8 fe fa 02 f7"},
        // A dump that loses its end (a pulled cable) stops at the next status byte,
        // which then starts a message as usual.
        {"unfinished dump ends at a status byte", {"CB:CHAN01->CHAN02"}, "", "f0 01 02 90 3c 40", "f0 01 02 91 3c 40"},
        {"a new dump ends an unfinished one", {}, "", "f0 01 f0 02 f7", "f0 01 f0 02 f7"},
    });
}

// Where input was lost ("!"), whole messages or none: nothing of the message in progress
// goes on, no running status is assumed, a SysEx is not continued and gets no F7 that
// the loss left behind it; the next status byte starts afresh.
TEST_F(Korval, AfterAnInputLossOnlyWholeMessagesPass) {
    // In the row with c0 05 ! c0 06 07, the status byte after the loss sets up running status
    // again, so the last 07 leaves as c0 07.
    check_streams(*this, {
        {"a SysEx is cut where the loss is", {}, "", "f0 01 02 ! 03 04 f7 90 3c 40", "f0 01 02 90 3c 40"},
        {"no running status after a loss", {}, "", "90 3c 40 ! 3e 40 90 40 40", "90 3c 40 90 40 40"},
        {"a note cut by a loss is dropped", {}, "", "90 3c ! 40 90 3e 40", "90 3e 40"},
        {"real-time bytes pass; the next dump is whole", {}, "", "f0 01 ! 02 f8 03 f7 f0 11 f7", "f0 01 f8 f0 11 f7"},
        {"an F7 after a loss is sent for no SysEx", {}, "", "! f7 90 3c 40", "90 3c 40"},
        {"two losses in one dump", {}, "", "f0 01 ! 02 ! 03 f7 c0 05", "f0 01 c0 05"},
        {"a loss between messages loses nothing more", {}, "", "c0 05 ! c0 06 07", "c0 05 c0 06 c0 07"},
        {"with a transform, the same", {"CB:CHAN01->CHAN02"}, "", "90 3c 40 ! 3e 40 90 40 40", "91 3c 40 91 40 40"},
    });
}

// A filtered message still counts for running status: after e0 00 40 the pair 00 41 is a second
// pitch bend and is dropped as well, not sent on without a status. The filter letters must be
// capitals; ap filters nothing.
TEST_F(Korval, Filters) {
    check_streams(*this, {
        {"aftertouch of the filter channel", {"FL:CHAN01->A"}, "", "a0 3c 10 d0 20 a1 3c 10 d1 20",
         "a1 3c 10 d1 20"},
        {"pitch bend of the filter channel", {"FL:CHAN02->P"}, "", "e1 00 40 e0 00 40 a1 3c 10", "e0 00 40 a1 3c 10"},
        {"filtered under running status", {"FL:CHAN01->AP"}, "", "e0 00 40 00 41 90 3c 40", "90 3c 40"},
        {"letters missing: nothing filtered", {"FL:CHAN01->ap"}, "", "e0 00 40", "e0 00 40"},
    });
}

// The low half of a status byte is the channel less one, so CHAN01->CHAN03 turns c0 into c2. The
// bump is looked up once, by the received channel: c0 becomes c1 and is not moved on to c2 by the
// second definition.
TEST_F(Korval, ChannelBumps) {
    check_streams(*this, {
        {"last entry wins", {"CB:CHAN01->CHAN02", "CB:CHAN01->CHAN03"}, "", "c0 05", "c2 05"},
        {"bumps do not chain", {"CB:CHAN01->CHAN02", "CB:CHAN02->CHAN03"}, "", "c0 05 c1 05", "c1 05 c2 05"},
        {"every channel message", {"CB:CHAN05->CHAN06"}, "", "84 3c 40 a4 3c 10 b4 07 7f d4 20 e4 00 40",
         "85 3c 40 a5 3c 10 b5 07 7f d5 20 e5 00 40"},
    });
}

// Split and transposition work on the channel and note left by the bump and the remap. A
// transposed note outside 0 to 127 comes back by whole octaves: 127 + 13 is 140, less 24 is 116,
// hex 74. Note-offs take the same road as their note-ons, or the note would hang: note 48 less 5
// is 43, hex 2b, in both.
TEST_F(Korval, NoteTransforms) {
    check_streams(*this, {
        {"remap on the bumped channel with the received note", {"CB:CHAN01->CHAN02", "NR:CHAN02->60->72"}, "",
         "90 3c 40", "91 48 40"},
        {"remap on channel 10", {"NR:CHAN10->35->36"}, "", "99 23 40 99 24 40", "99 24 40 99 24 40"},
        {"split sees the bumped channel", {"SC:CHAN01", "SP:CHAN03->0->59", "CB:CHAN01->CHAN02"}, "", "90 30 40",
         "91 30 40"},
        {"split by range", {"SC:CHAN01", "SP:CHAN02->0->59"}, "", "90 3b 40 90 3c 40", "91 3b 40 90 3c 40"},
        {"default split channel 2 goes back to 2", {"SP:CHAN05->100->101"}, "", "91 30 40 91 64 40",
         "91 30 40 94 64 40"},
        {"split onto the transposition channel", {"SC:CHAN01", "SP:CHAN03->0->59", "TR:CHAN03->+12"}, "",
         "90 30 40 90 50 40", "92 3c 40 90 50 40"},
        {"transpose +24 folds back", {"TR:CHAN01->+24"}, "", "90 78 40 90 64 40", "90 78 40 90 7c 40"},
        {"transpose -24 folds back", {"TR:CHAN01->-24"}, "", "90 05 40", "90 05 40"},
        {"transpose +13 from 127", {"TR:CHAN01->+13"}, "", "90 7f 40", "90 74 40"},
        {"note-off reaches the note of its note-on", {"SC:CHAN01", "SP:CHAN04->0->63", "TR:CHAN04->-5"}, "",
         "90 30 64 90 30 00 80 30 40", "93 2b 64 93 2b 00 83 2b 40"},
    });
}

// An entry matches on status, controller number and value together, so b0 40 00 passes an entry
// for 7F untouched. When the target is a system byte, that one byte is sent without data. The
// clock filter drops the received f8 but not the f8 an entry produces.
TEST_F(Korval, ControllerRemap) {
    check_streams(*this, {
        {"value 127 rewritten, 0 not", {"CR:B0 40 7F->B0 40 50"}, "", "b0 40 7f b0 40 00", "b0 40 50 b0 40 00"},
        {"first matching entry wins", {"CR:B0 40 7F->B0 41 01", "CR:B0 40 7F->B0 42 02"}, "", "b0 40 7f",
         "b0 41 01"},
        {"onto another channel", {"CR:B0 07 7F->B5 07 64"}, "", "b0 07 7f", "b5 07 64"},
        {"status 95 stays a controller on channel 6", {"CR:B0 07 7F->95 07 64"}, "", "b0 07 7f", "b5 07 64"},
        {"into a single system byte", {"CR:B0 40 7F->FA 00 00"}, "", "b0 40 7f b0 40 00", "fa b0 40 00"},
        {"into clock even when clock is filtered", {"CR:B0 40 7F->F8 00 00"}, "-c", "f8 b0 40 7f", "f8"},
        {"matches after the bump", {"CB:CHAN01->CHAN03", "CR:B2 07 7F->B2 07 00"}, "", "b0 07 7f", "b2 07 00"},
    });
}

// The options -1 to -4 centre at 80, 100, 115 and 127, so -2 gives hex 64. Velocity 0 must stay 0,
// because a note-on with velocity 0 ends a note and would start one if it were centred.
TEST_F(Korval, VelocityCentring) {
    check_streams(*this, {
        {"centred", {}, "-2", "90 3c 10 80 3c 40", "90 3c 64 80 3c 64"},
        {"velocity 0 stays 0", {}, "-2", "90 3c 00 80 3c 00", "90 3c 00 80 3c 00"},
        {"only on the outgoing channel", {"VC:CHAN02", "CB:CHAN01->CHAN02"}, "-1", "90 3c 10 92 3c 10",
         "91 3c 50 92 3c 10"},
        {"127", {}, "-4", "90 3c 10", "90 3c 7f"},
    });
}

TEST_F(Korval, RandomOffsetsAndTheirIndex) {
    define({"VS:115"});
    settings.random_span = 33;
    // Around 115, +16 passes 127 and the centre goes out, -16 gives 99, hex 63, and -4 gives 111,
    // hex 6f. The third note uses entry 2 under running status without moving on, so the fourth
    // uses entry 2 again and leaves the index at 3.
    for (int i = 0; i < 32; ++i) settings.random_offsets[i] = static_cast<int16_t>(i == 0 ? 16 : i == 1 ? -16 : i == 2 ? -4 : 0);
    // +16 on 115 gives 131: the centre itself is sent. Running status does not advance the index.
    EXPECT_EQ(feed("90 3c 10 90 3c 10 3e 10 90 3c 10"), "90 3c 73 90 3c 63 90 3e 6f 90 3c 6f");
    EXPECT_EQ(processor().random_index(), 3);
    SetUp();
    define({"VS:80"});
    settings.random_span = 33;
    settings.random_offsets[0] = -16;
    // 80 less 16 is 64, hex 40. SetUp has made a new processor, so the index is back at entry 0.
    EXPECT_EQ(feed("90 3c 10"), "90 3c 40");
    SetUp();
    define({"VS:10"});
    settings.random_span = 33;
    settings.random_offsets[0] = -16;
    EXPECT_EQ(feed("90 3c 10"), "90 3c 01");  // never below 1
    SetUp();
    settings.velocity = 64;
    settings.random_span = 9;
    // The setting counts channels from 0: 3 is status 93, the channel a user writes as CHAN04.
    // There 64 + 4 gives 68, hex 44.
    settings.velocity_channel = 3;
    settings.random_offsets[0] = 4;
    EXPECT_EQ(feed("90 3c 10 93 3c 10"), "90 3c 10 93 3c 44");
    EXPECT_EQ(processor().random_index(), 1);  // the note on another channel did not advance it
    SetUp();
    settings.velocity = 64;
    settings.random_span = 9;
    feed("90 3c 00");  // a note-on with velocity 0 and its own status still advances
    EXPECT_EQ(processor().random_index(), 1);
    // The index is at 1 here; 30 more note-ons with their own status bring it to 31, the last of
    // the 32 entries.
    for (int i = 1; i < 31; ++i) feed("90 3c 10");
    EXPECT_EQ(processor().random_index(), 31);
    feed("90 3c 10");
    EXPECT_EQ(processor().random_index(), 0);  // wraps after 32
}

// At the end of a run every note sent on and not yet ended gets one note-off, on the
// channel and note it left with; a note ended, or a message that is no note, gets none.
TEST_F(Korval, NotesLeftSoundingAreReleasedOnce) {
    // Sounding notes are counted by outgoing channel and note. Two keys that a bump puts onto one
    // note need two note-offs, and whatever count is left is released with a single one. A
    // note-off without its note-on must not upset the count. Released notes carry velocity 64, hex
    // 40, whatever the centre is.
    struct Case {
        const char* name;
        std::vector<std::string> definition;
        const char* options;
        const char* in;
        const char* released;
    } cases[] = {
        {"a held note", {}, "", "90 3c 40", "80 3c 40"},
        {"ended by a note-off", {}, "", "90 3c 40 80 3c 40", ""},
        {"ended by a note-on with velocity 0, under running status", {}, "", "90 3c 40 3c 00", ""},
        {"a note-off without its note-on", {}, "", "80 3c 40 90 3c 00", ""},
        {"struck twice, ended once", {}, "", "90 3c 40 90 3c 50 80 3c 40", "80 3c 40"},
        {"struck twice, never ended: one note-off", {}, "", "90 3c 40 90 3c 50", "80 3c 40"},
        {"ascending by channel, then note", {}, "", "95 40 40 90 3e 40 90 3c 40", "80 3c 40 80 3e 40 85 40 40"},
        {"through a bump, a split and a transposition",
         {"CB:CHAN03->CHAN05", "SC:CHAN01", "SP:CHAN02->0->59", "SP:CHAN04->60->127", "TR:CHAN04->+12"}, "",
         "90 30 40 90 3c 40 92 40 40 90 32 40 80 32 40", "81 30 40 83 48 40 84 40 40"},
        {"two keys onto one note: ended when both are", {"CB:CHAN02->CHAN01"}, "", "90 3c 40 91 3c 40 80 3c 40",
         "80 3c 40"},
        {"two keys onto one note, both ended", {"CB:CHAN02->CHAN01"}, "", "90 3c 40 91 3c 40 80 3c 40 81 3c 00", ""},
        {"centring leaves the note-on a note-on", {}, "-3", "90 3c 01", "80 3c 40"},
        {"a note abandoned by a status byte never left", {}, "", "90 3c b0 07 7f", ""},
        {"other three-byte messages are no notes", {"CR:B0 40 7F->B3 40 7F"}, "", "a0 3c 10 b0 40 7f e0 00 40", ""},
    };
    for (const auto& c : cases) {
        SetUp();
        define(c.definition);
        if (*c.options != '\0') options(c.options);
        feed(c.in);
        EXPECT_EQ(release(), c.released) << c.name;
        // The second call shows that the first one also cleared the record of sounding notes.
        EXPECT_EQ(release(), "") << c.name << ": released once";
    }
}

TEST_F(Korval, NothingIsReleasedWhereItCannotArrive) {
    feed("90 3c 40");
    EXPECT_EQ(release(VAPI_DISCONNECTED), "") << "the MIDI service is gone";
    SetUp();
    feed("90 3c 40");
    EXPECT_EQ(release(VAPI_END_OF_INPUT), "80 3c 40");
    SetUp();
    feed("90 3c 40");
    EXPECT_EQ(release(VAPI_IO_ERROR), "80 3c 40") << "the input failed, the output did not";
    SetUp();
    feed("90 3c 40");
    output_answers(VAPI_IO_ERROR);  // the output refused the last byte
    feed("f8");
    // The output takes bytes again, yet nothing is released: what counts is that the last byte
    // sent was refused. The screen is cleared next, so that the check sees only what release
    // itself prints.
    output_answers(0);
    screen.clear();
    EXPECT_EQ(release(), "");
    EXPECT_EQ(screen, "");
}

TEST_F(Korval, ReleasedNotesAreTraced) {
    define({"CB:CHAN01->CHAN10"});
    options("-d");
    feed("90 24 40");
    // Clearing after feed leaves only the trace of the released note. The bump to channel 10 gives
    // status 89, and hex 24 is note 36.
    screen.clear();
    EXPECT_EQ(release(), "89 24 40");
    EXPECT_EQ(screen, "\n<<- NOTE OFF : Channel 10, Note # :  36, Velocity :  64");
}

TEST_F(Korval, OverviewRoadOfOneNote) {
    // Each definition is keyed to the channel the step before it leaves. Channel 1 is bumped to 2,
    // note 60 becomes 61 there, the split on 2 moves it to channel 3, where +1 makes it 62, hex
    // 3e. The velocity becomes 100, hex 64.
    define({"CB:CHAN01->CHAN02", "NR:CHAN02->60->61", "SC:CHAN02", "SP:CHAN03->0->127", "TR:CHAN03->+1", "VS:100"});
    EXPECT_EQ(feed("90 3c 40"), "92 3e 64");
}

}  // namespace korval_test

// Whole messages or none on the way out (sysex_cut.h), the processor's deferred events
// (deferred_events.h) and the JACK cycle watch (cycle_watch.h): pure pieces, as tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midi_driver/backends/jack/cycle_watch.h"
#include "midi_driver/deferred_events.h"
#include "midi_driver/sysex_cut.h"
#include "support/temp_dir.h"

using testing_support::hex_bytes;
using testing_support::to_hex;
using vapi::CutReason;
using vapi::SysexCut;
using vapi::SysexGate;

namespace {

struct Outcome {
    std::string out;      // what went out: "[f0 01][02 f7]"
    std::string reports;  // "cut 6/2 "
};

void note_cut(void* reports, const SysexCut& cut) {
    *static_cast<std::string*>(reports) += "cut " + std::to_string(cut.size) + "/" + std::to_string(cut.sent) + " ";
}

// Each event in turn: "x" before its hex makes the sender fail it, "late" cuts what is
// in progress, "end" finishes the stream.
Outcome run_gate(const std::vector<std::string>& script) {
    Outcome outcome;
    SysexGate gate(note_cut, &outcome.reports);
    for (const std::string& step : script) {
        if (step == "late") {
            gate.cut_in_progress(CutReason::late_cycle);
            continue;
        }
        if (step == "end") {
            gate.finish();
            continue;
        }
        const bool fails = step[0] == 'x';
        const std::string bytes = hex_bytes(fails ? step.substr(1) : step);
        const std::span<const uint8_t> event(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        if (!gate.admit(event)) continue;
        if (fails) {
            gate.failed(event, CutReason::no_room);
        } else {
            gate.sent(event);
            outcome.out += "[" + to_hex(bytes) + "]";
        }
    }
    return outcome;
}

TEST(SysexGate, ASysexThatCannotGoOutWholeIsCutWhereTheHoleIs) {
    struct Case {
        const char* name;
        std::vector<std::string> script;
        std::string out;
        std::string reports;
    } cases[] = {
        {"whole", {"f0 01 02", "03 04", "05 f7"}, "[f0 01 02][03 04][05 f7]", ""},
        {"a middle piece lost: nothing after it, no F7", {"f0 01 02", "x03 04", "05 06", "07 f7"}, "[f0 01 02]", "cut 9/3 "},
        {"the first piece lost", {"xf0 01", "02 03", "04 f7", "90 3c 40"}, "[90 3c 40]", "cut 6/0 "},
        {"the last piece lost", {"f0 01", "x02 f7", "90 3c 40"}, "[f0 01][90 3c 40]", "cut 4/2 "},
        {"real-time bytes go on around a cut SysEx",
         {"f0 01", "x02", "f8", "03 f7", "fe"},
         "[f0 01][f8][fe]",
         "cut 5/2 "},
        {"a status byte ends a cut SysEx; what follows goes out",
         {"f0 01", "x02 03", "04", "90 3c 40", "05"},
         "[f0 01][90 3c 40][05]",
         "cut 5/2 "},
        {"the next SysEx starts afresh", {"f0 01", "x02", "03 f7", "f0 11 f7"}, "[f0 01][f0 11 f7]", "cut 5/2 "},
        {"short messages are never held back", {"x90 3c 40", "80 3c 40", "xb0 07 7f", "c0 05"}, "[80 3c 40][c0 05]", ""},
        {"a late cycle cuts what is in progress", {"f0 01", "02", "late", "03", "04 f7"}, "[f0 01][02]", "cut 6/3 "},
        {"a late cycle between messages cuts nothing", {"f0 01 f7", "late", "f0 02 f7"}, "[f0 01 f7][f0 02 f7]", ""},
        {"a cut that never ends is reported when the stream ends", {"f0 01", "x02", "03", "end"}, "[f0 01]", "cut 4/2 "},
        {"a piece lost after several reports one cut", {"f0 01", "x02", "x03", "04 f7"}, "[f0 01]", "cut 6/2 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = run_gate(c.script);
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.reports, c.reports);
    }
}

// What the processor could not reach waits in order, whole events or none, and comes
// back in pieces of at most kChunk bytes with the loss that lies before an event.
TEST(DeferredEvents, KeepsEventsInOrderAndGivesThemBackInPieces) {
    vapi::DeferredEvents deferred(4096);
    const std::string big(2500, '\x11');
    const auto bytes = [](const std::string& text) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    };
    EXPECT_TRUE(deferred.empty());
    EXPECT_TRUE(deferred.put(0, false, 0, bytes(hex_bytes("90 3c 40"))));
    EXPECT_TRUE(deferred.put(1, true, 7, bytes(big)));
    EXPECT_FALSE(deferred.put(0, false, 0, bytes(big))) << "no room: not kept at all";
    EXPECT_TRUE(deferred.put(0, false, 0, bytes(hex_bytes("80 3c 40"))));

    std::string got;
    vapi::DeferredEvents::Entry entry;
    while (deferred.current(entry)) {
        const auto piece = deferred.take(vapi::DeferredEvents::kChunk);
        got += std::to_string(entry.port) + (entry.loss_before ? "!" + std::to_string(entry.lost_bytes) : "") + ":" +
               std::to_string(piece.size()) + " ";
    }
    EXPECT_EQ(got, "0:3 1!7:1024 1:1024 1:452 0:3 ");
    EXPECT_TRUE(deferred.empty());

    EXPECT_TRUE(deferred.put(0, false, 0, bytes(big)));
    ASSERT_TRUE(deferred.current(entry));
    deferred.take(1000);
    EXPECT_EQ(deferred.drop_all(), 1500u);
    EXPECT_TRUE(deferred.empty());
}

// A cycle JACK did not run us for is a loss; a jump of the frame counter that JACK makes
// after an xrun of its own server thread (a graph change holds it) is none; a cycle in
// which the server moved on before our callback ended is a loss.
TEST(CycleWatch, TellsLossesFromTheCyclesOwnFrameTimes) {
    using vapi::jack::CycleTimes;
    using vapi::jack::CycleWatch;
    using Input = vapi::jack::Input;
    constexpr Input whole = Input::whole;
    constexpr Input lost = Input::lost_before;
    constexpr Input suspect = Input::suspect;
    struct Cycle {
        CycleTimes times;  // frame, frames, the server's last xrun delay
        uint32_t frame_at_end;
        Input input;  // what begin() said of the cycle's input
        bool late;    // end() said the cycle ran late
    };
    struct Case {
        const char* name;
        std::vector<Cycle> cycles;
    } cases[] = {
        {"cycles one after another", {{{0, 256, 0}, 0, whole, false}, {{256, 256, 0}, 256, whole, false}}},
        {"a cycle we were not run for",
         {{{0, 256, 0}, 0, whole, false}, {{512, 256, 0}, 512, suspect, false}, {{768, 256, 0}, 768, whole, false}}},
        {"the same cycle twice: the first was run after its time",
         {{{0, 256, 0}, 0, whole, false}, {{512, 256, 0}, 512, suspect, false}, {{512, 256, 0}, 512, suspect, false}}},
        {"the server's own xrun re-set the frame counter: no cycle missed",
         {{{0, 256, 0}, 0, whole, false}, {{1024, 256, 312.5F}, 1024, whole, false}, {{1280, 256, 312.5F}, 1280, whole, false}}},
        {"the server moved on before the callback ended: the next cycle tells the loss",
         {{{0, 256, 0}, 256, whole, true}, {{256, 256, 0}, 256, lost, false}, {{512, 256, 0}, 512, whole, false}}},
        {"the first cycle has nothing to compare with", {{{4096, 256, 3.0F}, 4096, whole, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CycleWatch watch;
        int index = 0;
        for (const Cycle& cycle : c.cycles) {
            SCOPED_TRACE(index++);
            EXPECT_EQ(watch.begin(cycle.times), cycle.input);
            EXPECT_EQ(watch.end(cycle.frame_at_end), cycle.late);
        }
    }
}

}  // namespace

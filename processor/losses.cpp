// Where received bytes were lost: whole messages or none. korval forgets the message in
// progress, assumes no running status, does not continue a SysEx (and sends no F7 that
// did not arrive: the next status byte ends it for every receiver), and drops what
// comes up to the next status byte, counting it on standard error.
#include <cstdio>

#include "korval.h"
#include "midi_driver/in_cycle.h"
#include "platform/screen.h"
#include "texts.h"

namespace korval {

namespace {

// Said one by one at most; the rest are summed at the end, so that a sustained overload
// does not print a line for each.
constexpr uint64_t kCutsSaid = 3;

}  // namespace

void say_cut(const InputCut& cut) {
    if (program.cuts_said >= kCutsSaid) {
        ++program.cuts_more;
        program.cuts_more_bytes += cut.dropped;
        return;
    }
    ++program.cuts_said;
    // After the screen's own lines so far, also where both streams share a terminal.
    platform::screen_flush();
    if (cut.in_sysex && cut.dropped == 0)
        std::fprintf(stderr, texts::kSysexCutShort, static_cast<unsigned long long>(cut.passed));
    else if (cut.in_sysex)
        std::fprintf(stderr, texts::kSysexCut, static_cast<unsigned long long>(cut.passed) + static_cast<unsigned long long>(cut.dropped),
                     static_cast<unsigned long long>(cut.passed));
    else
        std::fprintf(stderr, texts::kBytesDropped, static_cast<unsigned long long>(cut.dropped));
}

// The cut is complete: said now on the program's thread, else posted for it.
void Processor::end_resync() {
    resyncing = false;
    const InputCut done = cut;
    cut = {};
    if (!done.in_sysex && done.dropped == 0) return;
    if (in_cycle) cuts.post(done);
    else say_cut(done);
}

void Processor::input_lost() {
    if (!resyncing) cut = {};
    if (in_sysex && !cut.in_sysex) {
        cut.in_sysex = true;
        cut.passed = sysex_passed;
    }
    in_sysex = false;
    resyncing = true;
    clear_message();
    byte_cnt = 0;
    old_d1 = -1;
    old_d2 = -1;
}

void Processor::resync_byte(int16_t data) {
    if (data >= 0xF8) return;  // real-time bytes belong to no message: they go on
    if (data < 0x80) {
        ++cut.dropped;
        return;
    }
    // The F7 of the SysEx that was cut is its own, and is not sent.
    if (data == 0xF7 && cut.in_sysex) ++cut.dropped;
    end_resync();
}

void Processor::end_input_cut() {
    if (resyncing) end_resync();
}

void say_cuts(bool at_end) {
    const uint64_t lost = vapi::drain(processor.cuts, say_cut);
    program.cuts_more += lost;
    if (!at_end) return;
    processor.end_input_cut();
    vapi::drain(processor.cuts, say_cut);
    if (program.cuts_more > 0) {
        platform::screen_flush();
        std::fprintf(stderr, texts::kMoreCuts, static_cast<unsigned long long>(program.cuts_more),
                     static_cast<unsigned long long>(program.cuts_more_bytes));
    }
    program.cuts_said = program.cuts_more = program.cuts_more_bytes = 0;
}

}  // namespace korval

// Where received bytes were lost: whole messages or none. korval forgets the message in
// progress, assumes no running status, does not continue a SysEx (and sends no F7 that
// did not arrive: the next status byte ends it for every receiver), and drops what
// comes up to the next status byte, counting it on standard error.
#include <cstdio>

#include "korval.h"
#include "platform/screen.h"
#include "texts.h"

namespace korval {

namespace {

constexpr platform::CutTexts kCutTexts{texts::kSysexCut, texts::kSysexCutShort, texts::kBytesDropped, texts::kMoreCuts};

}  // namespace

void say_cut(const InputCut& cut) { program.cut_report.say(cut, kCutTexts); }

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
    next_data_byte = 0;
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
    program.cut_report.say_posted(processor.cuts, kCutTexts);
    if (!at_end) return;
    processor.end_input_cut();
    program.cut_report.say_posted(processor.cuts, kCutTexts);
    program.cut_report.say_rest(kCutTexts);
}

}  // namespace korval

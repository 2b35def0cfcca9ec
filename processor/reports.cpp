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
    InputCut done;
    if (!resync.take(done)) return;
    if (in_cycle) cuts.post(done);
    else say_cut(done);
}

void Processor::input_lost() {
    resync.lost(in_sysex, sysex_passed);
    in_sysex = false;
    clear_message();
    next_data_byte = 0;
    old_d1 = -1;
    old_d2 = -1;
}

void Processor::resync_byte(int16_t data) {
    // A data byte is dropped by the message state the loss cleared; an F7 is never sent.
    if (resync.ends(static_cast<uint8_t>(data))) end_resync();
}

void Processor::end_input_cut() {
    if (resync.active()) end_resync();
}

void say_cuts(bool at_end) {
    program.cut_report.say_posted(processor.cuts, kCutTexts);
    if (!at_end) return;
    processor.end_input_cut();
    program.cut_report.say_posted(processor.cuts, kCutTexts);
    program.cut_report.say_rest(kCutTexts);
}

}  // namespace korval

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

// Said one by one at most; the rest are summed at the end, so that a sustained overload
// does not print a line for each.
constexpr uint64_t kCutsSaid = 3;

void say_cut(const InputCut& cut) {
    if (state.cuts_said >= kCutsSaid) {
        ++state.cuts_more;
        state.cuts_more_bytes += cut.dropped;
        return;
    }
    ++state.cuts_said;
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
void end_resync() {
    state.resyncing = false;
    const InputCut cut = state.cut;
    state.cut = {};
    if (!cut.in_sysex && cut.dropped == 0) return;
    if (state.in_cycle) state.cuts.post(cut);
    else say_cut(cut);
}

}  // namespace

void input_lost() {
    if (!state.resyncing) state.cut = {};
    if (state.sysex_flag == 1 && !state.cut.in_sysex) {
        state.cut.in_sysex = true;
        state.cut.passed = state.sysex_passed;
    }
    state.sysex_flag = 0;
    state.resyncing = true;
    state.note_flag = state.poly_flag = state.cont_flag = 0;
    state.prog_flag = state.after_flag = state.pitch_flag = 0;
    state.byte_cnt = 0;
    state.old_d1 = -1;
    state.old_d2 = -1;
}

void resync_byte(int16_t data) {
    if (data >= 0xF8) return;  // real-time bytes belong to no message: they go on
    if (data < 0x80) {
        ++state.cut.dropped;
        return;
    }
    // The F7 of the SysEx that was cut is its own, and is not sent.
    if (data == 0xF7 && state.cut.in_sysex) ++state.cut.dropped;
    end_resync();
}

void say_cuts(bool at_end) {
    InputCut cut;
    while (state.cuts.take(cut)) say_cut(cut);
    if (const uint64_t lost = state.cuts.take_lost(); lost > 0) state.cuts_more += lost;
    if (!at_end) return;
    if (state.resyncing) end_resync();
    while (state.cuts.take(cut)) say_cut(cut);
    if (state.cuts_more > 0) {
        platform::screen_flush();
        std::fprintf(stderr, texts::kMoreCuts, static_cast<unsigned long long>(state.cuts_more),
                     static_cast<unsigned long long>(state.cuts_more_bytes));
    }
    state.cuts_said = state.cuts_more = state.cuts_more_bytes = 0;
}

}  // namespace korval

// The thru's whole messages or none: where received bytes were lost it forgets the
// message in progress, does not continue a SysEx (nor sends an F7 that did not arrive:
// the next status byte ends it for every receiver), and drops what comes up to the next
// status byte, which can belong to no whole message. What it drops is said on standard
// error by the program's thread.
#include <cstdio>

#include "pellix.h"
#include "platform/screen.h"
#include "texts.h"

namespace pellix {

namespace {

constexpr uint64_t kCutsSaid = 3;  // one line each; the rest summed at the end

void say_cut(const ThruCut& cut) {
    if (state.cuts_said >= kCutsSaid) {
        ++state.cuts_more;
        state.cuts_more_bytes += cut.dropped;
        return;
    }
    ++state.cuts_said;
    platform::screen_flush();  // after the screen's own lines so far
    if (cut.in_sysex && cut.dropped == 0)
        std::fprintf(stderr, texts::kSysexCutShort, static_cast<unsigned long long>(cut.passed));
    else if (cut.in_sysex)
        std::fprintf(stderr, texts::kSysexCut, static_cast<unsigned long long>(cut.passed) + static_cast<unsigned long long>(cut.dropped),
                     static_cast<unsigned long long>(cut.passed));
    else
        std::fprintf(stderr, texts::kBytesDropped, static_cast<unsigned long long>(cut.dropped));
}

void end_resync() {
    Thru& thru = state.thru;
    thru.resyncing = false;
    if (thru.cut_sysex || thru.dropped > 0) state.thru_cuts.post({thru.cut_sysex, thru.cut_passed, thru.dropped});
    thru.cut_sysex = false;
    thru.cut_passed = 0;
    thru.dropped = 0;
}

}  // namespace

void thru_lost() {
    Thru& thru = state.thru;
    if (thru.in_sysex && !thru.cut_sysex) {
        thru.cut_sysex = true;
        thru.cut_passed = thru.sysex_passed;
    }
    thru.in_sysex = false;
    thru.resyncing = true;
}

bool thru_passes(uint8_t byte) {
    Thru& thru = state.thru;
    if (byte >= 0xF8) return true;  // real-time bytes belong to no message
    if (thru.resyncing) {
        if (byte < 0x80) {
            ++thru.dropped;
            return false;
        }
        const bool own_end = byte == 0xF7;  // the cut SysEx's F7, or one of no SysEx
        if (own_end && thru.cut_sysex) ++thru.dropped;
        end_resync();
        if (own_end) return false;
    }
    if (byte == 0xF0) {
        thru.in_sysex = true;
        thru.sysex_passed = 1;
    } else if (thru.in_sysex && (byte < 0x80 || byte == 0xF7)) {
        ++thru.sysex_passed;
        if (byte == 0xF7) thru.in_sysex = false;
    } else if (byte >= 0x80) {
        thru.in_sysex = false;
    }
    return true;
}

void say_thru_cuts(bool at_end) {
    ThruCut cut;
    while (state.thru_cuts.take(cut)) say_cut(cut);
    if (const uint64_t lost = state.thru_cuts.take_lost(); lost > 0) state.cuts_more += lost;
    if (!at_end) return;
    if (state.thru.resyncing) end_resync();
    while (state.thru_cuts.take(cut)) say_cut(cut);
    if (state.cuts_more > 0) {
        platform::screen_flush();
        std::fprintf(stderr, texts::kMoreCuts, static_cast<unsigned long long>(state.cuts_more),
                     static_cast<unsigned long long>(state.cuts_more_bytes));
    }
    state.cuts_said = state.cuts_more = state.cuts_more_bytes = 0;
}

}  // namespace pellix

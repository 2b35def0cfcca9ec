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

constexpr platform::CutTexts kCutTexts{texts::kSysexCut, texts::kSysexCutShort, texts::kBytesDropped, texts::kMoreCuts};

}  // namespace

void Thru::end_resync() {
    if (platform::InputCut done; resync.take(done)) cuts.post(done);
}

void Thru::end_cut() {
    if (resync.active()) end_resync();
}

void Thru::lost() {
    resync.lost(in_sysex, sysex_passed);
    in_sysex = false;
}

bool Thru::passes(uint8_t byte) {
    if (byte >= 0xF8) return true;  // real-time bytes belong to no message
    if (resync.active()) {
        if (!resync.ends(byte)) return false;  // a data byte, dropped
        end_resync();
        if (byte == 0xF7) return false;  // the cut SysEx's F7, or one of no SysEx
    }
    if (byte == 0xF0) {
        in_sysex = true;
        sysex_passed = 1;
    } else if (in_sysex && (byte < 0x80 || byte == 0xF7)) {
        ++sysex_passed;
        if (byte == 0xF7) in_sysex = false;
    } else if (byte >= 0x80) {
        in_sysex = false;
    }
    return true;
}

void Thru::pass_on(const uint8_t* bytes, int32_t count) {
    if (bytes == nullptr) {
        lost();  // count is the status: VAPI_OVERRUN or VAPI_PEER_GONE
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (!passes(bytes[i])) continue;
        // An output whose peer went away is no failure: the driver says so and waits for it.
        if (const int16_t vret = v1_putw(settings.out_port, bytes[i]); vret != 0 && vret != VAPI_PEER_GONE)
            errors.post(vret);
    }
}

void say_thru_cuts(bool at_end) {
    program.cut_report.say_posted(thru.cuts, kCutTexts);
    if (!at_end) return;
    thru.end_cut();
    program.cut_report.say_posted(thru.cuts, kCutTexts);
    program.cut_report.say_rest(kCutTexts);
}

}  // namespace pellix

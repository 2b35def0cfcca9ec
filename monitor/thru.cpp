// The thru's whole messages or none: where received bytes were lost it forgets the
// message in progress, does not continue a SysEx (nor sends an F7 that did not arrive:
// the next status byte ends it for every receiver), and drops what comes up to the next
// status byte, which can belong to no whole message. What it drops is said on standard
// error by the program's thread.
#include <cstdio>

#include "midi_driver/in_cycle.h"
#include "pellix.h"
#include "platform/screen.h"
#include "texts.h"

namespace pellix {

namespace {

constexpr uint64_t kCutsSaid = 3;  // one line each; the rest summed at the end

void say_cut(const ThruCut& cut) {
    if (program.cuts_said >= kCutsSaid) {
        ++program.cuts_more;
        program.cuts_more_bytes += cut.dropped;
        return;
    }
    ++program.cuts_said;
    platform::screen_flush();  // after the screen's own lines so far
    if (cut.in_sysex && cut.dropped == 0)
        std::fprintf(stderr, texts::kSysexCutShort, static_cast<unsigned long long>(cut.passed));
    else if (cut.in_sysex)
        std::fprintf(stderr, texts::kSysexCut, static_cast<unsigned long long>(cut.passed) + static_cast<unsigned long long>(cut.dropped),
                     static_cast<unsigned long long>(cut.passed));
    else
        std::fprintf(stderr, texts::kBytesDropped, static_cast<unsigned long long>(cut.dropped));
}

}  // namespace

void Thru::end_resync() {
    resyncing = false;
    if (cut_sysex || dropped > 0) cuts.post({cut_sysex, cut_passed, dropped});
    cut_sysex = false;
    cut_passed = 0;
    dropped = 0;
}

void Thru::end_cut() {
    if (resyncing) end_resync();
}

void Thru::lost() {
    if (in_sysex && !cut_sysex) {
        cut_sysex = true;
        cut_passed = sysex_passed;
    }
    in_sysex = false;
    resyncing = true;
}

bool Thru::passes(uint8_t byte) {
    if (byte >= 0xF8) return true;  // real-time bytes belong to no message
    if (resyncing) {
        if (byte < 0x80) {
            ++dropped;
            return false;
        }
        const bool own_end = byte == 0xF7;  // the cut SysEx's F7, or one of no SysEx
        if (own_end && cut_sysex) ++dropped;
        end_resync();
        if (own_end) return false;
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
    const uint64_t lost = vapi::drain(thru.cuts, say_cut);
    program.cuts_more += lost;
    if (!at_end) return;
    thru.end_cut();
    vapi::drain(thru.cuts, say_cut);
    if (program.cuts_more > 0) {
        platform::screen_flush();
        std::fprintf(stderr, texts::kMoreCuts, static_cast<unsigned long long>(program.cuts_more),
                     static_cast<unsigned long long>(program.cuts_more_bytes));
    }
    program.cuts_said = program.cuts_more = program.cuts_more_bytes = 0;
}

}  // namespace pellix

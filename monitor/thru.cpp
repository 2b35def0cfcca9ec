// The thru's whole messages or none: where received bytes were lost it forgets the
// message in progress, does not continue a SysEx (nor sends an F7 that did not arrive:
// the next status byte ends it for every receiver), and drops what comes up to the next
// status byte, which can belong to no whole message. Runs where the thru runs (pellix.h)
// and prints nothing: what it drops and what the output refused it posts.
#include "pellix.h"

namespace pellix {

void Thru::pass_on(const uint8_t* bytes, int32_t count, void* context) {
    static_cast<Thru*>(context)->pass_bytes(bytes, count);
}

void Thru::pass_bytes(const uint8_t* bytes, int32_t count) {
    if (bytes == nullptr) {
        lost();  // count is the status: VAPI_OVERRUN or VAPI_PEER_GONE
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (!passes(bytes[i])) continue;
        // An output whose peer went away is no failure: the driver says so and waits for it.
        if (const int16_t vret = v1_putw(settings_.out_port, bytes[i]); vret != 0 && vret != VAPI_PEER_GONE)
            reports_.errors.post(vret);
    }
}

bool Thru::passes(uint8_t byte) {
    if (byte >= 0xF8) return true;  // real-time bytes belong to no message
    if (resync_.active()) {
        if (!resync_.ends(byte)) return false;  // a data byte, dropped
        end_resync();
        if (byte == 0xF7) return false;  // the cut SysEx's F7, or one of no SysEx
    }
    if (byte == 0xF0) {
        in_sysex_ = true;
        sysex_passed_ = 1;
    } else if (in_sysex_ && (byte < 0x80 || byte == 0xF7)) {
        ++sysex_passed_;
        if (byte == 0xF7) in_sysex_ = false;
    } else if (byte >= 0x80) {
        in_sysex_ = false;
    }
    return true;
}

void Thru::lost() {
    resync_.lost(in_sysex_, sysex_passed_);
    in_sysex_ = false;
}

void Thru::end_resync() {
    if (platform::InputCut done; resync_.finish(done)) reports_.cuts.post(done);
}

void Thru::end_cut() {
    if (resync_.active()) end_resync();
}

}  // namespace pellix

// The rules that rewrite a complete channel message (the outgoing half of the record).
#include "korval.h"
#include "platform/screen.h"
#include "texts.h"

using platform::screen_printf;

namespace korval {

void bump_chan() {
    if (const int16_t to = state.bump_to[state.old_major_lower & 0x0F]; to != 0)
        state.new_major_lower = static_cast<int16_t>(to - 1);
}

void remap_note() { state.new_d1 = state.nr[state.new_major_lower].xnew[state.old_d1]; }

void do_split() {
    if (state.sp_cnt == -1) return;
    if (state.new_major_lower == state.sp_chan) state.new_major_lower = state.sp[state.new_d1].xchan;
}

void trans_note() {
    if (state.new_major_lower != state.tr_chan) return;
    int value = state.new_d1 + state.tr_val;
    if (value > 127) value -= 12;
    if (value > 127) value -= 12;
    if (value < 0) value += 12;
    if (value < 0) value += 12;
    state.new_d1 = static_cast<int16_t>(value);
}

void remap_controller() {
    state.mapped = 0;
    state.new_major = 0;
    for (int i = 0; i <= state.cr_cnt; ++i) {
        const c_rmp& entry = state.cr[i];
        if (entry.data == state.new_major_lower && entry.d1 == state.new_d1 && entry.d2 == state.new_d2) {
            state.new_major_lower = static_cast<int16_t>(entry.ndata & 0x0F);
            state.new_major = entry.ndata;
            state.new_d1 = entry.nd1;
            state.new_d2 = entry.nd2;
            state.mapped = 1;
            return;
        }
    }
}

namespace {
void note_transforms() {
    xfer();
    bump_chan();
    remap_note();
    do_split();
    trans_note();
}
}  // namespace

void note1_3byte() {
    const bool trace = state.xdebug == 1;
    trace_received_prefix();
    if (trace && state.old_major_upper == 0x80)
        screen_printf(texts::kNoteOffReceived, state.old_major_lower + 1, state.old_d1, state.old_d2);
    if (state.old_d2 == 0) {
        if (trace && state.old_major_upper == 0x90)
            screen_printf(texts::kNoteOffReceived, state.old_major_lower + 1, state.old_d1, state.old_d2);
        note_transforms();
        merge_major();
        if (trace) {
            screen_printf(texts::kNoteOffSent, state.new_major_lower + 1);
            screen_printf(texts::kNoteSent, state.new_d1, state.new_d2);
        }
        send_3bytes();
        return;
    }
    if (trace && state.old_major_upper == 0x90)
        screen_printf(texts::kNoteOnReceived, state.old_major_lower + 1, state.old_d1, state.old_d2);
    note_transforms();
}

void note2_3byte() {
    if (state.old_d2 == 0) return;
    if (state.xdebug == 1 && state.new_major_upper == 0x90) {
        screen_printf(texts::kNoteOnSent, state.new_major_lower + 1);
        screen_printf(texts::kNoteSent, state.new_d1, state.new_d2);
        if (state.xrandom != -1 && (state.vel_chan == -1 || state.vel_chan == state.new_major_lower))
            screen_printf(texts::kRandVelocity, state.xrand_cnt + 1);
    } else if (state.xdebug == 1) {
        // A note-off with a velocity shows what leaves, as a note-on does: after the
        // transforms and the centring.
        screen_printf(texts::kNoteOffSent, state.new_major_lower + 1);
        screen_printf(texts::kNoteSent, state.new_d1, state.new_d2);
    }
    send_3bytes();
}

}  // namespace korval

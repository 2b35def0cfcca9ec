// The rules that rewrite a complete channel message (the outgoing half of the record).
// Part of the byte path: they run where the processor runs.
#include "processor.h"
#include "platform/screen.h"
#include "texts.h"

using platform::screen_printf;

namespace korval {

// The table is looked up by the received channel, so bumps do not chain: with 0 to 1 and 1 to 2
// set, channel 0 goes out on 1. Entries are one too high so that 0 can mean no bump; an entry of
// 10 gives channel 9.
void Processor::bump_chan() {
    if (const int16_t to = settings_.bump_to[record_.old_major_lower & 0x0F]; to != 0)
        record_.new_major_lower = static_cast<int16_t>(to - 1);
}

// The map is chosen by the outgoing channel, after any bump, but indexed by the received note. No
// setting is tested, so a note without a remap needs its own number in the table.
void Processor::remap_note() { record_.new_d1 = settings_.note_maps[record_.new_major_lower].to[record_.old_d1]; }

void Processor::do_split() {
    if (settings_.split_count == 0) return;
    // Works on the bumped channel and remapped note. Unlike bump_to, split_to holds the channel
    // itself, with no offset.
    if (record_.new_major_lower == settings_.split_channel)
        record_.new_major_lower = settings_.split_to[record_.new_d1];
}

void Processor::trans_note() {
    if (record_.new_major_lower != settings_.transpose_channel) return;
    // A result outside 0..127 is folded back by octaves, twice at most, which suffices for shifts
    // of -24 to 24. Note 120 raised by 24 gives 144, then 132, then 120.
    int value = record_.new_d1 + settings_.transpose_by;
    if (value > 127) value -= 12;
    if (value > 127) value -= 12;
    if (value < 0) value += 12;
    if (value < 0) value += 12;
    record_.new_d1 = static_cast<int16_t>(value);
}

void Processor::remap_controller() {
    // Cleared for each message, or an earlier match would still count.
    mapped_ = false;
    record_.new_major = 0;
    for (int i = 0; i < settings_.controller_remap_count; ++i) {
        const ControllerRemap& entry = settings_.controller_remaps[i];
        // All three values must match the outgoing half, and the first matching entry wins. A new
        // status of 0xC2 sets new_major to 0xC2 and the channel to 2, while new_major_upper stays
        // as it was.
        if (entry.channel == record_.new_major_lower && entry.number == record_.new_d1 &&
            entry.value == record_.new_d2) {
            record_.new_major_lower = static_cast<int16_t>(entry.new_status & 0x0F);
            record_.new_major = entry.new_status;
            record_.new_d1 = entry.new_number;
            record_.new_d2 = entry.new_value;
            mapped_ = true;
            return;
        }
    }
}

// The order matters: each step reads what the one before left, so the split sees the note before
// transposition and the transposition tests the channel after the split.
void Processor::note_transforms() {
    copy_received();
    bump_chan();
    remap_note();
    do_split();
    trans_note();
}

void Processor::receive_note() {
    const bool trace = settings_.trace;
    const MessageRecord& r = record_;
    trace_received_prefix();
    if (trace && r.old_major_upper == 0x80) screen_printf(texts::kNoteOffReceived, r.old_major_lower + 1, r.old_d1, r.old_d2);
    // Velocity 0 ends a note even under status 0x90, so the message is transformed and sent at
    // once. Other notes are only transformed here and wait for send_on_note, which leaves room to
    // change their velocity.
    if (r.old_d2 == 0) {
        if (trace && r.old_major_upper == 0x90)
            screen_printf(texts::kNoteOffReceived, r.old_major_lower + 1, r.old_d1, r.old_d2);
        note_transforms();
        merge_major();
        if (trace) {
            screen_printf(texts::kNoteOffSent, r.new_major_lower + 1);
            screen_printf(texts::kNoteSent, r.new_d1, r.new_d2);
        }
        send_3bytes();
        return;
    }
    if (trace && r.old_major_upper == 0x90)
        screen_printf(texts::kNoteOnReceived, r.old_major_lower + 1, r.old_d1, r.old_d2);
    note_transforms();
}

void Processor::send_on_note() {
    const MessageRecord& r = record_;
    // receive_note has already sent these; going on would send them twice.
    if (r.old_d2 == 0) return;
    if (settings_.trace && r.new_major_upper == 0x90) {
        screen_printf(texts::kNoteOnSent, r.new_major_lower + 1);
        screen_printf(texts::kNoteSent, r.new_d1, r.new_d2);
        if (settings_.random_span != -1 &&
            (settings_.velocity_channel == -1 || settings_.velocity_channel == r.new_major_lower))
            screen_printf(texts::kRandVelocity, random_next_ + 1);
    } else if (settings_.trace) {
        // A note-off with a velocity shows what leaves, as a note-on does: after the
        // transforms and the centring.
        screen_printf(texts::kNoteOffSent, r.new_major_lower + 1);
        screen_printf(texts::kNoteSent, r.new_d1, r.new_d2);
    }
    send_3bytes();
}

}  // namespace korval

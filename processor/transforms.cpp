// The rules that rewrite a complete channel message (the outgoing half of the record).
#include "korval.h"
#include "platform/screen.h"
#include "texts.h"

using platform::screen_printf;

namespace korval {

// The table is looked up by the channel received. Its entries count from 1, which leaves 0 free to
// mean "no change": an entry of 5 gives a new_major_lower of 4.
void Processor::bump_chan() {
    if (const int16_t to = settings.bump_to[old_major_lower & 0x0F]; to != 0)
        new_major_lower = static_cast<int16_t>(to - 1);
}

// The map is chosen by the channel after bump_chan, so that step has to come first.
void Processor::remap_note() { new_d1 = settings.note_maps[new_major_lower].to[old_d1]; }

void Processor::do_split() {
    if (settings.split_count == 0) return;
    // The split point is judged on the remapped note, and split_to holds channels counted from 0,
    // unlike bump_to.
    if (new_major_lower == settings.split_channel) new_major_lower = settings.split_to[new_d1];
}

void Processor::trans_note() {
    if (new_major_lower != settings.transpose_channel) return;
    int value = new_d1 + settings.transpose_by;
    // Out-of-range notes fold back by octaves, keeping their pitch name: 120 + 24 = 144, then 132,
    // then 120. Two folds each way cover sums from -24 to 151, that is, a transpose_by of up to 24
    // in either direction.
    if (value > 127) value -= 12;
    if (value > 127) value -= 12;
    if (value < 0) value += 12;
    if (value < 0) value += 12;
    new_d1 = static_cast<int16_t>(value);
}

void Processor::remap_controller() {
    // Both are reset first so that a result from an earlier message cannot pass for a match.
    mapped = false;
    new_major = 0;
    for (int i = 0; i < settings.controller_remap_count; ++i) {
        const ControllerRemap& entry = settings.controller_remaps[i];
        // Channel, number and value must all be equal, and the first match wins. Returning at once
        // matters, because the match overwrites the very fields compared here.
        if (entry.channel == new_major_lower && entry.number == new_d1 && entry.value == new_d2) {
            new_major_lower = static_cast<int16_t>(entry.new_status & 0x0F);
            new_major = entry.new_status;
            new_d1 = entry.new_number;
            new_d2 = entry.new_value;
            mapped = true;
            return;
        }
    }
}

// The order is part of the result: each step reads what the earlier ones left, and the transpose
// channel is compared with the channel after the split.
void Processor::note_transforms() {
    copy_received();
    bump_chan();
    remap_note();
    do_split();
    trans_note();
}

void Processor::receive_note() {
    const bool trace = settings.trace;
    trace_received_prefix();
    if (trace && old_major_upper == 0x80)
        screen_printf(texts::kNoteOffReceived, old_major_lower + 1, old_d1, old_d2);
    // Velocity 0 is finished here, transformed and sent. With status 0x90 it means a note-off in
    // MIDI and is traced as one; 0x80 was already traced above.
    if (old_d2 == 0) {
        if (trace && old_major_upper == 0x90)
            screen_printf(texts::kNoteOffReceived, old_major_lower + 1, old_d1, old_d2);
        note_transforms();
        merge_major();
        if (trace) {
            screen_printf(texts::kNoteOffSent, new_major_lower + 1);
            screen_printf(texts::kNoteSent, new_d1, new_d2);
        }
        send_3bytes();
        return;
    }
    if (trace && old_major_upper == 0x90)
        screen_printf(texts::kNoteOnReceived, old_major_lower + 1, old_d1, old_d2);
    // With a velocity the note is only prepared; send_on_note sends it later.
    note_transforms();
}

void Processor::send_on_note() {
    // receive_note has already sent this one, so going on would send it twice.
    if (old_d2 == 0) return;
    if (settings.trace && new_major_upper == 0x90) {
        screen_printf(texts::kNoteOnSent, new_major_lower + 1);
        screen_printf(texts::kNoteSent, new_d1, new_d2);
        // A random_span of -1 suppresses this line, while a velocity_channel of -1 lets every
        // channel through.
        if (settings.random_span != -1 &&
            (settings.velocity_channel == -1 || settings.velocity_channel == new_major_lower))
            screen_printf(texts::kRandVelocity, random_next + 1);
    } else if (settings.trace) {
        // A note-off with a velocity shows what leaves, as a note-on does: after the
        // transforms and the centring.
        screen_printf(texts::kNoteOffSent, new_major_lower + 1);
        screen_printf(texts::kNoteSent, new_d1, new_d2);
    }
    send_3bytes();
}

}  // namespace korval

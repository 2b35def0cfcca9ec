// korval's settings: the option letters and the definition file, as the run applies them.
// Fixed on the program's thread before the run; during it every thread only reads them.
#pragma once

#include <cstdint>

namespace korval {

// Definition-file rules (channels 0..15, notes 0..127).
struct ChannelBump {
    int16_t from;  // input channel
    int16_t to;    // output channel
};
// A note remap on one channel: the note each received note is sent as.
struct NoteMap {
    int16_t to[128];
};
// A controller message replaced by another message: matched on channel, controller
// number and value; sent as the new status (a channel message's or a system byte) with
// its two data bytes.
struct ControllerRemap {
    int16_t channel, number, value;
    int16_t new_status, new_number, new_value;
};

// -1: off or none.
struct Settings {
    int16_t in_port = 0;
    int16_t out_port = 0;
    bool from_file = false;  // a definition file was read
    bool show_active = true;
    bool show_clock = true;
    bool trace = false;  // option d: every message printed, so the processing stays on the program's thread
    bool thru = false;
    int16_t velocity = -1;
    int16_t velocity_channel = -1;
    int16_t filter_channel = -1;
    bool filter_pressure = false;  // on filter_channel: aftertouch (channel and poly) removed
    bool filter_pitch = false;     // on filter_channel: pitch bend removed
    int16_t random_span = -1;      // the random velocity's span, odd; -1: off

    ChannelBump bumps[16]{};
    int16_t bump_count = 0;
    // The bumps as a look-up by input channel: the output channel + 1, 0 for none; kept
    // beside the list so the per-message step is one load, not a walk of the list.
    int16_t bump_to[16]{};
    NoteMap note_maps[16]{};
    int16_t note_remap_count = 0;
    bool notes_remapped = false;
    int16_t split_channel = 1;  // the channel whose notes the split sends elsewhere
    int16_t split_to[128]{};    // by note: the channel it goes to
    int16_t split_count = 0;
    bool split = false;
    ControllerRemap controller_remaps[10]{};
    int16_t controller_remap_count = 0;
    bool controllers_remapped = false;
    int16_t transpose_by = 0;
    int16_t transpose_channel = -1;
    bool transposing = false;
    int16_t random_offsets[32]{};  // the velocity offsets, drawn before the run
    uint32_t seed = 0;             // random generator state
};

}  // namespace korval

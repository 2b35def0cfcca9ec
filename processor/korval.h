// korval: the live MIDI processor. Three records, each owned by one thread at a time:
// the settings, the processor (handed to the driver as its processor's context) and the
// program's thread's own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "midi_driver/vapi.h"
#include "platform/cut_report.h"
#include "platform/mailbox.h"

namespace korval {

// Definition-file rules, as the run applies them (channels 0..15, notes 0..127).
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

using PutFn = int16_t (*)(int16_t port, int16_t byte);

using platform::InputCut;

// The settings: options and definition file, fixed before the run on the program's
// thread; during it both threads only read them. -1: off or none.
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

// What kind of channel message is being assembled (none: a filtered or system one).
enum class Message : uint8_t { none, note, poly_pressure, controller, program, channel_pressure, pitch_bend };

// The processor: what the processing of received bytes owns and changes. While it is
// installed (in_cycle) the driver's receiving thread (JACK's process callback, ALSA's
// input thread) runs it and alone touches it, but for the mailboxes' receiving ends;
// otherwise the program's thread does. Handed to the driver as the processor's context.
class Processor {
public:
    // One received byte, 0..255.
    void process_byte(int16_t data);
    // Received bytes were lost here (VAPI_OVERRUN, VAPI_PEER_GONE): the message in
    // progress is gone, no running status is assumed, a SysEx in progress is not
    // continued, and the bytes up to the next status byte are dropped.
    void input_lost();
    // Notes left sounding. note_sent counts a note message that went out whole;
    // release_notes, at the end of the run and before its closing text, sends a note-off
    // for every note still open. ended_by: the input status that ended the run, or
    // VAPI_OK for a quit key or signal.
    void note_sent(int16_t status, int16_t note, int16_t velocity);
    void release_notes(int16_t ended_by);
    // At the end of the run, on the program's thread: a cut still open is complete.
    void end_input_cut();
    // Hands one byte to the output; a failure is printed with format and remembered.
    int16_t put_checked(int16_t value, const char* format);

    // Message record: as received (old_*) and as it will be sent (new_*).
    int16_t old_major_upper = 0;
    int16_t old_major_lower = 0;
    int16_t old_d1 = -1;
    int16_t old_d2 = -1;
    int16_t new_major_upper = 0;
    int16_t new_major_lower = 0;
    int16_t new_d1 = 0;
    int16_t new_d2 = 0;
    int16_t new_major = 0;

    // Assembly.
    // The data byte that comes next, 1 or 2; 0 once a message is complete (a data byte
    // then starts the next under running status).
    int16_t next_data_byte = 0;
    bool with_status = false;  // the message came with its status byte (false: running status)
    Message message = Message::none;
    bool in_sysex = false;
    bool mapped = false;         // the controller remap replaced the message
    int16_t random_next = 0;     // the next of settings.random_offsets
    // Input losses: the SysEx in progress so far, and what a loss made korval drop.
    uint64_t sysex_passed = 0;  // bytes of the SysEx in progress passed on, F0 included
    platform::Resync resync;    // after a loss, until the next status byte

    // Notes sent on and not yet ended, by output channel and note (as they left, after
    // every transform): how many note-ons of each are open. Plain counts kept where
    // notes are sent, so they are right wherever the processing runs.
    uint8_t sounding[16][128]{};
    int16_t last_put = 0;  // what the output answered for the last byte handed to it
    bool failed = false;   // an output failure: the exit code is 1

    // Where sent bytes go: the driver, or a test's sink.
    PutFn putw = v1_putw;

    // Set by the program's thread while the processor is not installed: where it runs
    // now. In the cycle, what it would print waits in the mailboxes (it posts, the
    // program's thread takes).
    bool in_cycle = false;
    struct Deferred {
        const char* format;  // one of the output error texts, with "%d"
        int16_t status;
    };
    platform::Mailbox<Deferred, 1024> deferred;
    platform::Mailbox<InputCut, 64> cuts;  // cuts the processing made, to be said

private:
    void clear_message();
    bool two_byte_message() const;
    bool three_byte_message() const;
    void data_byte(int16_t data);
    void status_byte(int16_t data);
    void system_byte(int16_t data);
    void complete_message();
    void centre_velocity();
    // Counts a byte that comes while resyncing; says the cut once the next status byte ends it.
    void resync_byte(int16_t data);
    void end_resync();

    // The record's outgoing half from its incoming half, and the status byte from its halves.
    void copy_received();
    void merge_major();
    void send_3bytes();
    void send_2bytes();
    void send_1byte(int16_t data);
    void system_send();
    // A channel message as received (traced, copied to the outgoing half) and as sent
    // on (status merged, traced, sent).
    void receive_2byte(const char* name, const char* label1);
    void receive_3byte(const char* name, const char* label1, const char* label2);
    void send_on_2byte(const char* name, const char* label1);
    void send_on_3byte(const char* name, const char* label1, const char* label2);

    // Transforms.
    void bump_chan();
    void remap_note();
    void do_split();
    void trans_note();
    void remap_controller();
    void note_transforms();
    void receive_note();
    void send_on_note();

    // Trace.
    void trace_received_prefix() const;
    void trace_system_byte(int16_t data) const;
};

// The program's thread's own: what it lends the driver, and how many cuts it has said.
struct Program {
    int file_line = 0;  // wider than the settings: a 100 MB line is 760,000 pieces
    uint8_t vapi_stack[256]{};
    int16_t buf[10000]{};
    int16_t buf2[256]{};
    VXPI_STATS driver_stats{};
    platform::CutReport cut_report;  // the cuts said so far
    bool failed = false;  // the run could not be done in full: the exit code is 1
};

// A test resets the whole program with `settings = {}; processor = {}; program = {};`.
extern Settings settings;
extern Processor processor;
extern Program program;

// Settings and option letters.
void init_globals();
int16_t set_filter(std::string_view string);
void set_random();
void randomize();
int16_t random(int16_t n);

// Definition-file lines; a whole file, line by line, with the error line numbers. Ends
// early when the program is asked to quit (a file that never ends).
void read_definition_file(std::FILE* file);
int16_t parse_line(std::string_view string);
int16_t get_chan(std::string_view string);
int16_t get_numbers(std::string& string, int16_t* y1, int16_t* y2);

// Processing loop.
void loop_function();
// The program's thread: says the cut (one of the first few) or counts it.
void say_cut(const InputCut& cut);
// The program's thread: says the cuts the processing thread made; at the end, also one
// still open and the sum of those not said one by one.
void say_cuts(bool at_end);

// Trace: a message's status byte and name.
void display_major(const char* string, int16_t major_value);

// The program: banner, driver check, arguments, summary, loop. Returns the exit code.
int main(int argc, char** argv);
void print_summary();
// The closing text of a run that the user ended.
void quit_message();

}  // namespace korval

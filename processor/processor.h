// korval's processor: what the processing of received bytes owns and changes. It reads
// the settings, sends with v1_putw (or a test's sink) and hands what the user is to hear
// to its Reports; it prints nothing but the trace. Installed (vapi::InCycle), it runs on
// the driver's receiving thread (JACK's process callback, ALSA's input thread, or inside
// v1_get), which alone touches it; with the trace on it stays on the program's thread.
#pragma once

#include <cstdint>

#include "midi_driver/vapi.h"
#include "platform/cut_report.h"
#include "processor/settings.h"

namespace korval {

using PutFn = int16_t (*)(int16_t port, int16_t byte);

// What the processing tells the user through the program's thread, from the thread it
// runs on. An implementation on a back end's thread only posts.
class Reports {
public:
    // The output refused a byte: format is one of the output error texts, with "%d".
    virtual void output_failed(const char* format, int16_t status) = 0;
    // What a loss of received bytes made the processing drop, once that is complete.
    virtual void input_cut(const platform::InputCut& cut) = 0;

protected:
    Reports() = default;
    Reports(const Reports&) = default;
    Reports& operator=(const Reports&) = default;
    ~Reports() = default;
};

// What kind of channel message is being assembled (none: a filtered or system one).
enum class Message : uint8_t { none, note, poly_pressure, controller, program, channel_pressure, pitch_bend };

// The message in progress, as received (old_*) and as it will be sent (new_*).
struct MessageRecord {
    int16_t old_major_upper = 0;
    int16_t old_major_lower = 0;
    int16_t old_d1 = -1;
    int16_t old_d2 = -1;
    int16_t new_major_upper = 0;
    int16_t new_major_lower = 0;
    int16_t new_d1 = 0;
    int16_t new_d2 = 0;
    int16_t new_major = 0;
};

class Processor {
public:
    Processor(const Settings& settings, Reports& reports, PutFn putw = v1_putw)
        : settings_(settings), reports_(reports), putw_(putw) {}
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;
    ~Processor() = default;

    // The processing handed to the driver (v1_process), context the Processor: received
    // bytes, or (bytes null, count the status) a loss there.
    static void process_bytes(const uint8_t* bytes, int32_t count, void* context);
    // One received byte, 0..255.
    void process_byte(int16_t data);
    // Received bytes were lost here (VAPI_OVERRUN, VAPI_PEER_GONE): the message in
    // progress is gone, no running status is assumed, a SysEx in progress is not
    // continued, and the bytes up to the next status byte are dropped.
    void input_lost();

    // At the end of the run, on the program's thread. A cut still open is complete.
    void end_input_cut();
    // A note-off for every note sent on and not yet ended, before the run's closing
    // text. ended_by: the input status that ended the run, or VAPI_OK for a quit key or
    // signal.
    void release_notes(int16_t ended_by);

    // An output failure: the exit code is 1.
    bool failed() const { return failed_; }
    // Where the processing stands (for the tests).
    const MessageRecord& record() const { return record_; }
    Message message() const { return message_; }
    bool with_status() const { return with_status_; }
    int16_t random_index() const { return random_next_; }

private:
    bool two_byte_message() const;
    bool three_byte_message() const;
    void data_byte(int16_t data);
    void status_byte(int16_t data);
    void system_byte(int16_t data);
    void complete_message();
    void centre_velocity();
    // Counts a byte that comes while resyncing; reports the cut once the next status byte ends it.
    void resync_byte(int16_t data);
    void end_resync();

    // Hands one byte to the output; a failure is reported with format and remembered.
    int16_t put_checked(int16_t value, const char* format);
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
    // A note message that went out whole starts or ends a note.
    void note_sent(int16_t status, int16_t note, int16_t velocity);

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
    void trace_major(const char* name, int16_t major_value) const;
    void trace_received_prefix() const;
    void trace_system_byte(int16_t data) const;

    const Settings& settings_;
    Reports& reports_;
    PutFn putw_;  // where sent bytes go: the driver, or a test's sink

    MessageRecord record_;
    // The data byte that comes next, 1 or 2; 0 once a message is complete (a data byte
    // then starts the next under running status).
    int16_t next_data_byte_ = 0;
    bool with_status_ = false;  // the message came with its status byte (false: running status)
    Message message_ = Message::none;
    bool in_sysex_ = false;
    bool mapped_ = false;       // the controller remap replaced the message
    int16_t random_next_ = 0;   // the next of settings.random_offsets
    // Input losses: the SysEx in progress so far, and what a loss made korval drop.
    uint64_t sysex_passed_ = 0;  // bytes of the SysEx in progress passed on, F0 included
    platform::Resync resync_;    // after a loss, until the next status byte

    // Notes sent on and not yet ended, by output channel and note (as they left, after
    // every transform): how many note-ons of each are open. Plain counts kept where
    // notes are sent, so they are right wherever the processing runs.
    uint8_t sounding_[16][128]{};
    int16_t last_put_ = 0;  // what the output answered for the last byte handed to it
    bool failed_ = false;
};

}  // namespace korval

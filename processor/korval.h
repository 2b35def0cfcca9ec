// korval: the live MIDI processor. Plain functions over one state record, so a test
// resets the whole program with `korval::state = {}`.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "midi_driver/vapi.h"
#include "platform/mailbox.h"

namespace korval {

struct ch_bmp {
    int16_t ichan;
    int16_t ochan;
};
struct n_rmp {
    int16_t xnew[128];
};
struct spl_rmp {
    int16_t xchan;
};
struct c_rmp {
    int16_t data, d1, d2, ndata, nd1, nd2;
};

using PutFn = int16_t (*)(int16_t port, int16_t byte);

// Where received bytes were lost, what korval had to drop for it: the message in
// progress there (a SysEx: how much of it had been passed on) and the bytes after the
// loss up to the next status byte, which can belong to no whole message.
struct InputCut {
    bool in_sysex = false;  // the loss was inside a SysEx
    uint64_t passed = 0;    // its bytes passed on before the loss
    uint64_t dropped = 0;   // bytes dropped after the loss (the SysEx's F7 among them)
};

struct State {
    // Settings (-1: off or none).
    int16_t in_port = 0;
    int16_t out_port = 0;
    int16_t file_flag = 0;
    int16_t show_active = 1;
    int16_t show_clock = 1;
    int16_t xdebug = 0;
    int16_t velocity = -1;
    int16_t vel_chan = -1;
    int16_t filt_chan = -1;
    int16_t filt_after = -1;
    int16_t filt_pitch = -1;
    int16_t xrandom = -1;
    int16_t remap_flag = 0;
    int16_t cremap_flag = 0;
    int16_t split_flag = 0;
    int16_t thru_flag = 0;
    int16_t trans_flag = 0;
    int16_t cb_cnt = -1;
    int16_t nr_cnt = -1;
    int16_t sp_cnt = -1;
    int16_t sp_chan = 1;
    int16_t tr_val = 0;
    int16_t tr_chan = -1;
    int16_t cr_cnt = -1;
    int file_line = 0;  // wider than the other settings: a 100 MB line is 760,000 pieces

    ch_bmp cb[16]{};
    // The bumps as a look-up by input channel: the output channel + 1, 0 for none; kept
    // beside the list so the per-message step is one load, not a walk of the list.
    int16_t bump_to[16]{};
    n_rmp nr[16]{};
    spl_rmp sp[128]{};
    c_rmp cr[10]{};
    int16_t xrand[32]{};
    uint32_t seed = 0;  // random generator state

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

    // Loop state.
    int16_t byte_cnt = 0;
    int16_t missing_major = -1;
    int16_t note_flag = 0;
    int16_t poly_flag = 0;
    int16_t cont_flag = 0;
    int16_t prog_flag = 0;
    int16_t after_flag = 0;
    int16_t pitch_flag = 0;
    int16_t sysex_flag = 0;
    int16_t xrand_cnt = 0;
    int16_t mapped = 0;
    // Input losses: the SysEx in progress so far, and what a loss made korval drop.
    uint64_t sysex_passed = 0;  // bytes of the SysEx in progress passed on, F0 included
    bool resyncing = false;     // after a loss, until the next status byte
    InputCut cut;

    // Notes sent on and not yet ended, by output channel and note (as they left, after
    // every transform): how many note-ons of each are open. Plain counts kept where
    // notes are sent, so they are right wherever the processing runs.
    uint8_t sounding[16][128]{};
    int16_t last_put = 0;  // what the output answered for the last byte handed to it

    // Work areas lent to the driver.
    uint8_t vapi_stack[256]{};
    int16_t buf[10000]{};
    int16_t buf2[256]{};
    VXPI_STATS driver_stats{};

    // Where sent bytes go: the driver, or a test's sink.
    PutFn putw = v1_putw;

    // The run. While in_cycle, the processing runs on the driver's receiving thread
    // (v1_process): what it would print waits in the mailbox for the program's thread.
    bool in_cycle = false;
    struct Deferred {
        const char* format;  // one of the output error texts, with "%d"
        int16_t status;
    };
    platform::Mailbox<Deferred, 1024> deferred;
    platform::Mailbox<InputCut, 64> cuts;  // cuts the processing thread made, to be said
    uint64_t cuts_said = 0;                // said one by one; the rest summed at the end
    uint64_t cuts_more = 0;
    uint64_t cuts_more_bytes = 0;
    bool failed = false;  // the run could not be done in full: the exit code is 1
};

extern State state;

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
void process_byte(int16_t data);  // one received byte, 0..255
// Received bytes were lost here (VAPI_OVERRUN, VAPI_PEER_GONE): the message in progress
// is gone, no running status is assumed, a SysEx in progress is not continued, and the
// bytes up to the next status byte are dropped.
void input_lost();
// Counts a byte that comes while resyncing; says the cut once the next status byte ends it.
void resync_byte(int16_t data);
// The program's thread: says the cuts the processing thread made; at the end, also one
// still open and the sum of those not said one by one.
void say_cuts(bool at_end);
void xfer();
void merge_major();
void send_3bytes();
void send_2bytes();
void send_1byte(int16_t data);
void system_send();
// Hands one byte to the output; a failure is printed with format and remembered.
int16_t put_checked(int16_t value, const char* format);
void part1_2byte(const char* x1, const char* x2);
void part1_3byte(const char* x1, const char* x2, const char* x3);
void part2_2byte(const char* x1, const char* x2);
void part2_3byte(const char* x1, const char* x2, const char* x3);

// Notes left sounding. note_sent counts a note message that went out whole;
// release_notes, at the end of the run and before its closing text, sends a note-off
// for every note still open. ended_by: the input status that ended the run, or
// VAPI_OK for a quit key or signal.
void note_sent(int16_t status, int16_t note, int16_t velocity);
void release_notes(int16_t ended_by);

// Transforms.
void bump_chan();
void remap_note();
void do_split();
void trans_note();
void remap_controller();
void note1_3byte();
void note2_3byte();

// Trace.
void display_major(const char* string, int16_t major_value);
void trace_received_prefix();
void trace_system_byte(int16_t data);

// The program: banner, driver check, arguments, summary, loop. Returns the exit code.
int main(int argc, char** argv);
void print_summary();
// The closing text of a run that the user ended.
void quit_message();

}  // namespace korval

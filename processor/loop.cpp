// The byte-level processing loop: assembles channel messages, runs them through the
// transforms and sends the result.
#include "korval.h"
#include "platform/console.h"
#include "platform/program.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "platform/wait.h"
#include "texts.h"

using platform::screen_printf;

namespace korval {
namespace {

// Keys read in one pass at the most: an input of keys that never ends (/dev/zero) leaves
// room for MIDI and for a look at the quit flag.
constexpr int kKeysPerPass = 64;

void clear_type_flags() {
    state.note_flag = state.poly_flag = state.cont_flag = 0;
    state.prog_flag = state.after_flag = state.pitch_flag = 0;
}

bool two_byte_message() { return state.prog_flag == 1 || state.after_flag == 1; }
bool three_byte_message() {
    return state.note_flag == 1 || state.cont_flag == 1 || state.poly_flag == 1 || state.pitch_flag == 1;
}

void centre_velocity() {
    if (state.velocity == -1) return;
    if (state.vel_chan != -1 && state.vel_chan != state.new_major_lower) return;
    state.new_d2 = state.velocity;
    if (state.xrandom > 0) state.new_d2 = static_cast<int16_t>(state.new_d2 + state.xrand[state.xrand_cnt]);
    if (state.new_d2 > 127) state.new_d2 = state.velocity;
    if (state.new_d2 < 1) state.new_d2 = 1;
    if (state.new_major_upper == 0x90 && state.missing_major == 1) ++state.xrand_cnt;
    if (state.xrand_cnt >= 32) state.xrand_cnt = 0;
}

void complete_message() {
    if (state.prog_flag == 1) {
        part1_2byte(texts::kProgChange, texts::kPatch);
        bump_chan();
        part2_2byte(texts::kProgChange, texts::kPatch);
    } else if (state.after_flag == 1) {
        part1_2byte(texts::kChanAfter, texts::kPressure);
        bump_chan();
        part2_2byte(texts::kChanAfter, texts::kPressure);
    } else if (state.cont_flag == 1) {
        part1_3byte(texts::kController, texts::kContNumber, texts::kValue);
        bump_chan();
        remap_controller();
        if (state.new_major < 0xF0) {
            part2_3byte(state.mapped == 1 ? texts::kRemappedController : texts::kController, texts::kContNumber,
                        texts::kValue);
        } else if (state.mapped == 1) {
            system_send();
        }
    } else if (state.poly_flag == 1) {
        part1_3byte(texts::kPolyAfter, texts::kNoteNumber, texts::kPressure);
        bump_chan();
        part2_3byte(texts::kPolyAfter, texts::kNoteNumber, texts::kPressure);
    } else if (state.pitch_flag == 1) {
        part1_3byte(texts::kPitchBend, texts::kLsb, texts::kMsb);
        bump_chan();
        part2_3byte(texts::kPitchBend, texts::kLsb, texts::kMsb);
    } else if (state.note_flag == 1) {
        note1_3byte();
        merge_major();
        centre_velocity();
        note2_3byte();
    }
}

void data_byte(int16_t data) {
    if (state.byte_cnt == 0) {
        state.missing_major = 0;
        state.byte_cnt = 1;
    }
    if (state.byte_cnt == 1) state.old_d1 = data;
    else if (state.byte_cnt == 2) state.old_d2 = data;
    if ((two_byte_message() && state.byte_cnt == 1) || (three_byte_message() && state.byte_cnt == 2)) {
        complete_message();
        state.byte_cnt = 0;
    }
    if (state.byte_cnt == 1 &&
        (state.note_flag == 1 || state.cont_flag == 1 || state.pitch_flag == 1 || state.poly_flag == 1))
        state.byte_cnt = 2;
}

// What a system byte does besides resetting the message state: forwarded, filtered, traced.
void system_byte(int16_t data) {
    switch (data) {
        case 0xF8:
            if (state.show_clock == 1) send_1byte(data);
            return;
        case 0xFE:
            if (state.show_active == 1) send_1byte(data);
            return;
        case 0xFA:
        case 0xFB:
        case 0xFC:
        case 0xFF:
            trace_system_byte(data);
            send_1byte(data);
            return;
        case 0xF0:
            trace_system_byte(data);
            send_1byte(data);
            state.sysex_flag = 1;
            state.sysex_passed = 1;
            return;
        case 0xF7:
            trace_system_byte(data);
            return;
        default:  // F1 to F6, F9, FD
            trace_system_byte(data);
            send_1byte(data);
            return;
    }
}

void status_byte(int16_t data) {
    // Real-time bytes may stand between any two bytes of a message; they leave the
    // message in progress and running status alone.
    if (data >= 0xF8) {
        system_byte(data);
        return;
    }
    state.missing_major = 1;
    state.old_major_upper = static_cast<int16_t>(data & 0xF0);
    state.old_major_lower = static_cast<int16_t>(data & 0x0F);
    clear_type_flags();
    state.byte_cnt = 0;
    state.old_d1 = -1;
    state.old_d2 = -1;
    const bool after_passes = state.filt_after == -1 || state.old_major_lower != state.filt_chan;
    const bool pitch_passes = state.filt_pitch == -1 || state.old_major_lower != state.filt_chan;
    switch (state.old_major_upper) {
        case 0x80:
        case 0x90: state.note_flag = 1; state.byte_cnt = 1; return;
        case 0xC0: state.prog_flag = 1; state.byte_cnt = 1; return;
        case 0xB0: state.cont_flag = 1; state.byte_cnt = 1; return;
        case 0xA0: state.poly_flag = after_passes ? 1 : 0; state.byte_cnt = 1; return;
        case 0xD0: state.after_flag = after_passes ? 1 : 0; state.byte_cnt = 1; return;
        case 0xE0: state.pitch_flag = pitch_passes ? 1 : 0; state.byte_cnt = 1; return;
        default: system_byte(data); return;
    }
}

// The processing handed to the driver while the trace is off: the same steps as the
// loop's, run where the bytes arrive (on JACK, inside the process cycle).
void process_bytes(const uint8_t* bytes, int32_t count, void* /*context*/) {
    if (bytes == nullptr) {
        input_lost();  // count is the status: VAPI_OVERRUN or VAPI_PEER_GONE
        return;
    }
    for (int32_t i = 0; i < count; ++i) process_byte(bytes[i]);
}

// The look at the keyboard that follows every byte taken: while nothing has come (no key,
// no signal) one load. True when the run is to end.
bool quit_wanted(bool idle) {
    if (!idle && !platform::attention()) [[likely]]
        return false;
    platform::take_attention();
    return platform::quit_asked(kKeysPerPass);
}

// What the processing thread could not print.
void say_deferred() {
    State::Deferred message{};
    while (state.deferred.take(message)) screen_printf(message.format, message.status);
    if (const uint64_t lost = state.deferred.take_lost(); lost > 0)
        screen_printf(texts::kMoreOutputErrors, static_cast<unsigned long long>(lost));
    say_cuts(false);
}

// The processing comes back to the program's thread.
void take_back() {
    if (!state.in_cycle) return;
    v1_process(state.in_port, nullptr, nullptr, 0);
    state.in_cycle = false;
    say_deferred();
}

// Bytes still held for the output reach it; a failure there is an output error too.
void flush_output() {
    const int16_t result = v1_flush(state.out_port);
    // A port that never opened has said so already; a peer that went, the driver has.
    if (result != 0 && result != VAPI_PORT_NOT_OPEN && result != VAPI_NOT_OPEN && result != VAPI_PEER_GONE) {
        state.failed = true;
        screen_printf(texts::kOutputFlush, result);
    }
}

}  // namespace

void quit_message() {
    screen_printf(texts::kFinished, texts::kFinishedBefore, texts::kFinishedAfter);
}

int16_t put_checked(int16_t value, const char* format) {
    int16_t result = state.putw(state.out_port, value);
    // The output's peer went away (the driver says so): the show goes on, the bytes go
    // nowhere until the driver's rule finds the peer again.
    if (result == VAPI_PEER_GONE) result = 0;
    state.last_put = result;
    if (result == 0) [[likely]]
        return result;
    state.failed = true;
    // On the driver's thread nothing is printed: the program's thread says it.
    if (state.in_cycle) state.deferred.post({format, result});
    else screen_printf(format, result);
    return result;
}

void xfer() {
    state.new_major_upper = state.old_major_upper;
    state.new_major_lower = state.old_major_lower;
    state.new_d1 = state.old_d1;
    state.new_d2 = state.old_d2;
}

void merge_major() { state.new_major = static_cast<int16_t>(state.new_major_upper | state.new_major_lower); }

void send_3bytes() {
    const bool sent_status = put_checked(state.new_major, texts::kOutput3_1) == 0;
    const bool sent_d1 = put_checked(state.new_d1, texts::kOutput3_2) == 0;
    const bool sent_d2 = put_checked(state.new_d2, texts::kOutput3_3) == 0;
    // A note counts as started or ended only when all of it went out.
    if (sent_status && sent_d1 && sent_d2) note_sent(state.new_major, state.new_d1, state.new_d2);
}

void send_2bytes() {
    put_checked(state.new_major, texts::kOutput2_1);
    put_checked(state.new_d1, texts::kOutput2_2);
}

void send_1byte(int16_t data) { put_checked(data, texts::kOutput1_1); }

void process_byte(int16_t data) {
    if (state.resyncing) [[unlikely]]
        resync_byte(data);
    if (state.sysex_flag == 1) {
        // A status byte other than F7 and the real-time bytes means the F7 was lost
        // (a pulled cable): the dump ends here and the byte starts what follows.
        if (data >= 0x80 && data <= 0xF6) {
            state.sysex_flag = 0;
            status_byte(data);
            return;
        }
        send_1byte(data);
        if (data < 0xF8) ++state.sysex_passed;
        if (data == 0xF7) state.sysex_flag = 0;
        else return;
    }
    if (data < 0x80) data_byte(data);
    else status_byte(data);
}

void loop_function() {
    int16_t result = v1_open(0, 0, state.vapi_stack, 256);
    if (result != 0) screen_printf(texts::kOpenError, result);
    const bool opened = result == 0;
    result = v1_rxopen(state.in_port, state.buf, 10000);
    if (result != 0) screen_printf(texts::kRxOpenError, result);
    state.failed = state.failed || !opened || result != 0;
    result = v1_txopen(state.out_port, state.buf2, 256);
    if (result != 0) screen_printf(texts::kTxOpenError, result);
    state.failed = state.failed || result != 0;
    clear_type_flags();
    state.sysex_flag = 0;
    platform::screen_sync(true);

    // The trace prints, which the driver's real-time thread must not: with it on, the
    // processing stays here.
    if (state.xdebug != 1) {
        state.in_cycle = true;
        if (v1_process(state.in_port, process_bytes, nullptr, 0) != 0) state.in_cycle = false;
    }
    for (;;) {
        const int16_t data = v1_get(state.in_port);
        if (data >= 0) {
            process_byte(data);
            platform::screen_sync(false);
        } else if (data == VAPI_OVERRUN || data == VAPI_PEER_GONE) {
            // A live show goes on: the loss is said, and what follows is processed whole
            // or not at all (a processor on the driver's thread has heard of it there).
            // A peer that went away the driver says, and waits for it.
            if (!state.in_cycle) input_lost();
            if (data == VAPI_OVERRUN) screen_printf(texts::kOverrun, data);
            platform::screen_sync(true);
        } else if (data != VAPI_NOTHING) {
            take_back();
            say_cuts(true);
            release_notes(data);
            screen_printf(texts::kInputError, data);
            // The end of a file or pipe input is the end of the job, not a failure.
            if (data != VAPI_END_OF_INPUT) state.failed = true;
            flush_output();
            v1_close();
            return;
        } else {
            if (state.in_cycle) say_deferred();
            platform::screen_sync(true);
        }
        // Each byte taken, as each idle pass, is followed by a look at the keyboard.
        if (quit_wanted(data < 0)) {
            take_back();
            say_cuts(true);
            release_notes(VAPI_OK);
            flush_output();
            quit_message();
            v1_close();
            return;
        }
    }
}

}  // namespace korval

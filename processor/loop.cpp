// The byte-level processing loop: assembles channel messages, runs them through the
// transforms and sends the result.
#include "korval.h"
#include "midi_driver/in_cycle.h"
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

}  // namespace

void Processor::clear_message() { message = Message::none; }

bool Processor::two_byte_message() const { return message == Message::program || message == Message::channel_pressure; }
bool Processor::three_byte_message() const {
    return message == Message::note || message == Message::controller || message == Message::poly_pressure ||
           message == Message::pitch_bend;
}

void Processor::centre_velocity() {
    if (settings.velocity == -1) return;
    if (settings.velocity_channel != -1 && settings.velocity_channel != new_major_lower) return;
    new_d2 = settings.velocity;
    if (settings.random_span > 0) new_d2 = static_cast<int16_t>(new_d2 + settings.random_offsets[random_next]);
    if (new_d2 > 127) new_d2 = settings.velocity;
    if (new_d2 < 1) new_d2 = 1;
    if (new_major_upper == 0x90 && with_status) ++random_next;
    if (random_next >= 32) random_next = 0;
}

void Processor::complete_message() {
    switch (message) {
        case Message::program:
            receive_2byte(texts::kProgChange, texts::kPatch);
            bump_chan();
            send_on_2byte(texts::kProgChange, texts::kPatch);
            return;
        case Message::channel_pressure:
            receive_2byte(texts::kChanAfter, texts::kPressure);
            bump_chan();
            send_on_2byte(texts::kChanAfter, texts::kPressure);
            return;
        case Message::controller:
            receive_3byte(texts::kController, texts::kContNumber, texts::kValue);
            bump_chan();
            remap_controller();
            if (new_major < 0xF0)
                send_on_3byte(mapped ? texts::kRemappedController : texts::kController, texts::kContNumber, texts::kValue);
            else if (mapped)
                system_send();
            return;
        case Message::poly_pressure:
            receive_3byte(texts::kPolyAfter, texts::kNoteNumber, texts::kPressure);
            bump_chan();
            send_on_3byte(texts::kPolyAfter, texts::kNoteNumber, texts::kPressure);
            return;
        case Message::pitch_bend:
            receive_3byte(texts::kPitchBend, texts::kLsb, texts::kMsb);
            bump_chan();
            send_on_3byte(texts::kPitchBend, texts::kLsb, texts::kMsb);
            return;
        case Message::note:
            receive_note();
            merge_major();
            centre_velocity();
            send_on_note();
            return;
        case Message::none: return;
    }
}

void Processor::data_byte(int16_t data) {
    if (next_data_byte == 0) {
        with_status = false;
        next_data_byte = 1;
    }
    if (next_data_byte == 1) old_d1 = data;
    else if (next_data_byte == 2) old_d2 = data;
    if ((two_byte_message() && next_data_byte == 1) || (three_byte_message() && next_data_byte == 2)) {
        complete_message();
        next_data_byte = 0;
    }
    if (next_data_byte == 1 && three_byte_message()) next_data_byte = 2;
}

// What a system byte does besides resetting the message state: forwarded, filtered, traced.
void Processor::system_byte(int16_t data) {
    switch (data) {
        case 0xF8:
            if (settings.show_clock) send_1byte(data);
            return;
        case 0xFE:
            if (settings.show_active) send_1byte(data);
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
            in_sysex = true;
            sysex_passed = 1;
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

void Processor::status_byte(int16_t data) {
    // Real-time bytes may stand between any two bytes of a message; they leave the
    // message in progress and running status alone.
    if (data >= 0xF8) {
        system_byte(data);
        return;
    }
    with_status = true;
    old_major_upper = static_cast<int16_t>(data & 0xF0);
    old_major_lower = static_cast<int16_t>(data & 0x0F);
    clear_message();
    next_data_byte = 0;
    old_d1 = -1;
    old_d2 = -1;
    const bool on_filter_channel = old_major_lower == settings.filter_channel;
    const bool pressure_passes = !settings.filter_pressure || !on_filter_channel;
    const bool pitch_passes = !settings.filter_pitch || !on_filter_channel;
    switch (old_major_upper) {
        case 0x80:
        case 0x90: message = Message::note; next_data_byte = 1; return;
        case 0xC0: message = Message::program; next_data_byte = 1; return;
        case 0xB0: message = Message::controller; next_data_byte = 1; return;
        case 0xA0: message = pressure_passes ? Message::poly_pressure : Message::none; next_data_byte = 1; return;
        case 0xD0: message = pressure_passes ? Message::channel_pressure : Message::none; next_data_byte = 1; return;
        case 0xE0: message = pitch_passes ? Message::pitch_bend : Message::none; next_data_byte = 1; return;
        default: system_byte(data); return;
    }
}

namespace {

// The processing handed to the driver while the trace is off: the same steps as the
// loop's, run where the bytes arrive (on JACK, inside the process cycle). Flattened: the
// raw driver hands the bytes over one at a time (the keyboard is looked at after each),
// and the processing inlined here leaves one call per byte instead of a chain of them.
[[gnu::flatten]] void process_bytes(const uint8_t* bytes, int32_t count, void* context) {
    Processor& run = *static_cast<Processor*>(context);
    if (bytes == nullptr) {
        run.input_lost();  // count is the status: VAPI_OVERRUN or VAPI_PEER_GONE
        return;
    }
    for (int32_t i = 0; i < count; ++i) run.process_byte(bytes[i]);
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
    const uint64_t lost = vapi::drain(processor.deferred, [](const Processor::Deferred& message) {
        screen_printf(message.format, message.status);
    });
    if (lost > 0) screen_printf(texts::kMoreOutputErrors, static_cast<unsigned long long>(lost));
    say_cuts(false);
}

// The processing comes back to the program's thread.
void take_back(vapi::InCycle& hand_off) {
    if (!processor.in_cycle) return;
    hand_off.take_back();
    processor.in_cycle = false;
    say_deferred();
}

// Bytes still held for the output reach it; a failure there is an output error too.
void flush_output() {
    if (const int16_t result = vapi::flush_failure(settings.out_port); result != 0) {
        program.failed = true;
        screen_printf(texts::kOutputFlush, result);
    }
}

bool open_ports() {
    int16_t result = v1_open(0, 0, program.vapi_stack, 256);
    if (result != 0) screen_printf(texts::kOpenError, result);
    bool opened = result == 0;
    result = v1_rxopen(settings.in_port, program.buf, 10000);
    if (result != 0) screen_printf(texts::kRxOpenError, result);
    opened = opened && result == 0;
    result = v1_txopen(settings.out_port, program.buf2, 256);
    if (result != 0) screen_printf(texts::kTxOpenError, result);
    return opened && result == 0;
}

// The end of the run: the processing back here, its cuts said, the notes left sounding
// released, the output flushed. ended_by: as for release_notes.
void end_run(vapi::InCycle& hand_off, int16_t ended_by) {
    take_back(hand_off);
    say_cuts(true);
    processor.release_notes(ended_by);
    if (ended_by != VAPI_OK) {
        screen_printf(texts::kInputError, ended_by);
        // The end of a file or pipe input is the end of the job, not a failure.
        if (ended_by != VAPI_END_OF_INPUT) program.failed = true;
    }
    flush_output();
    if (ended_by == VAPI_OK) quit_message();
}

}  // namespace

void quit_message() {
    screen_printf(texts::kFinished, texts::kFinishedBefore, texts::kFinishedAfter);
}

int16_t Processor::put_checked(int16_t value, const char* format) {
    int16_t result = putw(settings.out_port, value);
    // The output's peer went away (the driver says so): the show goes on, the bytes go
    // nowhere until the driver's rule finds the peer again.
    if (result == VAPI_PEER_GONE) result = 0;
    last_put = result;
    if (result == 0) [[likely]]
        return result;
    failed = true;
    // On the driver's thread nothing is printed: the program's thread says it.
    if (in_cycle) deferred.post({format, result});
    else screen_printf(format, result);
    return result;
}

void Processor::copy_received() {
    new_major_upper = old_major_upper;
    new_major_lower = old_major_lower;
    new_d1 = old_d1;
    new_d2 = old_d2;
}

void Processor::merge_major() { new_major = static_cast<int16_t>(new_major_upper | new_major_lower); }

void Processor::send_3bytes() {
    const bool sent_status = put_checked(new_major, texts::kOutput3_1) == 0;
    const bool sent_d1 = put_checked(new_d1, texts::kOutput3_2) == 0;
    const bool sent_d2 = put_checked(new_d2, texts::kOutput3_3) == 0;
    // A note counts as started or ended only when all of it went out.
    if (sent_status && sent_d1 && sent_d2) note_sent(new_major, new_d1, new_d2);
}

void Processor::send_2bytes() {
    put_checked(new_major, texts::kOutput2_1);
    put_checked(new_d1, texts::kOutput2_2);
}

void Processor::send_1byte(int16_t data) { put_checked(data, texts::kOutput1_1); }

void Processor::process_byte(int16_t data) {
    if (resync.active()) [[unlikely]]
        resync_byte(data);
    if (in_sysex) {
        // A status byte other than F7 and the real-time bytes means the F7 was lost
        // (a pulled cable): the dump ends here and the byte starts what follows.
        if (data >= 0x80 && data <= 0xF6) {
            in_sysex = false;
            status_byte(data);
            return;
        }
        send_1byte(data);
        if (data < 0xF8) ++sysex_passed;
        if (data == 0xF7) in_sysex = false;
        else return;
    }
    if (data < 0x80) data_byte(data);
    else status_byte(data);
}

void loop_function() {
    if (!open_ports()) program.failed = true;
    processor.message = Message::none;
    processor.in_sysex = false;
    platform::screen_sync(true);

    // The trace prints, which the driver's real-time thread must not: with it on, the
    // processing stays here.
    vapi::InCycle hand_off;
    if (!settings.trace) {
        processor.in_cycle = true;
        if (!hand_off.install(settings.in_port, process_bytes, &processor)) processor.in_cycle = false;
    }
    for (;;) {
        const int16_t data = v1_get(settings.in_port);
        if (data >= 0) {
            processor.process_byte(data);
            platform::screen_sync(false);
        } else if (data == VAPI_OVERRUN || data == VAPI_PEER_GONE) {
            // A live show goes on: the loss is said, and what follows is processed whole
            // or not at all (a processor on the driver's thread has heard of it there).
            // A peer that went away the driver says, and waits for it.
            if (!processor.in_cycle) processor.input_lost();
            if (data == VAPI_OVERRUN) screen_printf(texts::kOverrun, data);
            platform::screen_sync(true);
        } else if (data != VAPI_NOTHING) {
            end_run(hand_off, data);
            v1_close();
            return;
        } else {
            if (processor.in_cycle) say_deferred();
            platform::screen_sync(true);
        }
        // Each byte taken, as each idle pass, is followed by a look at the keyboard.
        if (quit_wanted(data < 0)) {
            end_run(hand_off, VAPI_OK);
            v1_close();
            return;
        }
    }
}

}  // namespace korval

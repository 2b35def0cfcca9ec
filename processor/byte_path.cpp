// The byte path: korval's processing of received bytes, where the bytes arrive. It
// assembles channel messages, runs them through the transforms and sends the result;
// where received bytes were lost it keeps to whole messages or none. Runs on the thread
// that runs the processor (processor.h) and prints nothing: the trace, which prints, is
// on only where that is the program's thread.
#include "processor.h"
#include "texts.h"

namespace korval {

// Flattened: the raw driver hands the bytes over one at a time (the keyboard is looked
// at after each), and the processing inlined here leaves one call per byte instead of a
// chain of them.
[[gnu::flatten]] void Processor::process_bytes(const uint8_t* bytes, int32_t count, void* context) {
    Processor& processor = *static_cast<Processor*>(context);
    if (bytes == nullptr) {
        processor.input_lost();  // count is the status: VAPI_OVERRUN or VAPI_PEER_GONE
        return;
    }
    for (int32_t i = 0; i < count; ++i) processor.process_byte(bytes[i]);
}

void Processor::process_byte(int16_t data) {
    if (resync_.active()) [[unlikely]]
        resync_byte(data);
    if (in_sysex_) {
        // A status byte other than F7 and the real-time bytes means the F7 was lost
        // (a pulled cable): the dump ends here and the byte starts what follows.
        if (data >= 0x80 && data <= 0xF6) {
            in_sysex_ = false;
            status_byte(data);
            return;
        }
        send_1byte(data);
        if (data < 0xF8) ++sysex_passed_;
        if (data == 0xF7) in_sysex_ = false;
        else return;
    }
    if (data < 0x80) data_byte(data);
    else status_byte(data);
}

bool Processor::two_byte_message() const {
    return message_ == Message::program || message_ == Message::channel_pressure;
}
bool Processor::three_byte_message() const {
    return message_ == Message::note || message_ == Message::controller || message_ == Message::poly_pressure ||
           message_ == Message::pitch_bend;
}

void Processor::data_byte(int16_t data) {
    if (next_data_byte_ == 0) {
        with_status_ = false;
        next_data_byte_ = 1;
    }
    if (next_data_byte_ == 1) record_.old_d1 = data;
    else if (next_data_byte_ == 2) record_.old_d2 = data;
    if ((two_byte_message() && next_data_byte_ == 1) || (three_byte_message() && next_data_byte_ == 2)) {
        complete_message();
        next_data_byte_ = 0;
    }
    if (next_data_byte_ == 1 && three_byte_message()) next_data_byte_ = 2;
}

void Processor::status_byte(int16_t data) {
    // Real-time bytes may stand between any two bytes of a message; they leave the
    // message in progress and running status alone.
    if (data >= 0xF8) {
        system_byte(data);
        return;
    }
    with_status_ = true;
    record_.old_major_upper = static_cast<int16_t>(data & 0xF0);
    record_.old_major_lower = static_cast<int16_t>(data & 0x0F);
    message_ = Message::none;
    next_data_byte_ = 0;
    record_.old_d1 = -1;
    record_.old_d2 = -1;
    const bool on_filter_channel = record_.old_major_lower == settings_.filter_channel;
    const bool pressure_passes = !settings_.filter_pressure || !on_filter_channel;
    const bool pitch_passes = !settings_.filter_pitch || !on_filter_channel;
    switch (record_.old_major_upper) {
        case 0x80:
        case 0x90: message_ = Message::note; next_data_byte_ = 1; return;
        case 0xC0: message_ = Message::program; next_data_byte_ = 1; return;
        case 0xB0: message_ = Message::controller; next_data_byte_ = 1; return;
        case 0xA0: message_ = pressure_passes ? Message::poly_pressure : Message::none; next_data_byte_ = 1; return;
        case 0xD0: message_ = pressure_passes ? Message::channel_pressure : Message::none; next_data_byte_ = 1; return;
        case 0xE0: message_ = pitch_passes ? Message::pitch_bend : Message::none; next_data_byte_ = 1; return;
        default: system_byte(data); return;
    }
}

// What a system byte does besides resetting the message state: forwarded, filtered, traced.
void Processor::system_byte(int16_t data) {
    switch (data) {
        case 0xF8:
            if (settings_.show_clock) send_1byte(data);
            return;
        case 0xFE:
            if (settings_.show_active) send_1byte(data);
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
            in_sysex_ = true;
            sysex_passed_ = 1;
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

void Processor::complete_message() {
    switch (message_) {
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
            if (record_.new_major < 0xF0)
                send_on_3byte(mapped_ ? texts::kRemappedController : texts::kController, texts::kContNumber,
                              texts::kValue);
            else if (mapped_)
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

void Processor::centre_velocity() {
    if (settings_.velocity == -1) return;
    if (settings_.velocity_channel != -1 && settings_.velocity_channel != record_.new_major_lower) return;
    int16_t& velocity = record_.new_d2;
    velocity = settings_.velocity;
    if (settings_.random_span > 0) velocity = static_cast<int16_t>(velocity + settings_.random_offsets[random_next_]);
    if (velocity > 127) velocity = settings_.velocity;
    if (velocity < 1) velocity = 1;
    if (record_.new_major_upper == 0x90 && with_status_) ++random_next_;
    if (random_next_ >= 32) random_next_ = 0;
}

void Processor::copy_received() {
    record_.new_major_upper = record_.old_major_upper;
    record_.new_major_lower = record_.old_major_lower;
    record_.new_d1 = record_.old_d1;
    record_.new_d2 = record_.old_d2;
}

void Processor::merge_major() {
    record_.new_major = static_cast<int16_t>(record_.new_major_upper | record_.new_major_lower);
}

int16_t Processor::put_checked(int16_t value, const char* format) {
    int16_t result = putw_(settings_.out_port, value);
    // The output's peer went away (the driver says so): the show goes on, the bytes go
    // nowhere until the driver's rule finds the peer again.
    if (result == VAPI_PEER_GONE) result = 0;
    last_put_ = result;
    if (result == 0) [[likely]]
        return result;
    failed_ = true;
    reports_.output_failed(format, result);
    return result;
}

void Processor::send_3bytes() {
    const bool sent_status = put_checked(record_.new_major, texts::kOutput3_1) == 0;
    const bool sent_d1 = put_checked(record_.new_d1, texts::kOutput3_2) == 0;
    const bool sent_d2 = put_checked(record_.new_d2, texts::kOutput3_3) == 0;
    // A note counts as started or ended only when all of it went out.
    if (sent_status && sent_d1 && sent_d2) note_sent(record_.new_major, record_.new_d1, record_.new_d2);
}

void Processor::send_2bytes() {
    put_checked(record_.new_major, texts::kOutput2_1);
    put_checked(record_.new_d1, texts::kOutput2_2);
}

void Processor::send_1byte(int16_t data) { put_checked(data, texts::kOutput1_1); }

// Where received bytes were lost: korval forgets the message in progress, assumes no
// running status, does not continue a SysEx (and sends no F7 that did not arrive: the
// next status byte ends it for every receiver), and drops what comes up to the next
// status byte, counting it for the user.
void Processor::input_lost() {
    resync_.lost(in_sysex_, sysex_passed_);
    in_sysex_ = false;
    message_ = Message::none;
    next_data_byte_ = 0;
    record_.old_d1 = -1;
    record_.old_d2 = -1;
}

void Processor::resync_byte(int16_t data) {
    // A data byte is dropped by the message state the loss cleared; an F7 is never sent.
    if (resync_.ends(static_cast<uint8_t>(data))) end_resync();
}

void Processor::end_resync() {
    if (platform::InputCut done; resync_.finish(done)) reports_.input_cut(done);
}

void Processor::end_input_cut() {
    if (resync_.active()) end_resync();
}

}  // namespace korval

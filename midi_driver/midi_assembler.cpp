/*
 * Sorts a MIDI byte stream into events, one byte per put() call. Each byte is tried as real-time,
 * then as part of an open SysEx, then as a status byte, and last as data for a short message.
 * Short messages build up in message_ and SysEx in sysex_; a SysEx starts only after
 * drop_partial() has emptied the former, so the two are never in progress together.
 */
#include "midi_assembler.h"

namespace vapi {

int MidiAssembler::message_length(uint8_t status) {
    if (status < 0x80) return 0;
    if (status < 0xF0) {
        const uint8_t type = status & 0xF0;
        return type == 0xC0 || type == 0xD0 ? 2 : 3;
    }
    switch (status) {
        case 0xF0:
        case 0xF7: return 0;
        case 0xF1:
        case 0xF3: return 2;
        case 0xF2: return 3;
        default: return 1;  // F4, F5, F6 and real-time
    }
}

void MidiAssembler::drop_partial() {
    if (needed_ != 0) dropped_ += have_;
    needed_ = 0;
    have_ = 0;
}

void MidiAssembler::send_sysex(Sink& sink) {
    if (sysex_have_ == 0) return;
    sink.send(std::span<const uint8_t>(sysex_, sysex_have_));
    sysex_have_ = 0;
}

void MidiAssembler::put(uint8_t byte, Sink& sink) {
    if (byte >= 0xF8) {
        // Held SysEx bytes go first, so the order of bytes on the wire is kept.
        if (in_sysex_) send_sysex(sink);
        sink.send(std::span<const uint8_t>(&byte, 1));
        return;
    }
    if (in_sysex_) {
        if (byte < 0x80 || byte == 0xF7) {
            // The index stays inside sysex_: piece_ is at most kSysexPiece, and reaching it
            // empties the buffer in the same call.
            sysex_[sysex_have_++] = byte;
            if (byte == 0xF7) in_sysex_ = false;
            if (byte == 0xF7 || sysex_have_ >= piece_) send_sysex(sink);
            return;
        }
        // Any other status byte ends the SysEx; what it held goes out unterminated.
        send_sysex(sink);
        in_sysex_ = false;
    }
    if (byte >= 0x80) {
        drop_partial();
        // Only channel statuses carry over as running status; F0 to F7 cancel it. Real-time bytes
        // returned earlier and leave it alone.
        running_ = byte < 0xF0 ? byte : 0;
        if (byte == 0xF0) {
            in_sysex_ = true;
            sysex_[0] = byte;
            sysex_have_ = 1;
            return;
        }
        if (byte == 0xF7) {
            ++dropped_;
            return;
        }
        const int length = message_length(byte);
        if (length == 1) {
            sink.send(std::span<const uint8_t>(&byte, 1));
            return;
        }
        message_[0] = byte;
        have_ = 1;
        needed_ = static_cast<std::size_t>(length);
        return;
    }
    if (needed_ == 0) {
        if (running_ == 0) {
            ++dropped_;
            return;
        }
        // After 90 3C 40 has left, 3E finds no message in progress, so 90 is put back in front and
        // the next 40 completes 90 3E 40.
        message_[0] = running_;
        have_ = 1;
        needed_ = static_cast<std::size_t>(message_length(running_));
    }
    message_[have_++] = byte;
    if (have_ == needed_) {
        sink.send(std::span<const uint8_t>(message_, have_));
        have_ = 0;
        needed_ = 0;
    }
}

void MidiAssembler::flush(Sink& sink) { send_sysex(sink); }

void MidiAssembler::set_piece_size(std::size_t size) {
    piece_ = size < kSmallestPiece ? kSmallestPiece : size > kSysexPiece ? kSysexPiece : size;
}

void MidiAssembler::clear() {
    have_ = 0;
    needed_ = 0;
    running_ = 0;
    in_sysex_ = false;
    sysex_have_ = 0;
}

}  // namespace vapi

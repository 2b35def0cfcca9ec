// Turns the byte stream a program hands to v1_putw into the events that message-based
// MIDI systems (ALSA sequencer, JACK) carry. Pure: no system calls, no threads.
//
// - Channel and system common messages leave whole, with their status byte, as soon as
//   their last data byte arrives; running status is expanded.
// - Real-time bytes (F8..FF) leave at once as one-byte events, even in the middle of
//   another message or of a SysEx, which then carries on around them (the SysEx bytes
//   held before the real-time byte leave just before it).
// - SysEx leaves in pieces of at most kSysexPiece bytes (fewer where the link needs it:
//   set_piece_size): a piece is sent when it is full, at F7, when another status byte
//   ends the SysEx, and on flush(), so nothing waits for an F7 that may be far away.
// - Bytes that can form no message (data bytes with no status, an F7 outside a SysEx,
//   the start of a message cut off by another status byte) are counted in dropped().
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vapi {

class MidiAssembler {
public:
    static constexpr std::size_t kSysexPiece = 256;
    // The smallest piece: a short message (3 bytes at most) always leaves whole.
    static constexpr std::size_t kSmallestPiece = 3;

    class Sink {
    public:
        virtual void send(std::span<const uint8_t> event) = 0;

    protected:
        ~Sink() = default;
    };

    void put(uint8_t byte, Sink& sink);
    // Sends the SysEx bytes held so far; an unfinished short message stays held.
    void flush(Sink& sink);
    // Forgets everything held (the dropped count stays).
    void clear();
    // SysEx pieces of at most size bytes from now on (kSmallestPiece to kSysexPiece).
    void set_piece_size(std::size_t size);

    [[nodiscard]] uint64_t dropped() const { return dropped_; }
    [[nodiscard]] bool in_sysex() const { return in_sysex_; }

    // True when an event is (part of) a SysEx rather than a short message: it starts
    // with F0, or continues one with data bytes or the closing F7.
    static bool is_sysex(std::span<const uint8_t> event) {
        return !event.empty() && (event[0] == 0xF0 || event[0] == 0xF7 || event[0] < 0x80);
    }
    // Length of the message a status byte starts (1 for real-time and one-byte system
    // messages), 0 for F0 and F7.
    static int message_length(uint8_t status);

private:
    void drop_partial();
    void send_sysex(Sink& sink);

    uint8_t message_[3] = {};
    std::size_t have_ = 0;      // bytes of message_ filled
    std::size_t needed_ = 0;    // length of the message in progress, 0: none
    uint8_t running_ = 0;       // status for running status, 0: none
    bool in_sysex_ = false;
    uint8_t sysex_[kSysexPiece] = {};
    std::size_t sysex_have_ = 0;
    std::size_t piece_ = kSysexPiece;
    uint64_t dropped_ = 0;
};

}  // namespace vapi

/*
 * Counts the notes sounding per channel and key from the bytes that leave a port, marks in a
 * bitmap those that may hang when the peer goes, and later hands out one note-off per call until
 * the bitmap is empty.
 */
#include "held_notes.h"

namespace vapi {

void HeldNotes::note(uint8_t status, uint8_t key, uint8_t velocity, uint32_t now) {
    const int type = status & 0xF0;
    if (type != 0x80 && type != 0x90) return;
    const std::size_t at = static_cast<std::size_t>(status & 0x0F) * 128 + (key & 0x7F);
    if (type == 0x90 && velocity != 0) {
        if (on_[at] < UINT8_MAX) ++on_[at];
        return;
    }
    if (on_[at] > 0) --on_[at];
    // Zero means never ended, so an end at clock 0 is stored as 1.
    ended_at_[at] = now == 0 ? 1 : now;
}

void HeldNotes::sent_byte(uint8_t byte, uint32_t now) {
    if (byte >= 0xF8) return;  // real-time: running status and the note go on around it
    if (byte >= 0x80) {
        status_ = byte < 0xF0 ? byte : 0;  // system messages end running status
        have_ = 0;
        return;
    }
    if (status_ == 0) return;
    data_[have_++] = byte;
    const int type = status_ & 0xF0;
    const std::size_t length = type == 0xC0 || type == 0xD0 ? 1 : 2;
    if (have_ < length) return;
    have_ = 0;
    if (length == 2) note(status_, data_[0], data_[1], now);
}

void HeldNotes::peer_gone(uint32_t now, uint32_t window) {
    for (std::size_t at = 0; at < kNotes; ++at) {
        // Unsigned subtraction survives a clock wrap: ended at 0xFFFFFFF0 and now 0x10 gives 32.
        const bool recent = ended_at_[at] != 0 && now - ended_at_[at] <= window;
        if (on_[at] > 0 || recent) hanging_[at / 64] |= uint64_t{1} << (at % 64);
    }
    cursor_ = 0;
    releasing_ = true;
}

bool HeldNotes::next_release(uint8_t* out) {
    for (; cursor_ < kWords; ++cursor_) {
        uint64_t& word = hanging_[cursor_];
        if (word == 0) continue;
        const int bit = __builtin_ctzll(word);
        // Clears the lowest set bit, so each note is released once. Bit 5 of word 3 is index 197:
        // channel nibble 1, key 69, sent as 0x81 69 64.
        word &= word - 1;
        const std::size_t at = cursor_ * 64 + static_cast<std::size_t>(bit);
        out[0] = static_cast<uint8_t>(0x80 | (at / 128));
        out[1] = static_cast<uint8_t>(at % 128);
        out[2] = kReleaseVelocity;
        return true;
    }
    releasing_ = false;
    return false;
}

}  // namespace vapi

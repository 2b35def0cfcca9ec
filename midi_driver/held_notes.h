// The notes an output port has sent on and not yet off, kept where events leave the
// port, so that those left sounding at a peer that went away are ended when the rule
// connects it again (a synthesizer that stayed on behind an unplugged interface or a cut
// network link would hold them for ever). Pure, allocated once: it may live on JACK's
// process thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vapi {

class HeldNotes {
public:
    static constexpr uint8_t kReleaseVelocity = 0x40;

    // One whole message that left the port, at `now` (the caller's clock: ms, frames).
    void sent(const uint8_t* bytes, std::size_t size, uint32_t now) {
        if (size == 3) note(bytes[0], bytes[1], bytes[2], now);
    }
    // One byte of a stream that left the port (running status, real-time bytes between).
    void sent_byte(uint8_t byte, uint32_t now);

    // The peer went: what may sound there now are the notes on, and those ended within
    // `window` before now, whose note-off may have gone out after the peer had gone but
    // before anyone could tell.
    void peer_gone(uint32_t now, uint32_t window);
    // The peer is back: the next note-off to send for what peer_gone() kept (3 bytes into
    // out), false when there is none left.
    bool next_release(uint8_t* out);
    [[nodiscard]] bool releasing() const { return releasing_; }

private:
    static constexpr std::size_t kNotes = std::size_t{16} * 128;
    static constexpr std::size_t kWords = kNotes / 64;

    void note(uint8_t status, uint8_t key, uint8_t velocity, uint32_t now);

    std::array<uint8_t, kNotes> on_{};        // note-ons not yet ended, per channel * 128 + key
    std::array<uint32_t, kNotes> ended_at_{};  // when each last ended (0: never)
    std::array<uint64_t, kWords> hanging_{};   // to end once the peer is back
    std::size_t cursor_ = 0;
    bool releasing_ = false;
    // sent_byte(): the stream's running status and the data bytes of a note so far.
    uint8_t status_ = 0;
    uint8_t data_[2] = {};
    std::size_t have_ = 0;
};

}  // namespace vapi

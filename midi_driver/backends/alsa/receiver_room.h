// Room in the input pools of the clients an output port sends to.
//
// A user client whose input pool overflows loses everything it held: the sequencer
// clears its pool when it reads next. A direct event fails only once that has happened,
// and nothing else tells a sender that a receiver is filling up, so a port that sends
// faster than its receivers read (a dump passed on after the input thread caught up)
// would wipe what they held. Before it sends, a port therefore looks at the room its
// receivers have left (the sequencer answers that for any client) and sends no more
// than that until it looks again. Kernel clients (hardware ports, Midi Through,
// snd-virmidi) have no such pool and never hold a port back.
#pragma once

#include <alsa/asoundlib.h>

#include <cstddef>

namespace vapi {

class ReceiverRoom {
public:
    // Cells an event takes in a receiver's pool: one, and for SysEx its bytes in cells of
    // an event's size.
    static std::size_t cells_of(const snd_seq_event_t& event);

    // Whether what the receivers had room for when last looked at still holds cells more.
    [[nodiscard]] bool covers(std::size_t cells) const { return budget_ >= cells; }
    // Looks at the receivers of our port seq_port again (seq_fd: the handle's
    // descriptor). What this port sent before must have reached them.
    void look(snd_seq_t* seq, int seq_fd, int seq_port);
    // The event went: it takes its cells from what was seen.
    void took(std::size_t cells) { budget_ = budget_ > cells ? budget_ - cells : 0; }

private:
    std::size_t budget_ = 0;
};

// Free cells in a client's input pool, or -1 where it has none to fill (a kernel client)
// or cannot be asked. In a file of its own: the kernel's header clashes with alsa-lib's.
long input_pool_free(int seq_fd, int client);

}  // namespace vapi

// The in-cycle hand-off as a program runs it (v1_process in vapi.h): a processor
// installed on an input port for the run, taken back on the program's thread before
// that thread reads alone what the processor used, the output flushed after it, and
// the mailboxes the processor posted to emptied there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "midi_driver/vapi.h"
#include "platform/mailbox.h"

namespace vapi {

// Owns one installed processor; the program's thread alone calls it. Taken back at the
// latest when it goes out of scope.
class InCycle {
public:
    InCycle() = default;
    InCycle(const InCycle&) = delete;
    InCycle& operator=(const InCycle&) = delete;
    ~InCycle() { take_back(); }

    // False when the driver refused it: the processing then stays on the program's thread.
    bool install(int16_t port, vapi_processor processor, void* context, int16_t flags = 0) {
        port_ = port;
        installed_ = v1_process(port, processor, context, flags) == VAPI_OK;
        return installed_;
    }
    bool installed() const { return installed_; }
    // Returns once the processor will not run again (with vapi.h's one escape on JACK).
    void take_back() {
        if (!installed_) return;
        v1_process(port_, nullptr, nullptr, 0);
        installed_ = false;
    }

private:
    int16_t port_ = 0;
    bool installed_ = false;
};

// v1_flush at the end of a run: 0, or the failure to be said. A port that never opened
// has said so already, and a peer that went away the driver says.
inline int16_t flush_failure(int16_t port) {
    const int16_t result = v1_flush(port);
    if (result == VAPI_PORT_NOT_OPEN || result == VAPI_NOT_OPEN || result == VAPI_PEER_GONE) return VAPI_OK;
    return result;
}

// The receiving end: hands each message waiting in the box to say, in order; returns
// how many found the box full since the last call.
template <typename T, std::size_t N, typename Say>
uint64_t drain(platform::Mailbox<T, N>& box, Say&& say) {
    T message{};
    while (box.take(message)) say(message);
    return box.take_lost();
}

}  // namespace vapi

// The in-cycle hand-off as a program runs it (v1_process in vapi.h): a processor
// installed on an input port for the run and taken back on the program's thread before
// that thread uses it, the output flushed after it, and the mailboxes the processor
// posted to emptied there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "midi_driver/vapi.h"
#include "platform/mailbox.h"

namespace vapi {

// Holds a program's processor (what it does with one input port's bytes) and hands it
// to the driver for the run; the program's thread alone calls it. While the driver has
// the processor, the program's thread has no way to it: take_back() returns it, once it
// will not run again (with vapi.h's one escape on JACK), or at once where it was never
// installed. Taken back at the latest when the hand-off goes out of scope.
template <typename Processor>
class InCycle {
public:
    template <typename... Args>
    explicit InCycle(Args&&... args) : processor_(std::forward<Args>(args)...) {}
    InCycle(const InCycle&) = delete;
    InCycle& operator=(const InCycle&) = delete;
    ~InCycle() { remove(); }

    // run: the driver's call (v1_process), with the processor as its context. False when
    // the driver refused it: the processing then stays on the program's thread.
    bool install(int16_t port, vapi_processor run, int16_t flags = 0) {
        remove();
        port_ = port;
        installed_ = v1_process(port, run, &processor_, flags) == VAPI_OK;
        return installed_;
    }
    Processor& take_back() {
        remove();
        return processor_;
    }

private:
    void remove() {
        if (!installed_) return;
        v1_process(port_, nullptr, nullptr, 0);
        installed_ = false;
    }

    Processor processor_;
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
    while (box.receive(message)) say(message);
    return box.collect_missed();
}

}  // namespace vapi

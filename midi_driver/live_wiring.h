// What the back ends for MIDI services (ALSA sequencer, JACK) share to keep in1= (in2=,
// out1=, out2=) as standing rules (wiring.h): the rules of a client's ports, the lines
// that tell the user what changed, and the mark a lost peer leaves in a receive stream.
//
// Threads: the program's thread takes the rules' first look when it opens a port; later
// one thread of the back end's own follows them (ALSA: the input thread, which reads the
// sequencer's announcements with the MIDI; JACK: a wiring thread, woken by JACK's
// notification callbacks). Both hold the rules' lock while they look and act.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "backend.h"
#include "wiring.h"

namespace vapi::live {

// Our ports as the rules count them: inputs 0 .. kPorts-1, then the outputs.
constexpr int kEnds = 2 * kPorts;
constexpr int input_end(int port) { return port; }
constexpr int output_end(int port) { return kPorts + port; }
constexpr bool is_output(int end) { return end >= kPorts; }
constexpr int port_of(int end) { return end % kPorts; }

// How long ago a note-off may have left for a peer that had already gone unnoticed:
// such notes are ended too when the peer is back.
constexpr uint32_t kHeldNotesWindowMs = 2000;

// Where a port's wired peer went away, in a receive stream with one producer and one
// consumer (as LossMark): v1_get answers VAPI_PEER_GONE once there. Lock-free.
class PeerMark {
public:
    // Producer: the peer's bytes end at position.
    void mark(uint64_t position) {
        uint64_t none = 0;
        at_.compare_exchange_strong(none, position + 1, std::memory_order_release, std::memory_order_relaxed);
    }
    // Consumer, before it reads at position: true once when the mark lies there.
    bool take(uint64_t position) {
        const uint64_t at = at_.load(std::memory_order_acquire);
        if (at == 0 || position + 1 < at) return false;
        at_.store(0, std::memory_order_relaxed);
        return true;
    }

private:
    std::atomic<uint64_t> at_{0};  // position + 1; 0: none
};

// What a back end does for its rules. Called with the rules' lock held.
class Wirer {
public:
    // The ports that could be the end's peer now, what the end is connected to, and on
    // the thread that follows the rules, what went since it last followed them.
    virtual wiring::Facts facts(int end) = 0;
    // Connects the end to port; false (and why on stderr) when the service refused.
    virtual bool connect(int end, const wiring::Port& port) = 0;
    // The rule of the end lost its peer, or connected one again after that.
    virtual void peer_lost(int end) = 0;
    virtual void peer_found(int end) = 0;

protected:
    ~Wirer() = default;
};

class Rules {
public:
    // The rules of in1= .. out2=; addresses: "20:0" names an address (ALSA); settle_ms:
    // see wiring::Rule.
    void set(const Settings& settings, bool addresses, int64_t settle_ms);
    [[nodiscard]] bool any() const;
    [[nodiscard]] const std::string& text(int end) const { return rules_[end].text(); }

    // The program's thread, as it opens the end: the rule's first look. 0 when there is
    // no rule or it is wired; VAPI_NO_DEVICE when nothing matches yet (the rule waits for
    // it; the back end says so); VAPI_IO_ERROR when the service refused (it said why).
    int first_look(int end, Wirer& wirer);
    // The thread that follows the rules, when the service's ports or connections may
    // have changed: every open end's rule looks again, acts, and says on stderr what
    // changed. Returns when a rule wants to look again though nothing changes (the
    // monotonic clock's ms), or -1.
    int64_t follow(Wirer& wirer);
    // The program's thread at close: no end follows its rule any more.
    void close();

private:
    int64_t follow_end(int end, Wirer& wirer);

    std::mutex lock_;
    wiring::Rule rules_[kEnds];
    bool open_[kEnds] = {};
};

}  // namespace vapi::live

// Whole SysEx or none on the way out. Where events of one output stream may fail to go
// out (no room, refused, a cycle that ran late), a SysexGate follows the stream: once a
// piece of a SysEx did not go out, nothing more of that SysEx does, up to the status
// byte that ends it, so no receiver sees the bytes after a hole joined to those before
// it; its F7 is not sent either, as the next status byte ends it for every receiver.
// Each cut is reported once the SysEx ends: its length as it was handed over (F0 up to
// its F7 or to the status byte that ended it) and how many of its bytes went out.
//
// Pure bookkeeping, no system calls: safe on a real-time thread. One gate per stream and
// thread; CutLog says the reports on the program's thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/mailbox.h"

namespace vapi {

enum class CutReason : uint8_t {
    no_room,     // the port or its queue had no room for a piece
    refused,     // the MIDI service refused a piece
    late_cycle,  // a JACK cycle that ran past its deadline may have lost what it sent
    ending,      // the program ended before the piece could go
};

// What a gate needs of an event: its first and last bytes and its length.
struct EventShape {
    uint8_t first = 0;
    uint8_t last = 0;
    std::size_t size = 0;
    EventShape() = default;
    EventShape(uint8_t first_byte, uint8_t last_byte, std::size_t length) : first(first_byte), last(last_byte), size(length) {}
    EventShape(std::span<const uint8_t> event)  // NOLINT(google-explicit-constructor): the common case
        : first(event.empty() ? 0 : event.front()), last(event.empty() ? 0 : event.back()), size(event.size()) {}
};

struct SysexCut {
    uint64_t size = 0;  // bytes of the SysEx as handed over
    uint64_t sent = 0;  // bytes of it that went out before the cut
    CutReason reason = CutReason::no_room;
};

class SysexGate {
public:
    // Where a cut SysEx ends, the gate hands its report here.
    using Report = void (*)(void* context, const SysexCut& cut);
    SysexGate() = default;
    SysexGate(Report report, void* context) : report_(report), context_(context) {}
    void set_report(Report report, void* context) {
        report_ = report;
        context_ = context;
    }

    // Before an event is sent here: false when it belongs to a SysEx already cut (the
    // caller drops it and counts it as not sent).
    bool admit(EventShape event);
    // After an admitted event: it went out, or it did not (why).
    void sent(EventShape event);
    void failed(EventShape event, CutReason why);
    // What went out of the SysEx in progress may be lost (a late cycle): the rest is cut.
    void cut_in_progress(CutReason why);
    // Bytes of the SysEx in progress counted as sent that did not go out after all.
    void withdraw(uint64_t bytes) { sent_ -= bytes < sent_ ? bytes : sent_; }
    // The stream ends: a cut SysEx that never ended is reported now.
    void finish();
    // Forgets the SysEx in progress (the stream was cleared), reporting a cut one.
    void clear() { finish(); }

    [[nodiscard]] bool in_sysex() const { return in_sysex_; }

private:
    void end_sysex();

    Report report_ = nullptr;
    void* context_ = nullptr;
    bool in_sysex_ = false;
    bool cut_ = false;
    CutReason reason_ = CutReason::no_room;
    uint64_t size_ = 0;
    uint64_t sent_ = 0;
};

// The reports of one output port, said on stderr by the program's thread: the first few
// one line each, the rest summed into one line at close, so that a sustained overload
// does not print thousands of lines. Gates on a real-time thread post to the mailbox;
// gates on other threads may say theirs at once.
class CutLog {
public:
    static constexpr uint64_t kSaidEach = 3;

    // A real-time thread: waits for the program's thread.
    void post(const SysexCut& cut) { from_realtime_.post(cut); }
    // Any thread but a real-time one.
    void say(int port, const SysexCut& cut);
    // The program's thread: says what the real-time thread posted.
    void say_posted(int port);
    // At close: the sum of those not said one by one.
    void say_rest(int port);

    // A gate's report function for each kind of thread; context: the CutLog.
    static void post_report(void* log, const SysexCut& cut) { static_cast<CutLog*>(log)->post(cut); }

private:
    platform::Mailbox<SysexCut, 64> from_realtime_;
    std::atomic<uint64_t> said_{0};
    std::atomic<uint64_t> more_{0};
    std::atomic<uint64_t> more_bytes_{0};
    std::atomic<uint64_t> unposted_{0};
};

}  // namespace vapi

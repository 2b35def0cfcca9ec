/*
 * Carries bytes between a program and a MIDI service's thread, and tells the user what was lost on
 * the way. An eventfd wakes the program when input arrives. Outgoing bytes pass through an
 * assembler, then a SysEx gate, then the back end's EventSender, with a separate assembler and
 * gate for the program's thread and the processing thread. Losses are said or counted while the
 * port runs, and report_losses prints the remaining totals once the service's thread has stopped.
 */
#include "live_ports.h"

#include "platform/breakable_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vapi::live {

std::string client_name(const Settings& settings) {
    if (!settings.name.empty()) return settings.name;
    const char* name = program_invocation_short_name;
    return name != nullptr && *name != '\0' ? name : "vapi";
}

// Non-blocking, so neither raising nor lowering the signal can stall its thread. Several raises
// before a wait add up in the counter and cause a single wake.
int make_signal() { return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

void raise_signal(int fd) {
    // The result can be ignored when the counter is full: the write fails, but the signal is
    // already up.
    const uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}

void wait_signal(int fd, int max_us) {
    pollfd poll_fd{fd, POLLIN, 0};
    if (platform::breakable_wait(&poll_fd, 1, max_us) == platform::Woken::ready) {
        // One read resets the counter to zero however often it was raised, so after a wake the
        // caller must look at all that has arrived, not at one item per signal.
        uint64_t count = 0;
        (void)!::read(fd, &count, sizeof count);
    }
}

bool Input::take_loss(int port, const ServiceLoss& service) {
    uint64_t lost = 0;
    bool unknown = false;
    if (!losses.take(ring->consumed(), lost, unknown)) return false;
    // From the fourth loss on, only the totals grow, but the answer is still true, so the caller
    // hears of each loss even when nothing is printed.
    if (said >= kSaidEach) {
        if (unknown) ++more_unknown;
        more_bytes += lost;
        return true;
    }
    ++said;
    if (unknown) std::fprintf(stderr, "vapi: %s MIDI input %d: %s\n", service.before, port + 1, service.after);
    if (lost > 0)
        std::fprintf(stderr, "vapi: %llu received bytes were lost on MIDI input %d: the program did not take them in time\n",
                     static_cast<unsigned long long>(lost), port + 1);
    return true;
}

namespace {

// Turns the events an assembler completes into sends through the stream's SysEx gate,
// keeping the first failure.
struct Sink final : MidiAssembler::Sink {
    Sink(EventSender& to, Output& output_port, SysexGate& stream_gate, int port_number, bool on_processing)
        : sender(to), output(output_port), gate(stream_gate), port(port_number), processing(on_processing) {}
    void send(std::span<const uint8_t> event) override {
        // Once a SysEx has been cut, its remaining pieces are refused here and only counted, so
        // the service never gets a tail without its beginning.
        if (!gate.admit(event)) {
            output.count_not_sent(event.size());  // the rest of a SysEx that was cut
            return;
        }
        const Sent sent = sender.send_event(port, event, processing);
        // The gate must learn the outcome of each event, since a failed piece decides whether the
        // following ones are admitted.
        if (sent.out) gate.sent(event);
        else gate.failed(event, sent.why);
        // A later success or a different failure does not replace the first one, and the remaining
        // events are still sent.
        if (status == 0) status = sent.status;
    }
    EventSender& sender;
    Output& output;
    SysexGate& gate;
    int port;
    bool processing;
    int status = 0;
};

}  // namespace

Output::Output(bool realtime) {
    gate_[0].set_report(say_now, this);
    // A real-time thread must not print, so its cuts are posted to the log for the program's
    // thread to say.
    if (realtime) gate_[1].set_report(CutLog::post_report, &cuts_);
    else gate_[1].set_report(say_now, this);
}

void Output::say_now(void* output, const SysexCut& cut) {
    auto* self = static_cast<Output*>(output);
    self->cuts_.say(self->port_, cut);
}

int Output::put(EventSender& sender, int port, uint8_t byte, bool processing) {
    const int which = processing ? 1 : 0;
    // The sink lives for this call only, so the status covers just the events this byte completed;
    // a byte that completes none returns 0.
    Sink sink{sender, *this, gate_[which], port, processing};
    assembler_[which].put(byte, sink);
    return sink.status;
}

int Output::flush(EventSender& sender, int port, bool processing) {
    const int which = processing ? 1 : 0;
    Sink sink{sender, *this, gate_[which], port, processing};
    assembler_[which].flush(sink);
    return sink.status;
}

// Touches index 0 alone: the other assembler and gate belong to the processing thread, which may
// be using them now.
void Output::clear() {
    assembler_[0].clear();
    gate_[0].clear();
}

void Output::finish_gates() {
    for (SysexGate& gate : gate_) gate.finish();
}

void report_losses(int port, Input& input, Output& output, const ServiceLoss& service) {
    // The gates finish first, because that can still report cuts, and say_rest must come after
    // them to include those.
    output.finish_gates();
    output.cuts().say_rest(port);
    if (input.more_unknown > 0)
        std::fprintf(stderr, "vapi: %s MIDI input %d %llu more times: %s\n", service.before, port + 1,
                     static_cast<unsigned long long>(input.more_unknown), service.after);
    if (input.more_bytes > 0)
        std::fprintf(stderr, "vapi: %llu more received bytes were lost on MIDI input %d: the program did not take them in time\n",
                     static_cast<unsigned long long>(input.more_bytes), port + 1);
    // Back to zero, so a port used again says its first three losses one by one.
    input.said = input.more_unknown = input.more_bytes = 0;
    // Losses the program stopped reading before: said here, or never.
    if (input.losses.untold_unknown())
        std::fprintf(stderr, "vapi: %s MIDI input %d: %s\n", service.before, port + 1, service.after);
    if (const uint64_t lost = input.losses.untold(); lost > 0)
        std::fprintf(stderr, "vapi: %llu received bytes did not fit into the receive buffer of MIDI input %d and were lost\n",
                     static_cast<unsigned long long>(lost), port + 1);
    if (const uint64_t not_sent = output.not_sent(); not_sent > 0)
        std::fprintf(stderr, "vapi: %llu bytes could not be sent to MIDI output %d\n",
                     static_cast<unsigned long long>(not_sent), port + 1);
    if (const uint64_t no_message = output.no_message(); no_message > 0)
        std::fprintf(stderr, "vapi: %llu bytes given to MIDI output %d formed no MIDI message and were not sent\n",
                     static_cast<unsigned long long>(no_message), port + 1);
}

}  // namespace vapi::live

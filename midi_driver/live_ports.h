// What the back ends for MIDI services (ALSA sequencer, JACK) have in common: the
// client's name, the arrival signal, each port's receiving and sending halves, and the
// loss report.
//
// Threads: the program's thread and the service's thread that receives (ALSA's input
// thread, JACK's process thread), which also runs an installed processor and so sends.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "backend.h"
#include "loss_mark.h"
#include "midi_assembler.h"
#include "platform/breakable_wait.h"
#include "spsc_ring.h"
#include "sysex_cut.h"

namespace vapi::live {

// name=TEXT, else the program's own name ("korval").
std::string client_name(const Settings& settings);

// An eventfd that wakes the program when input arrives.
int make_signal();
// Safe on a real-time thread: one write, no lock, no allocation.
void raise_signal(int fd);
// Waits until the signal is raised, at most max_us, and lowers it again; a quit signal
// or key ends the wait (platform::breakable_wait). The program's thread only.
void wait_signal(int fd, int max_us);

// How a service says it dropped input itself, around "MIDI input N": "JACK missed
// cycles on" ... "what they brought, if anything, is lost".
struct ServiceLoss {
    const char* before;
    const char* after;
};

// A port's receiving half: what the service's thread hands to the program, and the
// processor that thread runs on it.
struct Input {
    std::unique_ptr<SpscRing> ring;  // made when the port opens
    LossMark losses;
    std::atomic<const Processing*> processing{nullptr};

    // The program's thread, before it reads: true once where received bytes were lost,
    // after saying on stderr how (v1_get answers VAPI_OVERRUN there): the first few one
    // by one, the rest summed at close (report_losses), so that a sustained overload
    // does not print a line for each.
    bool take_loss(int port, const ServiceLoss& service);
    static constexpr uint64_t kSaidEach = 3;
    uint64_t said = 0;  // program's thread: losses said one by one so far
    uint64_t more_unknown = 0;
    uint64_t more_bytes = 0;

    // Installs processing, or removes it (null): then returns once the service's thread
    // is out of what may have seen the old one, that is when inside() is false.
    template <typename Inside>
    void set_processing(const Processing* next, Inside inside) {
        processing.store(next, std::memory_order_seq_cst);
        if (next != nullptr) return;
        while (inside()) platform::breakable_wait(nullptr, 0, 100, platform::kBreakOnSignals);
    }
};

// What became of one event handed to a service.
struct Sent {
    int status = 0;     // 0, or the failure the caller hears
    bool out = true;    // false: the event did not go out (counted as not sent)
    CutReason why = CutReason::no_room;
};

// Where a live back end's output ports send the events they assemble.
class EventSender {
public:
    // One event (or SysEx piece) for output port `port`, from the program's thread or,
    // with `processing`, from the thread that runs a processor.
    virtual Sent send_event(int port, std::span<const uint8_t> event, bool processing) = 0;

protected:
    ~EventSender() = default;
};

// A port's sending half: the bytes given to it become events. The program's thread and
// the thread that runs a processor each have an assembler of their own, so neither
// sees the other's half-built message, and a SysEx gate of its own: a SysEx that
// cannot go out whole is cut where the hole is (sysex_cut.h). A put or flush answers
// the first failure among the events it completed. What the port could not carry is
// counted and said at close.
class Output {
public:
    // How the processing thread's cuts reach stderr: `realtime` posts them for the
    // program's thread (JACK), else they are said at once (ALSA's input thread).
    explicit Output(bool realtime = false);
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    int put(EventSender& sender, int port, uint8_t byte, bool processing);
    int flush(EventSender& sender, int port, bool processing);
    // Forgets what the program's thread has given and not yet sent.
    void clear();
    // The processing thread: what it sent of the SysEx in progress may be lost; bytes of
    // it that were taken back after all.
    void cut_in_progress(CutReason why) { gate_[1].cut_in_progress(why); }
    void withdraw(uint64_t bytes) { gate_[1].withdraw(bytes); }
    // The port number the gates report for; set when the port opens.
    void set_port(int port) { port_ = port; }
    [[nodiscard]] CutLog& cuts() { return cuts_; }
    // SysEx in pieces of at most size bytes (maxevent=; 0: the assembler's own), set
    // before the port exists, so before either thread sends.
    void set_max_event(std::size_t size) {
        if (size == 0) return;
        for (MidiAssembler& assembler : assembler_) assembler.set_piece_size(size);
    }

    // Either thread: bytes the service refused or had no room for, and bytes it has no
    // event for (the assemblers count the bytes that form no message themselves).
    void count_not_sent(std::size_t bytes) { not_sent_.fetch_add(bytes, std::memory_order_relaxed); }
    void count_no_event(std::size_t bytes) { no_event_.fetch_add(bytes, std::memory_order_relaxed); }

    // Once the service's thread has stopped.
    [[nodiscard]] uint64_t not_sent() const { return not_sent_.load(std::memory_order_relaxed); }
    [[nodiscard]] uint64_t no_message() const {
        return assembler_[0].dropped() + assembler_[1].dropped() + no_event_.load(std::memory_order_relaxed);
    }

    // Once the service's thread has stopped: cut SysEx that never ended are reported.
    void finish_gates();

private:
    static void say_now(void* output, const SysexCut& cut);

    MidiAssembler assembler_[2];  // [0]: the program's thread, [1]: the processor's
    SysexGate gate_[2];
    CutLog cuts_;
    int port_ = 0;
    std::atomic<uint64_t> not_sent_{0};
    std::atomic<uint64_t> no_event_{0};
};

// The lines v1_close prints on stderr for the bytes a port could not carry, once the
// service's thread has stopped.
void report_losses(int port, Input& input, Output& output, const ServiceLoss& service);

}  // namespace vapi::live

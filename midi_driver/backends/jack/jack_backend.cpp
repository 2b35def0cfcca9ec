// JACK MIDI. The client is named after the program (or name=TEXT) and each port the
// program opens becomes a JACK port of it: "in 1", "in 2", "out 1", "out 2". in1=TEXT
// (in2, out1, out2) is a standing rule (wiring.h): it connects the port to the first
// other port whose name holds TEXT, and again whenever such a port comes back after its
// peer went away.
//
// Threads:
// - the program's thread runs every Backend method, except put() and flush() called from
//   inside a processor;
// - JACK's real-time process thread runs on_process(). It never waits, sleeps, spins or
//   locks, allocates nothing and prints nothing, and its work is bounded: it moves what
//   the program queued into the output port buffers, runs an installed processor on each
//   received event (what that sends goes into this cycle's output at the offset of the
//   event: the same frame), and queues received events for the program in lock-free
//   rings. A processor runs for at most half of the period, counted from the cycle's
//   start (kProcessingShare); what it has not reached by then waits in order, in a
//   ring made before the first cycle, and goes first in the next cycle. It touches only
//   the rings, atomics and the eventfd that wakes the program;
// - a JACK notification thread runs on_shutdown() when the server goes away, and the
//   registration and connection callbacks, which only wake the wiring thread;
// - the wiring thread (follow_rules) follows the rules: it looks at the ports and
//   connections, connects, and flags to the process thread what changed (a peer lost on
//   an input is marked in its stream at the start of the next cycle; at an output the
//   notes left sounding are kept then, and ended once the rule connects the peer again).
//
// Losses: an event that does not fit its receive ring or the processor's ring, a cycle
// the process thread was not run for, and a cycle that ran late (cycle_watch.h) are
// marked where they happened; v1_get answers VAPI_OVERRUN there once, and a processor is
// called with VAPI_OVERRUN in the stream's order. What a late cycle sent may be lost: a
// SysEx going out then is cut (sysex_cut.h), and stderr says so.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/statistics.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend.h"
#include "cycle_watch.h"
#include "deferred_events.h"
#include "held_notes.h"
#include "live_ports.h"
#include "live_wiring.h"
#include "loss_mark.h"
#include "midi_assembler.h"
#include "platform/breakable_wait.h"
#include "platform/clock.h"
#include "platform/signals.h"
#include "spsc_ring.h"

namespace vapi {
namespace {

// Transmit ring per output port (program to process thread); v1_putw waits for room, so
// its size only sets how much may be in flight between two cycles.
constexpr std::size_t kTxRing = std::size_t{64} * 1024;
// What a processor sends beyond the room of this cycle's port buffer waits here for the
// next cycle (process thread only).
constexpr std::size_t kCarry = std::size_t{64} * 1024;
// Each queued event is its length (2 bytes, little-endian) and its bytes.
constexpr std::size_t kHeader = 2;
// How long the program's thread waits for the process thread to make room or drain a
// ring before counting the bytes as lost (it stalls only when JACK does).
constexpr int64_t kTxPatienceUs = 2000000;
constexpr int64_t kDrainPatienceUs = 500000;
// The share of a period, from the cycle's start, in which a processor runs. The other
// half is left to JACK, to the clients after us in the graph (a receiver of what we
// send runs in the same cycle), and to a start of our callback that the system delays.
constexpr double kProcessingShare = 0.5;
// What a processor has not reached in its share waits here; at the rate korval
// processes, several periods of a flood of SysEx.
constexpr std::size_t kDeferred = std::size_t{256} * 1024;
// A received event is copied here before it is used (JACK2's port buffers are at most
// 32 KiB).
constexpr std::size_t kScratch = std::size_t{64} * 1024;
// Late cycles said one by one on stderr; the rest are summed at close.
constexpr uint64_t kLateCyclesSaid = 3;
// A closing client's ports are disconnected before they are removed: a connection gone
// while its peer is still there counts as broken by hand only after this long.
constexpr int64_t kSettleMs = 500;
// Note-offs sent at most per cycle for the notes left sounding at a peer that is back.
constexpr int kReleasesPerCycle = 64;
// After a change JACK told of, the rules look once more this much later.
constexpr int64_t kLookAgainMs = 50;

void put_u16(uint8_t* at, std::size_t value) {
    at[0] = static_cast<uint8_t>(value & 0xFF);
    at[1] = static_cast<uint8_t>(value >> 8);
}
std::size_t get_u16(const uint8_t* at) { return at[0] | (static_cast<std::size_t>(at[1]) << 8); }

void quiet(const char* /*message*/) {}

constexpr live::ServiceLoss kMissedCycles = {"JACK missed cycles on", "what they brought, if anything, is lost"};

// The receive ring holds each event as its length (kHeader) and its bytes.
struct RxPort : live::Input {
    std::atomic<jack_port_t*> port{nullptr};  // published after the ring exists
    std::size_t left = 0;  // program side: bytes left of the event being handed out
    // Process thread only: a loss to tell before the port's next bytes (the events
    // before it still wait for the processor), and the bytes it was, if known.
    bool loss_due = false;
    uint64_t loss_bytes = 0;
    live::PeerMark peer_gone;
    std::atomic<bool> peer_gone_pending{false};  // the wiring thread to the process thread
};

// An event of a processor's output that waits for the next cycle.
struct Carried {
    std::size_t offset;  // into carry
    std::size_t size;
};

// Not sent (output.count_not_sent): an event larger than an empty port buffer, no room
// to carry a processor's event, no room in the ring while JACK stalled or went away.
// maxevents= caps the events of one cycle's buffer (a link such as netjack2 fails on
// more); beyond it the events wait, in order, for later cycles.
struct TxPort {
    std::atomic<jack_port_t*> port{nullptr};
    std::unique_ptr<SpscRing> ring;  // the program's thread's events, for the process thread
    live::Output output{true};
    // Process thread only: this cycle's port buffer and the offset of its last event,
    // what did not fit, and the gate of the program's events on their way out of the ring.
    void* buffer = nullptr;
    uint32_t last_offset = 0;
    bool placed = false;  // something went into this cycle's buffer
    uint32_t events = 0;                // in this cycle's buffer
    uint32_t max_events = UINT32_MAX;   // set before the port exists
    std::vector<uint8_t> carry;
    std::vector<Carried> carried;
    std::size_t carry_used = 0;
    std::atomic<std::size_t> carrying{0};  // carry_used at the end of the last cycle, for drain()
    SysexGate ring_gate{CutLog::post_report, &output.cuts()};
    // Cycles that ran late while this port sent: counted there, said here.
    std::atomic<uint64_t> late_cycles{0};
    uint64_t late_said = 0;  // program's thread
    // The rule's peer: the next put or flush answers VAPI_PEER_GONE once it went; the
    // wiring thread flags its loss and its return to the process thread, which keeps
    // the notes that leave (held) and ends those left sounding once it may (releasing).
    std::atomic<bool> peer_gone_untold{false};
    std::atomic<bool> lost_pending{false};
    std::atomic<bool> found_pending{false};
    HeldNotes held;
    bool may_release = false;
};

class JackBackend final : public Backend, private live::EventSender, private live::Wirer {
public:
    JackBackend(const Settings& settings, jack_client_t* client)
        : client_(client),
          max_event_(settings.max_event),
          max_events_(settings.max_events),
          timing_(settings.timing),
          sample_rate_(jack_get_sample_rate(client)) {
        event_fd_ = live::make_signal();
        held_window_ = static_cast<uint32_t>(uint64_t{sample_rate_} * live::kHeldNotesWindowMs / 1000);
        jack_set_process_callback(client_, on_process, this);
        jack_on_shutdown(client_, on_shutdown, this);
        rules_.set(settings, false, kSettleMs);
        if (rules_.any()) hear_changes();
    }
    ~JackBackend() override {
        close();
        for (const int fd : {event_fd_, wiring_fd_, stop_fd_})
            if (fd >= 0) ::close(fd);
    }
    JackBackend(const JackBackend&) = delete;
    JackBackend& operator=(const JackBackend&) = delete;

    void fill_stats(VXPI_STATS& stats) override {
        stats = {};
        std::snprintf(stats.driver_string, sizeof stats.driver_string, "VAPI JACK MIDI driver");
        std::snprintf(stats.hardware_string, sizeof stats.hardware_string, "JACK client %s",
                      client_ != nullptr ? jack_get_client_name(client_) : "(closed)");
        stats.inputs = kPorts;
        stats.outputs = kPorts;
        stats.simul_inout = 1;
        stats.rev_major = 1;
    }

    int open() override {
        if (client_ == nullptr || gone_.load()) return VAPI_NO_DEVICE;
        if (!active_) {
            // JACK's threads must leave the quit signals to the program's thread.
            const platform::SignalsBlocked blocked;
            if (jack_activate(client_) != 0) {
                std::fprintf(stderr, "vapi: the JACK server refused to activate client '%s'\n", jack_get_client_name(client_));
                return VAPI_IO_ERROR;
            }
        }
        active_ = true;
        if (wiring_fd_ >= 0 && stop_fd_ >= 0 && !wirer_.joinable()) {
            const platform::SignalsBlocked blocked;
            wirer_ = std::thread([this] { follow_rules(); });
        }
        return 0;
    }

    // A port that finds nothing to connect to stays open, for wiring by hand.
    Opened rxopen(int port, int count) override {
        RxPort& rx = rx_[port];
        if (rx.port.load() == nullptr) {
            // count bytes of MIDI, with room for the header of every event of three bytes.
            const auto bytes = static_cast<std::size_t>(count);
            rx.ring = std::make_unique<SpscRing>(bytes + (bytes / 3 + 1) * kHeader);
            jack_port_t* jp = register_port("in " + std::to_string(port + 1), JackPortIsInput);
            if (jp == nullptr) return {VAPI_NO_DEVICE, false};
            rx.port.store(jp, std::memory_order_release);
        }
        return {first_look(live::input_end(port)), true};
    }

    Opened txopen(int port) override {
        TxPort& tx = tx_[port];
        if (tx.port.load() == nullptr) {
            tx.ring = std::make_unique<SpscRing>(kTxRing);
            tx.output.set_port(port);
            tx.carry.resize(kCarry);
            tx.carried.reserve(kCarry / 3);
            tx.output.set_max_event(max_event_);
            if (max_events_ != 0) tx.max_events = max_events_;
            jack_port_t* jp = register_port("out " + std::to_string(port + 1), JackPortIsOutput);
            if (jp == nullptr) return {VAPI_NO_DEVICE, false};
            tx.port.store(jp, std::memory_order_release);
        }
        return {first_look(live::output_end(port)), true};
    }

    int txclear(int port) override {
        tx_[port].output.clear();
        return 0;
    }

    int get(int port) override {
        RxPort& rx = rx_[port];
        if (rx.left == 0) {
            say_output_news();
            if (rx.take_loss(port, kMissedCycles)) return VAPI_OVERRUN;
            if (rx.peer_gone.take(rx.ring->consumed())) return VAPI_PEER_GONE;
            if (rx.ring->readable() < kHeader) {
                if (gone_.load(std::memory_order_acquire)) {
                    report_gone();
                    return VAPI_DISCONNECTED;
                }
                return VAPI_NOTHING;
            }
            uint8_t header[kHeader];
            rx.ring->peek(header, kHeader);
            rx.ring->consume(kHeader);
            rx.left = get_u16(header);
        }
        --rx.left;
        return rx.ring->read_byte();
    }

    void wait_input(int port, int max_us) override {
        const RxPort& rx = rx_[port];
        if (rx.left > 0 || rx.ring->readable() > 0 || gone_.load()) return;
        live::wait_signal(event_fd_, max_us);
    }

    int put(int port, uint8_t byte) override {
        TxPort& tx = tx_[port];
        const int status = tx.output.put(*this, port, byte, in_cycle_ == this);
        return peer_gone_told(tx) ? VAPI_PEER_GONE : status;
    }

    int flush(int port) override {
        TxPort& tx = tx_[port];
        if (tx.port.load(std::memory_order_relaxed) == nullptr) return 0;
        if (in_cycle_ == this) return peer_gone_told(tx) ? VAPI_PEER_GONE : 0;  // the cycle sends what it held at its end
        const int status = tx.output.flush(*this, port, false);
        return peer_gone_told(tx) ? VAPI_PEER_GONE : status;
    }

    bool set_processing(int port, const Processing* processing) override {
        // Removed: once the process thread is out of the cycle it may be in (a cycle that
        // begins later sees none), unless JACK stalls or has gone.
        const int64_t until = platform::monotonic_us() + kDrainPatienceUs;
        rx_[port].set_processing(processing, [this, until] {
            return in_process_.load(std::memory_order_seq_cst) && !gone_.load() && platform::monotonic_us() < until;
        });
        return true;
    }

    void close() override {
        if (client_ == nullptr) return;
        // First: our own ports' connections end below, which no rule must take for a loss.
        if (wirer_.joinable()) {
            live::raise_signal(stop_fd_);
            wirer_.join();
        }
        rules_.close();
        for (int port = 0; port < kPorts; ++port) {
            set_processing(port, nullptr);
            flush(port);
        }
        drain();
        // After jack_deactivate the process thread no longer runs, so the rings may go.
        if (active_ && !gone_.load()) jack_deactivate(client_);
        jack_client_close(client_);
        client_ = nullptr;
        active_ = false;
        if (timing_) say_timing();
        if (const std::size_t left = deferred_.drop_all(); left > 0)
            std::fprintf(stderr, "vapi: %zu received bytes were not processed: the program ended first\n", left);
        for (int port = 0; port < kPorts; ++port) {
            // The process thread has stopped: what it never took counts as lost.
            TxPort& tx = tx_[port];
            while (tx.ring && tx.ring->readable() >= kHeader) {
                uint8_t header[kHeader];
                tx.ring->peek(header, kHeader);
                const std::size_t size = get_u16(header);
                tx.output.count_not_sent(size);
                tx.ring->consume(kHeader + size);
            }
            tx.output.count_not_sent(tx.carry_used);
            tx.carried.clear();
            tx.carry_used = 0;
            say_late_cycles(port, true);
            live::report_losses(port, rx_[port], tx.output, kMissedCycles);
            rx_[port].port.store(nullptr);
            tx.port.store(nullptr);
        }
    }

private:
    // The program's thread's output goes into the ring; a processor's, on the process
    // thread, straight into this cycle's buffer at the offset of the event it answers.
    live::Sent send_event(int port, std::span<const uint8_t> event, bool processing) override {
        return processing ? place(tx_[port], event, offset_) : queue(tx_[port], event);
    }

    // One event at a time into the ring, waiting while it is full (breakably: a program
    // that is ending loses what does not fit).
    live::Sent queue(TxPort& tx, std::span<const uint8_t> event) {
        if (gone_.load()) {
            tx.output.count_not_sent(event.size());  // no process thread will take it any more
            return {VAPI_DISCONNECTED, false, CutReason::refused};
        }
        uint8_t header[kHeader];
        put_u16(header, event.size());
        int64_t deadline = platform::monotonic_us() + kTxPatienceUs;
        std::size_t room = tx.ring->free_space();
        while (!tx.ring->write(header, kHeader, event.data(), event.size())) {
            if (gone_.load() || !active_ || platform::monotonic_us() > deadline) {
                tx.output.count_not_sent(event.size());
                if (gone_.load()) return {VAPI_DISCONNECTED, false, CutReason::refused};
                return {VAPI_IO_ERROR, false, CutReason::no_room};
            }
            if (platform::wait_broken() || platform::breakable_wait(nullptr, 0, 200) == platform::Woken::quit) {
                tx.output.count_not_sent(event.size());  // the program is ending; said at close
                return {0, false, CutReason::ending};
            }
            if (const std::size_t now = tx.ring->free_space(); now != room) {
                room = now;
                deadline = platform::monotonic_us() + kTxPatienceUs;
            }
        }
        return {};
    }

    // Process thread: one event into this cycle's buffer at offset (no earlier than the
    // last one), or carried to the next cycle when it does not fit.
    live::Sent place(TxPort& tx, std::span<const uint8_t> event, uint32_t offset) {
        if (tx.buffer != nullptr && tx.carried.empty() && tx.events < tx.max_events) {
            const uint32_t at = std::max(offset, tx.last_offset);
            if (event.size() <= jack_midi_max_event_size(tx.buffer)) {
                if (jack_midi_data_t* room = jack_midi_event_reserve(tx.buffer, at, event.size())) {
                    std::memcpy(room, event.data(), event.size());
                    tx.held.sent(room, event.size(), cycle_frame_);
                    tx.last_offset = at;
                    tx.placed = true;
                    ++tx.events;
                    return {};
                }
            }
        }
        if (tx.carry_used + event.size() > tx.carry.size() || tx.carried.size() == tx.carried.capacity()) {
            tx.output.count_not_sent(event.size());
            return {VAPI_IO_ERROR, false, CutReason::no_room};
        }
        std::memcpy(tx.carry.data() + tx.carry_used, event.data(), event.size());
        tx.carried.push_back({tx.carry_used, event.size()});
        tx.carry_used += event.size();
        return {};
    }

    // Process thread: the start of a cycle's output, what was carried first, then what
    // the program queued, each as soon as possible.
    // In a cycle after a late one (or one we were run for late), the port buffer stays
    // empty and what would go into it waits for the next cycle: a client after us that
    // the late cycle held back may still be reading the buffer now (JACK2's clients read
    // each other's port buffers in place), and would take half of each cycle's events,
    // the start of one SysEx joined to the end of another.
    void begin_output(TxPort& tx, jack_nframes_t frames, uint32_t now, bool hold) {
        jack_port_t* port = tx.port.load(std::memory_order_acquire);
        tx.buffer = port == nullptr ? nullptr : jack_port_get_buffer(port, frames);
        tx.placed = false;
        if (tx.buffer == nullptr) return;
        jack_midi_clear_buffer(tx.buffer);
        if (hold) {
            tx.buffer = nullptr;  // a processor's events are carried
            return;
        }
        tx.last_offset = 0;
        tx.events = 0;
        release_held(tx, now);
        tx.placed = !tx.carried.empty();
        place_carried(tx, now);
        if (!tx.carried.empty()) return;  // the program's output keeps its place behind
        place_queued(tx, now);
    }

    // Process thread: what earlier cycles carried, first and in order, as far as it fits.
    static void place_carried(TxPort& tx, uint32_t now) {
        std::size_t sent = 0;
        for (; sent < tx.carried.size() && tx.events < tx.max_events; ++sent, ++tx.events) {
            const Carried& event = tx.carried[sent];
            jack_midi_data_t* room = jack_midi_event_reserve(tx.buffer, 0, event.size);
            if (room == nullptr) break;
            std::memcpy(room, tx.carry.data() + event.offset, event.size);
            tx.held.sent(room, event.size, now);
        }
        if (sent == tx.carried.size()) {
            tx.carried.clear();
            tx.carry_used = 0;
        } else if (sent > 0) {
            // Rare (a processor that outruns JACK): keep the rest in order.
            const std::size_t from = tx.carried[sent].offset;
            std::memmove(tx.carry.data(), tx.carry.data() + from, tx.carry_used - from);
            tx.carry_used -= from;
            tx.carried.erase(tx.carried.begin(), tx.carried.begin() + static_cast<std::ptrdiff_t>(sent));
            for (Carried& event : tx.carried) event.offset -= from;
        }
    }

    // Process thread: what the program queued, in order, as far as the cycle takes it.
    static void place_queued(TxPort& tx, uint32_t now) {
        SpscRing& ring = *tx.ring;
        // An event that does not fit the room the carried ones left waits, as one that
        // does not fit behind others of the ring.
        bool wrote = tx.placed;
        while (tx.events < tx.max_events && ring.readable() >= kHeader) {
            uint8_t header[kHeader];
            ring.peek(header, kHeader);
            const std::size_t size = get_u16(header);
            // Full for this cycle: the rest waits for the next one. An event that does
            // not fit even an empty buffer never will.
            const bool fits = size <= jack_midi_max_event_size(tx.buffer);
            if (!fits && wrote) break;
            const EventShape shape = queued_shape(ring, size);
            if (!tx.ring_gate.admit(shape)) {
                tx.output.count_not_sent(size);  // the rest of a SysEx that was cut
            } else if (jack_midi_data_t* room = fits ? jack_midi_event_reserve(tx.buffer, 0, size) : nullptr) {
                ring.peek(room, size, kHeader);
                tx.held.sent(room, size, now);
                tx.ring_gate.sent(shape);
                wrote = true;
                tx.placed = true;
                ++tx.events;
            } else {
                tx.output.count_not_sent(size);
                tx.ring_gate.failed(shape, CutReason::no_room);
            }
            ring.consume(kHeader + size);
        }
    }

    // The first and last bytes of the queued event behind the header.
    static EventShape queued_shape(const SpscRing& ring, std::size_t size) {
        if (size == 0) return {};
        uint8_t first = 0;
        uint8_t last = 0;
        ring.peek(&first, 1, kHeader);
        ring.peek(&last, 1, kHeader + size - 1);
        return {first, last, size};
    }

    // Process thread, first in a cycle's output: the notes left sounding at a peer that
    // went are kept when it goes, and ended, a few a cycle, once the rule has it back.
    void release_held(TxPort& tx, uint32_t now) {
        // Found before lost: a return flagged after a loss is never seen without it.
        const bool found = tx.found_pending.exchange(false, std::memory_order_seq_cst);
        if (tx.lost_pending.exchange(false, std::memory_order_seq_cst)) {
            tx.held.peer_gone(now, held_window_);
            tx.may_release = false;
        }
        if (found) tx.may_release = true;
        if (!tx.may_release) return;
        uint8_t off[3];
        for (int budget = kReleasesPerCycle; budget > 0 && tx.events < tx.max_events && tx.held.releasing(); --budget) {
            if (jack_midi_max_event_size(tx.buffer) < sizeof off || !tx.held.next_release(off)) return;
            if (jack_midi_data_t* room = jack_midi_event_reserve(tx.buffer, 0, sizeof off)) {
                std::memcpy(room, off, sizeof off);
                ++tx.events;
            }
        }
    }

    jack_port_t* register_port(const std::string& name, unsigned long flags) {
        if (client_ == nullptr) return nullptr;
        jack_port_t* port = jack_port_register(client_, name.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0);
        if (port == nullptr)
            std::fprintf(stderr, "vapi: JACK refused to register port '%s:%s'\n", jack_get_client_name(client_), name.c_str());
        return port;
    }

    // JACK's notification thread calls these; they only wake the wiring thread.
    void hear_changes() {
        wiring_fd_ = live::make_signal();
        stop_fd_ = live::make_signal();
        if (wiring_fd_ < 0 || stop_fd_ < 0) return;
        jack_set_port_registration_callback(
            client_,
            [](jack_port_id_t, int registered, void* arg) {
                auto* self = static_cast<JackBackend*>(arg);
                if (registered == 0) self->unregistered_.fetch_add(1, std::memory_order_release);
                self->changed();
            },
            this);
        jack_set_port_connect_callback(
            client_, [](jack_port_id_t, jack_port_id_t, int, void* arg) { static_cast<JackBackend*>(arg)->changed(); },
            this);
        jack_set_client_registration_callback(
            client_, [](const char*, int, void* arg) { static_cast<JackBackend*>(arg)->changed(); }, this);
        jack_set_port_rename_callback(
            client_, [](jack_port_id_t, const char*, const char*, void* arg) { static_cast<JackBackend*>(arg)->changed(); },
            this);
    }
    void changed() {
        changed_at_.store(cycles_.load(std::memory_order_acquire), std::memory_order_release);
        live::raise_signal(wiring_fd_);
    }

    // The wiring thread: JACK's graph in shared memory takes a change at the start of a
    // cycle, so what a notification told shows only once two of our cycles have passed;
    // until then a removed port would look present. At most a while, should the server
    // run no cycles.
    void let_the_graph_settle() const {
        constexpr int64_t kGraphPatienceUs = 100000;
        const uint64_t settled = changed_at_.load(std::memory_order_acquire) + 2;
        const int64_t until = platform::monotonic_us() + kGraphPatienceUs;
        while (cycles_.load(std::memory_order_acquire) < settled && !gone_.load() && platform::monotonic_us() < until) {
            pollfd none{stop_fd_, POLLIN, 0};
            if (::poll(&none, 1, 1) > 0) return;
        }
    }

    // The wiring thread: looks again whenever JACK says something changed, and when a
    // rule asks to (a connection missing while its peer is still there).
    void follow_rules() {
        on_wiring_thread_ = true;
        int64_t recheck_ms = -1;
        for (;;) {
            pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {wiring_fd_, POLLIN, 0}};
            const int64_t now = platform::monotonic_us() / 1000;
            const int timeout = recheck_ms < 0 ? -1 : static_cast<int>(std::max<int64_t>(recheck_ms - now, 0));
            if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return;
            if ((fds[0].revents & POLLIN) != 0) return;
            uint64_t count = 0;
            const bool told = (fds[1].revents & POLLIN) != 0;
            if (told) (void)!::read(wiring_fd_, &count, sizeof count);
            if (gone_.load(std::memory_order_acquire)) return;
            some_went_ = unregistered_.exchange(0, std::memory_order_acq_rel) > 0;
            recheck_ms = rules_.follow(*this);
            // What JACK told of may show in what it answers only a little later (PipeWire's
            // JACK interface: a link removed by hand may still be listed): one more look then.
            if (told) {
                const int64_t again = platform::monotonic_us() / 1000 + kLookAgainMs;
                if (recheck_ms < 0 || again < recheck_ms) recheck_ms = again;
            }
        }
    }

    // The program's thread: the rule of a port it opens takes its first look.
    int first_look(int end) {
        const int status = rules_.first_look(end, *this);
        if (status == VAPI_NO_DEVICE)
            std::fprintf(stderr, "vapi: no JACK MIDI %s port matches '%s'\n", live::is_output(end) ? "input" : "output",
                         rules_.text(end).c_str());
        return status;
    }

    [[nodiscard]] jack_port_t* our_port(int end) const {
        const int port = live::port_of(end);
        return live::is_output(end) ? tx_[port].port.load() : rx_[port].port.load();
    }

    wiring::Facts facts(int end) override {
        wiring::Facts facts;
        if (on_wiring_thread_ && some_went_) {
            // A removed port would still look present until the graph has taken it; JACK
            // says a port went, not which. (A port or a connection that appears may show
            // a cycle late: a later look sees it.)
            let_the_graph_settle();
            facts.some_went = true;
        }
        const unsigned long their_flags = live::is_output(end) ? JackPortIsInput : JackPortIsOutput;
        const char** names = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, their_flags);
        for (const char** name = names; name != nullptr && *name != nullptr; ++name) {
            jack_port_t* theirs = jack_port_by_name(client_, *name);
            if (theirs != nullptr && !jack_port_is_mine(client_, theirs)) facts.ports.push_back({*name, *name});
        }
        if (names != nullptr) jack_free(static_cast<void*>(names));
        jack_port_t* ours = our_port(end);
        const char** links = ours == nullptr ? nullptr : jack_port_get_all_connections(client_, ours);
        for (const char** name = links; name != nullptr && *name != nullptr; ++name) facts.connected.emplace_back(*name);
        if (links != nullptr) jack_free(static_cast<void*>(links));
        return facts;
    }

    bool connect(int end, const wiring::Port& theirs) override {
        const bool we_send = live::is_output(end);
        const char* ours = jack_port_name(our_port(end));
        const char* source = we_send ? ours : theirs.name.c_str();
        const char* destination = we_send ? theirs.name.c_str() : ours;
        const int rc = jack_connect(client_, source, destination);
        if (rc == 0 || rc == EEXIST) return true;
        std::fprintf(stderr, "vapi: JACK could not connect '%s' to '%s'\n", source, destination);
        return false;
    }

    // The wiring thread; the process thread acts on the flags at its next cycle.
    void peer_lost(int end) override {
        const int port = live::port_of(end);
        if (!live::is_output(end)) {
            rx_[port].peer_gone_pending.store(true, std::memory_order_release);
            return;
        }
        TxPort& tx = tx_[port];
        tx.lost_pending.store(true, std::memory_order_seq_cst);
        tx.peer_gone_untold.store(true, std::memory_order_release);
    }
    void peer_found(int end) override {
        if (live::is_output(end)) tx_[live::port_of(end)].found_pending.store(true, std::memory_order_seq_cst);
    }

    // Either thread: true once after the output's peer went away.
    static bool peer_gone_told(TxPort& tx) {
        return tx.peer_gone_untold.load(std::memory_order_relaxed) &&
               tx.peer_gone_untold.exchange(false, std::memory_order_acq_rel);
    }

    // Waits until the process thread has handed every queued event to JACK and one more
    // cycle has passed, so the last bytes reach the connected ports before we leave. The
    // patience runs anew while the rings empty (with maxevents= that may take a while),
    // unless the program is ending on a quit signal.
    void drain() {
        if (!active_) return;
        int64_t deadline = platform::monotonic_us() + kDrainPatienceUs;
        auto queued = [this] {
            std::size_t bytes = 0;
            for (const TxPort& tx : tx_)
                if (tx.port.load() != nullptr) bytes += tx.ring->readable() + tx.carrying.load(std::memory_order_acquire);
            return bytes;
        };
        auto pause = [] { platform::breakable_wait(nullptr, 0, 500, platform::kBreakOnSignals); };
        for (std::size_t left = queued(); !gone_.load() && left > 0 && platform::monotonic_us() < deadline;) {
            pause();
            const std::size_t now = queued();
            if (now < left && !platform::wait_broken()) deadline = platform::monotonic_us() + kDrainPatienceUs;
            left = now;
        }
        const uint64_t cycle = cycles_.load();
        while (!gone_.load() && cycles_.load() < cycle + 2 && platform::monotonic_us() < deadline) pause();
    }

    void report_gone() {
        if (gone_reported_) return;
        gone_reported_ = true;
        std::fprintf(stderr, "vapi: the JACK server has gone away\n");
    }

    // Process thread: bytes of port for the program's ring, whole or marked as lost.
    void to_ring(RxPort& rx, const uint8_t* bytes, std::size_t size) {
        // Whole events only: a cut message would corrupt what follows it.
        uint8_t header[kHeader];
        put_u16(header, size);
        if (size > 0xFFFF || !rx.ring->write(header, kHeader, bytes, size))
            rx.losses.mark(rx.ring->written(), size);
        queued_ = true;
    }

    // Process thread: a loss before the port's next bytes that come in a cycle, told to
    // the program and to its processor now, or, while older events wait for the
    // processor, with the first of them that is put behind those.
    void note_loss(int port, uint64_t bytes) {
        RxPort& rx = rx_[port];
        rx.loss_due = true;
        rx.loss_bytes += bytes;
        if (deferred_.empty()) tell_loss(port);
    }
    void tell_loss(int port) {
        RxPort& rx = rx_[port];
        if (!rx.loss_due) return;
        rx.loss_due = false;
        tell(port, rx.loss_bytes);
        rx.loss_bytes = 0;
    }
    void tell(int port, uint64_t bytes) {
        RxPort& rx = rx_[port];
        rx.losses.mark(rx.ring->written(), bytes);
        queued_ = true;
        if (const Processing* processing = processing_[port])
            processing->processor(nullptr, VAPI_OVERRUN, processing->context);
    }

    // Process thread: whether the processing may go on in this cycle. It always makes
    // some progress, so that what waits is worked off even in a cycle that starts late.
    bool in_share() {
        if (!progressed_) return true;
        return platform::monotonic_us() < share_end_us_;
    }

    // Process thread: some bytes of one event of port through its processor, and a copy
    // to the program's ring where it keeps them.
    void process(int port, const uint8_t* bytes, std::size_t size, uint32_t offset) {
        const Processing* processing = processing_[port];
        if (processing == nullptr) {  // removed while these waited
            to_ring(rx_[port], bytes, size);
            return;
        }
        offset_ = offset;
        processing->processor(bytes, static_cast<int32_t>(size), processing->context);
        progressed_ = true;
        if (processing->keep) to_ring(rx_[port], bytes, size);
    }

    // Process thread: what the processor cannot reach in this cycle waits, in order,
    // with the loss that lies before it. What does not fit is a loss before the port's
    // next bytes.
    void defer(int port, const uint8_t* bytes, std::size_t size) {
        RxPort& rx = rx_[port];
        if (deferred_.put(port, rx.loss_due, rx.loss_bytes, {bytes, size})) {
            rx.loss_due = false;
            rx.loss_bytes = 0;
            return;
        }
        rx.loss_due = true;
        rx.loss_bytes += size;
    }

    // Process thread: one received event, to the processor (now, in pieces while there
    // is time, or later) and/or to the program. It is read from a copy, made while the
    // server had not yet gone on to the next cycle: the port buffers of the clients
    // before us are rewritten then, and a copy made later may be half of each.
    void take(int port, const jack_midi_event_t& event) {
        const uint8_t* bytes = event.buffer;
        if (event.size <= scratch_.size()) {
            std::memcpy(scratch_.data(), event.buffer, event.size);
            bytes = scratch_.data();
        }
        if (!moved_on_ && jack_last_frame_time(client_) != cycle_frame_) moved_on_ = true;
        if (moved_on_) {
            note_loss(port, 0);
            return;
        }
        if (processing_[port] == nullptr) {
            tell_loss(port);
            to_ring(rx_[port], bytes, event.size);
            return;
        }
        std::size_t done = 0;
        while (done < event.size) {
            if (!deferred_.empty() || !in_share()) {
                defer(port, bytes + done, event.size - done);
                return;
            }
            tell_loss(port);
            const std::size_t piece = std::min(DeferredEvents::kChunk, event.size - done);
            process(port, bytes + done, piece, event.time);
            done += piece;
        }
    }

    // Process thread: what earlier cycles left, first, while there is time.
    void run_deferred() {
        DeferredEvents::Entry entry;
        // The share is looked at first: current() hands out an entry's loss only once.
        while (!deferred_.empty() && in_share() && deferred_.current(entry)) {
            if (entry.loss_before) tell(entry.port, entry.lost_bytes);
            const std::span<const uint8_t> piece = deferred_.take(DeferredEvents::kChunk);
            process(entry.port, piece.data(), piece.size(), 0);
        }
        if (!deferred_.empty()) return;
        // Losses that lie behind everything that waited are due now.
        for (int port = 0; port < kPorts; ++port) tell_loss(port);
    }

    // Process thread: the cycle's frame times; true when input may have been lost before
    // it. The processing's share is counted from the callback's own start, on the
    // monotonic clock: JACK's estimate of when the cycle began can lag by periods (the
    // dummy driver's at 16 frames: 1.2 ms).
    jack::Input begin_cycle(jack_nframes_t frames) {
        jack::CycleTimes times;
        times.frame = jack_last_frame_time(client_);
        times.frames = frames;
        times.server_xrun_us = jack_get_xrun_delayed_usecs(client_);
        const double period_us = sample_rate_ > 0 ? 1e6 * frames / sample_rate_ : 0;
        share_end_us_ = platform::monotonic_us() + static_cast<int64_t>(period_us * kProcessingShare);
        progressed_ = false;
        cycle_frame_ = times.frame;
        const jack::Input input = watch_.begin(times);
        moved_on_ = input == jack::Input::suspect;  // its events are not used
        return input;
    }

    // Process thread: the figures timing=1 says at close.
    void time_cycle(jack_nframes_t frames, int64_t entry_us) {
        worst_us_ = std::max(worst_us_, platform::monotonic_us() - entry_us);
        period_frames_ = frames;
        ++timed_cycles_;
        if (!deferred_.empty()) ++deferring_cycles_;
    }

    // Process thread: a cycle that ran past its deadline may have lost what it sent.
    void end_cycle() {
        if (!watch_.end(jack_last_frame_time(client_))) return;
        ++late_cycles_;
        for (TxPort& tx : tx_) {
            if (tx.buffer == nullptr) continue;
            cut_late_output(tx);
            tx.ring_gate.cut_in_progress(CutReason::late_cycle);
            if (tx.placed) tx.late_cycles.fetch_add(1, std::memory_order_relaxed);
        }
        queued_ = true;  // the program's thread says it
    }

    // Process thread, after a late cycle, whose buffer may be lost: nothing more goes
    // out of a SysEx that had pieces in it. Those of its pieces still carried would join
    // the bytes after the hole to those before it; they are dropped, up to the first
    // event that starts with a status byte. Where none such follows, the SysEx is still
    // in progress, and its gate cuts what comes.
    static void cut_late_output(TxPort& tx) {
        std::size_t drop = 0;
        std::size_t bytes = 0;
        bool ended = false;  // its F7 was among the dropped pieces
        while (drop < tx.carried.size() && !ended) {
            const Carried& event = tx.carried[drop];
            const uint8_t first = tx.carry[event.offset];
            if (first >= 0x80 && first != 0xF7) break;
            ended = tx.carry[event.offset + event.size - 1] == 0xF7;
            bytes += event.size;
            ++drop;
        }
        if (drop == tx.carried.size() && !ended) {
            tx.output.cut_in_progress(CutReason::late_cycle);
            tx.output.withdraw(bytes);
        }
        if (drop == 0) return;
        tx.output.count_not_sent(bytes);
        const std::size_t from = drop < tx.carried.size() ? tx.carried[drop].offset : tx.carry_used;
        std::memmove(tx.carry.data(), tx.carry.data() + from, tx.carry_used - from);
        tx.carry_used -= from;
        tx.carried.erase(tx.carried.begin(), tx.carried.begin() + static_cast<std::ptrdiff_t>(drop));
        for (Carried& event : tx.carried) event.offset -= from;
    }

    // Process thread: the input's peer went before the events that come now; while
    // older events still wait for the processor, it is told behind them.
    void tell_peer_gone() {
        if (!deferred_.empty()) return;
        for (int index = 0; index < kPorts; ++index) {
            RxPort& rx = rx_[index];
            if (rx.port.load(std::memory_order_relaxed) == nullptr ||
                !rx.peer_gone_pending.load(std::memory_order_relaxed))
                continue;
            rx.peer_gone_pending.store(false, std::memory_order_relaxed);
            tell_loss(index);
            rx.peer_gone.mark(rx.ring->written());
            if (const Processing* processing = processing_[index])
                processing->processor(nullptr, VAPI_PEER_GONE, processing->context);
            queued_ = true;
        }
    }

    // Process thread: this cycle's input ports, their events, and how far each is taken.
    struct CycleInput {
        void* buffers[kPorts] = {};
        uint32_t counts[kPorts] = {};
        uint32_t next[kPorts] = {};
    };

    // Process thread: this cycle's input ports, and what processes them.
    void begin_input(jack_nframes_t frames, bool lost, CycleInput& input) {
        for (int index = 0; index < kPorts; ++index) {
            RxPort& rx = rx_[index];
            processing_[index] = nullptr;
            jack_port_t* port = rx.port.load(std::memory_order_acquire);
            if (port == nullptr) continue;
            processing_[index] = rx.processing.load(std::memory_order_seq_cst);
            if (lost) note_loss(index, 0);
            input.buffers[index] = jack_port_get_buffer(port, frames);
            input.counts[index] = input.buffers[index] != nullptr ? jack_midi_get_event_count(input.buffers[index]) : 0;
        }
    }

    // Process thread: the earliest event not yet taken on either port, or false.
    static bool next_event(CycleInput& input, int& pick, jack_midi_event_t& event) {
        pick = -1;
        for (int index = 0; index < kPorts; ++index) {
            while (input.next[index] < input.counts[index]) {
                jack_midi_event_t candidate;
                if (jack_midi_event_get(&candidate, input.buffers[index], input.next[index]) == 0 && candidate.size > 0) {
                    if (pick < 0 || candidate.time < event.time) {
                        pick = index;
                        event = candidate;
                    }
                    break;
                }
                ++input.next[index];  // nothing to take in it
            }
        }
        if (pick >= 0) ++input.next[pick];
        return pick >= 0;
    }

    // Process thread: what this cycle leaves to the next ones and to the program's thread.
    void finish_cycle(jack_nframes_t frames, int64_t entry_us) {
        // SysEx pieces a processor still holds leave in this cycle.
        for (int index = 0; index < kPorts; ++index)
            if (tx_[index].buffer != nullptr) tx_[index].output.flush(*this, index, true);
        end_cycle();
        for (TxPort& tx : tx_) tx.carrying.store(tx.carry_used, std::memory_order_release);
        time_cycle(frames, entry_us);
        if (queued_) live::raise_signal(event_fd_);
        cycles_.fetch_add(1, std::memory_order_release);
    }

    // JACK process thread: the outputs begun, the inputs' events taken in time order (so
    // that answers go out in order), then what the cycle leaves.
    static int on_process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<JackBackend*>(arg);
        self->in_process_.store(true, std::memory_order_seq_cst);
        in_cycle_ = self;
        self->queued_ = false;
        const int64_t entry_us = platform::monotonic_us();
        const bool lost = self->begin_cycle(frames) != jack::Input::whole;
        for (TxPort& tx : self->tx_) self->begin_output(tx, frames, self->cycle_frame_, lost);
        CycleInput input;
        self->begin_input(frames, lost, input);
        self->run_deferred();
        self->tell_peer_gone();
        int pick = -1;
        jack_midi_event_t event{};
        while (next_event(input, pick, event)) self->take(pick, event);
        self->finish_cycle(frames, entry_us);
        in_cycle_ = nullptr;
        self->in_process_.store(false, std::memory_order_release);
        return 0;
    }

    // timing=1, once the process thread has stopped: how close to its period it came.
    void say_timing() const {
        const double period_us = 1e6 * period_frames_ / (sample_rate_ > 0 ? sample_rate_ : 1);
        std::fprintf(stderr,
                     "vapi: %llu JACK cycles of %.0f us: the callback took at most %lld us (%.0f %% of a period); "
                     "%llu left processing for the next cycle, %llu ran late\n",
                     static_cast<unsigned long long>(timed_cycles_), period_us, static_cast<long long>(worst_us_),
                     period_us > 0 ? 100.0 * static_cast<double>(worst_us_) / period_us : 0.0,
                     static_cast<unsigned long long>(deferring_cycles_), static_cast<unsigned long long>(late_cycles_));
    }

    // The program's thread: what the process thread had to leave to it to say.
    void say_output_news() {
        for (int port = 0; port < kPorts; ++port) {
            TxPort& tx = tx_[port];
            if (tx.port.load(std::memory_order_relaxed) == nullptr) continue;
            tx.output.cuts().say_posted(port);
            say_late_cycles(port, false);
        }
    }

    // Cycles that ran late while the port sent: the first few one by one, the rest at close.
    void say_late_cycles(int port, bool at_close) {
        TxPort& tx = tx_[port];
        const uint64_t late = tx.late_cycles.load(std::memory_order_relaxed);
        while (tx.late_said < late && tx.late_said < kLateCyclesSaid) {
            ++tx.late_said;
            std::fprintf(stderr, "vapi: a JACK cycle ran past its period: what MIDI output %d sent in it may be lost\n",
                         port + 1);
        }
        if (at_close && late > tx.late_said)
            std::fprintf(stderr, "vapi: %llu more JACK cycles ran past their period: what MIDI output %d sent in them may be lost\n",
                         static_cast<unsigned long long>(late - tx.late_said), port + 1);
        if (at_close) {
            tx.late_cycles.store(0, std::memory_order_relaxed);
            tx.late_said = 0;
        }
    }

    // JACK notification thread, after the server has stopped or thrown us out.
    static void on_shutdown(void* arg) {
        auto* self = static_cast<JackBackend*>(arg);
        self->gone_.store(true, std::memory_order_release);
        live::raise_signal(self->event_fd_);
    }

    // The backend whose process callback this thread is running, if any.
    static thread_local JackBackend* in_cycle_;
    static thread_local bool on_wiring_thread_;

    jack_client_t* client_ = nullptr;
    // maxevent= and maxevents=: the largest event and the most events a cycle on a port
    // (0: no limit of their own); timing=1.
    const std::size_t max_event_;
    const uint32_t max_events_;
    const bool timing_;
    bool active_ = false;
    int event_fd_ = -1;
    live::Rules rules_;
    int wiring_fd_ = -1;  // JACK's notification thread wakes the wiring thread
    int stop_fd_ = -1;
    std::thread wirer_;
    std::atomic<uint64_t> changed_at_{0};  // cycles_ when JACK last told of a change
    std::atomic<int> unregistered_{0};    // ports JACK said went since the rules last looked
    bool some_went_ = false;              // wiring thread: so, for this look
    uint32_t held_window_ = 0;  // kHeldNotesWindowMs in frames
    RxPort rx_[kPorts];
    TxPort tx_[kPorts];
    std::atomic<bool> gone_{false};
    std::atomic<bool> in_process_{false};
    std::atomic<uint64_t> cycles_{0};
    bool gone_reported_ = false;
    const jack_nframes_t sample_rate_;
    // Process thread only.
    jack::CycleWatch watch_;
    DeferredEvents deferred_{kDeferred};
    const Processing* processing_[kPorts] = {};  // this cycle's processor of each port
    int64_t share_end_us_ = 0;   // when the processing's share of this cycle ends
    uint32_t cycle_frame_ = 0;   // the frame time this cycle began at
    int64_t worst_us_ = 0;       // the longest callback
    uint64_t timed_cycles_ = 0, deferring_cycles_ = 0, late_cycles_ = 0;
    jack_nframes_t period_frames_ = 0;
    bool moved_on_ = false;      // the server is past this cycle: its input is not used
    std::vector<uint8_t> scratch_ = std::vector<uint8_t>(kScratch);  // the event being taken
    bool progressed_ = false;    // the processing did something this cycle
    uint32_t offset_ = 0;        // the offset of the event being processed
    bool queued_ = false;        // something for the program this cycle
};

thread_local JackBackend* JackBackend::in_cycle_ = nullptr;
thread_local bool JackBackend::on_wiring_thread_ = false;

}  // namespace

std::unique_ptr<Backend> make_jack_backend(const Settings& settings, std::string& why) {
    // JACK's own messages would land on the program's screen; ours say what matters.
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    std::string name = live::client_name(settings);
    const auto limit = static_cast<std::size_t>(jack_client_name_size() - 1);
    if (name.size() > limit) name.resize(limit);
    jack_status_t status{};
    jack_client_t* client = nullptr;
    {
        const platform::SignalsBlocked blocked;  // for the threads JACK starts here
        if (!settings.server.empty())
            client = jack_client_open(name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                      &status, settings.server.c_str());
        else
            client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    }
    if (client == nullptr) {
        char text[96];
        std::snprintf(text, sizeof text, "no JACK server can be reached (status 0x%x)", static_cast<unsigned>(status));
        why = text;
        return nullptr;
    }
    return std::make_unique<JackBackend>(settings, client);
}

}  // namespace vapi

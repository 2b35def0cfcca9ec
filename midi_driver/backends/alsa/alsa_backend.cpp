// ALSA sequencer. The client is named after the program (or name=TEXT) and each port
// the program opens becomes a port of it: "in 1", "in 2", "out 1", "out 2". in1=TEXT
// (in2, out1, out2) is a standing rule (wiring.h): it connects the port to the first
// port of another client whose "client:port" name holds TEXT, or to the port at the
// address "client-id:port-id" (and then to the name found there), and again whenever
// such a port comes back after its peer went away. The walk over the other clients'
// ports that finds it is also what `vapi ports` lists.
//
// Threads:
// - the program's thread runs every Backend method, except put() and flush() called from
//   inside a processor; each event goes to the sequencer with
//   snd_seq_event_output_direct as soon as the port's assembler completes it;
// - one input thread (input_loop) waits on the sequencer and a stop eventfd, takes each
//   received event's bytes into a queue of its own as soon as it comes, and hands them
//   on in slices, reading again between them. An installed processor runs on them
//   there, and what it sends goes out at the end of each batch, in one write; otherwise
//   (and with keep) they go into the port's receive ring and the program is woken
//   through the arrival eventfd. Reading uses the handle's input side, which only this
//   thread touches; both threads may send, one at a time (output_lock_).
// - The same thread follows the rules: the sequencer's announcements (clients and ports
//   that start, change or exit, connections made and broken) reach a hidden port of ours
//   in the same queue as the MIDI; the input thread hands on what came before an
//   announcement before it follows the rules, so a lost peer is marked exactly where its
//   events end.
//   A change costs the input one walk over the sequencer's ports (a few ioctls each) and
//   the connect; the program's thread takes a rule's first look when it opens the port.
//   A port on its way out may show unconnected for a moment before it goes, so only the
//   sequencer's word that a connection was broken (its unsubscription announcement) counts
//   as broken by hand; a port that goes is always announced as such.
//
// Losses: an event that does not fit the queue or its receive ring, and events the
// sequencer itself dropped (its input pool was full), are marked where they happened;
// v1_get answers VAPI_OVERRUN there once, and a processor is called with VAPI_OVERRUN in
// the stream's order. A SysEx piece that cannot be sent cuts the rest of that SysEx
// (sysex_cut.h).
#include <alsa/asoundlib.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <thread>
#include <vector>

#include "backend.h"
#include "deferred_events.h"
#include "held_notes.h"
#include "live_ports.h"
#include "live_wiring.h"
#include "loss_mark.h"
#include "midi_assembler.h"
#include "platform/breakable_wait.h"
#include "platform/clock.h"
#include "platform/signals.h"
#include "receiver_room.h"
#include "spsc_ring.h"

namespace vapi {
namespace {

// The hidden port that hears the sequencer's announcements.
constexpr int kRulesPort = 200;

// How long v1_putw waits for room in the sequencer's output pool before counting the
// event as lost.
constexpr auto kTxPatience = std::chrono::seconds(2);
// The kernel holds what arrives for the client in its input pool until the input thread
// reads it, in cells of 28 bytes (48 with the kernel's links): a note takes one, a
// 256-byte SysEx piece eleven. Its default of 200 cells (about 4.6 KB of SysEx) is gone
// in a few milliseconds of a dump sent at device speed; the kernel's largest, 2,000
// cells, holds about 46 KB (96 KB of kernel memory). The input buffer is alsa-lib's, in
// our memory: one read takes up what a full pool holds. The output pool is left at the
// kernel's default (500 cells): the events we send go directly, and the kernel copies
// them into each receiver's own input pool without taking cells of ours.
constexpr std::size_t kInputPool = 2000;
constexpr std::size_t kInputBuffer = std::size_t{64} * 1024;
// What the input thread has read and not yet handed to the processor or the program
// waits here (our memory): four dumps of 128,000 bytes, or 40,000 notes. It reads again
// after each slice it hands on (so the kernel's pool is emptied every 1 KiB or 32 events
// processed), and ends a batch (its output goes out) after kBatch.
constexpr std::size_t kPending = std::size_t{512} * 1024;
constexpr std::size_t kSlice = 1024;
constexpr std::size_t kSliceEvents = 32;
constexpr std::size_t kBatch = std::size_t{64} * 1024;

void quiet(const char* /*file*/, int /*line*/, const char* /*function*/, int /*err*/, const char* /*fmt*/, ...) {}

constexpr live::ServiceLoss kPoolFull = {"the ALSA sequencer dropped events for", "its input pool was full"};

// Port capabilities of a port that sends (its events can be read) and one that receives.
constexpr unsigned int kSends = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned int kReceives = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;

// The other clients' ports that MIDI can come from or go to, as seq sees them.
void walk_ports(snd_seq_t* seq, std::vector<SeqPort>& ports) {
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    const int me = snd_seq_client_id(seq);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) >= 0) {
        const int id = snd_seq_client_info_get_client(client);
        if (id == me || id == SND_SEQ_CLIENT_SYSTEM) continue;  // timer and announcements carry no MIDI
        snd_seq_port_info_set_client(port, id);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) >= 0) {
            const unsigned int caps = snd_seq_port_info_get_capability(port);
            if ((caps & SND_SEQ_PORT_CAP_NO_EXPORT) != 0) continue;
            SeqPort found;
            found.client = id;
            found.port = snd_seq_port_info_get_port(port);
            found.name = std::string(snd_seq_client_info_get_name(client)) + ":" + snd_seq_port_info_get_name(port);
            found.sends = (caps & kSends) == kSends;
            found.receives = (caps & kReceives) == kReceives;
            if (found.sends || found.receives) ports.push_back(std::move(found));
        }
    }
}

struct RxPort : live::Input {
    std::atomic<int> seq_port{-1};  // published after the ring exists
    live::PeerMark peer_gone;
    // Input thread only: a loss to tell before the port's next bytes (there was no room
    // to queue it in its place), and the bytes it was, if known.
    bool loss_due = false;
    uint64_t loss_bytes = 0;
};

struct TxPort {
    std::atomic<int> seq_port{-1};  // the program's thread sets it; the input thread reads it too
    live::Output output;
    bool reported = false;  // the sequencer's refusal is on stderr
    std::atomic<bool> peer_gone_untold{false};  // the next put or flush answers VAPI_PEER_GONE
    HeldNotes held;  // under the output lock
    ReceiverRoom room;  // under the output lock
};

uint32_t now_ms() { return static_cast<uint32_t>(platform::monotonic_us() / 1000); }

class AlsaBackend final : public Backend, private live::EventSender, private live::Wirer {
public:
    AlsaBackend(const Settings& settings, snd_seq_t* seq) : seq_(seq), max_event_(settings.max_event) {
        arrival_fd_ = live::make_signal();
        stop_fd_ = live::make_signal();
        pollfd handle{};
        if (snd_seq_poll_descriptors(seq_, &handle, 1, POLLOUT) == 1) seq_fd_ = handle.fd;
        snd_midi_event_new(16, &decoder_);
        snd_midi_event_new(16, &encoder_);
        snd_midi_event_new(16, &thread_encoder_);
        if (decoder_ != nullptr) snd_midi_event_no_status(decoder_, 1);  // every message with its status
        rules_.set(settings, true, wiring::Rule::kByWord);  // the sequencer says when it breaks a connection
    }
    ~AlsaBackend() override {
        close();
        if (decoder_ != nullptr) snd_midi_event_free(decoder_);
        if (encoder_ != nullptr) snd_midi_event_free(encoder_);
        if (thread_encoder_ != nullptr) snd_midi_event_free(thread_encoder_);
        for (const int fd : {arrival_fd_, stop_fd_})
            if (fd >= 0) ::close(fd);
    }
    AlsaBackend(const AlsaBackend&) = delete;
    AlsaBackend& operator=(const AlsaBackend&) = delete;

    void fill_stats(VXPI_STATS& stats) override {
        stats = {};
        std::snprintf(stats.driver_string, sizeof stats.driver_string, "VAPI ALSA sequencer driver");
        std::snprintf(stats.hardware_string, sizeof stats.hardware_string, "ALSA client %d",
                      seq_ != nullptr ? snd_seq_client_id(seq_) : -1);
        stats.inputs = kPorts;
        stats.outputs = kPorts;
        stats.simul_inout = 1;
        stats.rev_major = 1;
    }

    int open() override {
        if (seq_ == nullptr || decoder_ == nullptr || encoder_ == nullptr || arrival_fd_ < 0 || stop_fd_ < 0)
            return VAPI_NO_DEVICE;
        if (rules_.any() && wiring_port_ < 0) hear_announcements();
        if (!reader_.joinable()) {
            const platform::SignalsBlocked blocked;  // quit signals stay with the program's thread
            reader_ = std::thread([this] { input_loop(); });
        }
        return 0;
    }

    // A port that finds nothing to connect to stays open, for wiring by hand.
    Opened rxopen(int port, int count) override {
        RxPort& rx = rx_[port];
        if (rx.seq_port.load() < 0) {
            rx.ring = std::make_unique<SpscRing>(static_cast<std::size_t>(count));
            const int id = create_port("in " + std::to_string(port + 1), kReceives);
            if (id < 0) return {VAPI_NO_DEVICE, false};
            rx.seq_port.store(id, std::memory_order_release);
        }
        return {first_look(live::input_end(port)), true};
    }

    Opened txopen(int port) override {
        TxPort& tx = tx_[port];
        if (tx.seq_port < 0) {
            tx.output.set_port(port);
            tx.output.set_max_event(max_event_);
            tx.seq_port = create_port("out " + std::to_string(port + 1), kSends);
            if (tx.seq_port < 0) return {VAPI_NO_DEVICE, false};
        }
        return {first_look(live::output_end(port)), true};
    }

    int txclear(int port) override {
        tx_[port].output.clear();
        return 0;
    }

    int get(int port) override {
        RxPort& rx = rx_[port];
        if (rx.take_loss(port, kPoolFull)) return VAPI_OVERRUN;
        if (rx.peer_gone.take(rx.ring->consumed())) return VAPI_PEER_GONE;
        const int byte = rx.ring->read_byte();
        if (byte >= 0) return byte;
        if (const int failure = failure_.load(std::memory_order_acquire); failure != 0) {
            if (!failure_reported_) {
                failure_reported_ = true;
                std::fprintf(stderr, "vapi: the ALSA sequencer stopped delivering input: %s\n", snd_strerror(failure));
            }
            return VAPI_IO_ERROR;
        }
        return VAPI_NOTHING;
    }

    void wait_input(int port, int max_us) override {
        if (rx_[port].ring->readable() > 0 || failure_.load() != 0) return;
        live::wait_signal(arrival_fd_, max_us);
    }

    int put(int port, uint8_t byte) override {
        TxPort& tx = tx_[port];
        const int status = tx.output.put(*this, port, byte, on_input_thread_ == this);
        return peer_gone_told(tx) ? VAPI_PEER_GONE : status;
    }

    int flush(int port) override {
        TxPort& tx = tx_[port];
        if (tx.seq_port < 0) return 0;
        const int status = tx.output.flush(*this, port, on_input_thread_ == this);
        return peer_gone_told(tx) ? VAPI_PEER_GONE : status;
    }

    bool set_processing(int port, const Processing* processing) override {
        // Removed: once the input thread is out of the event it may be handling.
        rx_[port].set_processing(processing,
                                 [this] { return in_event_.load(std::memory_order_seq_cst) && reader_.joinable(); });
        return true;
    }

    void close() override {
        if (seq_ == nullptr) return;
        for (int port = 0; port < kPorts; ++port) {
            set_processing(port, nullptr);
            flush(port);
        }
        if (reader_.joinable()) {
            live::raise_signal(stop_fd_);
            reader_.join();
        }
        rules_.close();
        snd_seq_close(seq_);
        seq_ = nullptr;
        wiring_port_ = -1;
        for (int port = 0; port < kPorts; ++port) {
            live::report_losses(port, rx_[port], tx_[port].output, kPoolFull);
            rx_[port].seq_port.store(-1);
            tx_[port].seq_port = -1;
        }
    }

private:
    int create_port(const std::string& name, unsigned int caps) {
        if (seq_ == nullptr) return -1;
        const int id = snd_seq_create_simple_port(seq_, name.c_str(), caps,
                                                  SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (id < 0) std::fprintf(stderr, "vapi: the ALSA sequencer refused port '%s': %s\n", name.c_str(), snd_strerror(id));
        return id;
    }

    // The announcements of the system client come to a port of ours that nobody else
    // sees, so a program with no input (tossin) hears them too. Its number is far from
    // the MIDI ports', which keep theirs: 0 for the port opened first, and so on.
    void hear_announcements() {
        snd_seq_port_info_t* info = nullptr;
        snd_seq_port_info_alloca(&info);
        snd_seq_port_info_set_name(info, "rules");
        snd_seq_port_info_set_capability(info, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT);
        snd_seq_port_info_set_type(info, SND_SEQ_PORT_TYPE_APPLICATION);
        snd_seq_port_info_set_port(info, kRulesPort);
        snd_seq_port_info_set_port_specified(info, 1);
        int rc = snd_seq_create_port(seq_, info);
        if (rc >= 0) wiring_port_ = snd_seq_port_info_get_port(info);
        if (rc >= 0) rc = snd_seq_connect_from(seq_, wiring_port_, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
        if (rc < 0)
            std::fprintf(stderr, "vapi: the ALSA sequencer will not say when ports come and go (%s): in1= and out1= "
                                 "connect only at the start\n", snd_strerror(rc));
    }

    // The program's thread: the rule of a port it opens takes its first look.
    int first_look(int end) {
        const int status = rules_.first_look(end, *this);
        if (status == VAPI_NO_DEVICE)
            std::fprintf(stderr, "vapi: no ALSA sequencer port to %s matches '%s'\n",
                         live::is_output(end) ? "send to" : "receive from", rules_.text(end).c_str());
        return status;
    }

    [[nodiscard]] int our_port(int end) const {
        const int port = live::port_of(end);
        return live::is_output(end) ? tx_[port].seq_port.load() : rx_[port].seq_port.load(std::memory_order_acquire);
    }

    wiring::Facts facts(int end) override {
        wiring::Facts facts;
        if (on_input_thread_ == this) {
            facts.went = went_;
            facts.disconnected = disconnected_;
        }
        const bool we_send = live::is_output(end);
        std::vector<SeqPort> ports;
        walk_ports(seq_, ports);
        for (SeqPort& theirs : ports)
            if (we_send ? theirs.receives : theirs.sends) facts.ports.push_back({theirs.address(), std::move(theirs.name)});
        snd_seq_query_subscribe_t* query = nullptr;
        snd_seq_query_subscribe_alloca(&query);
        snd_seq_addr_t root{static_cast<unsigned char>(snd_seq_client_id(seq_)), static_cast<unsigned char>(our_port(end))};
        snd_seq_query_subscribe_set_root(query, &root);
        snd_seq_query_subscribe_set_type(query, we_send ? SND_SEQ_QUERY_SUBS_READ : SND_SEQ_QUERY_SUBS_WRITE);
        snd_seq_query_subscribe_set_index(query, 0);
        while (snd_seq_query_port_subscribers(seq_, query) >= 0) {
            const snd_seq_addr_t* other = snd_seq_query_subscribe_get_addr(query);
            facts.connected.push_back(std::to_string(other->client) + ":" + std::to_string(other->port));
            snd_seq_query_subscribe_set_index(query, snd_seq_query_subscribe_get_index(query) + 1);
        }
        return facts;
    }

    bool connect(int end, const wiring::Port& theirs) override {
        int client = -1;
        int port = -1;
        std::sscanf(theirs.address.c_str(), "%d:%d", &client, &port);
        const int ours = our_port(end);
        const int rc = live::is_output(end) ? snd_seq_connect_to(seq_, ours, client, port)
                                            : snd_seq_connect_from(seq_, ours, client, port);
        if (rc >= 0 || rc == -EBUSY) return true;
        std::fprintf(stderr, "vapi: the ALSA sequencer could not connect to '%s': %s\n", theirs.name.c_str(),
                     snd_strerror(rc));
        return false;
    }

    // The input thread (a first look never loses anything).
    void peer_lost(int end) override {
        const int port = live::port_of(end);
        if (live::is_output(end)) {
            TxPort& tx = tx_[port];
            const std::lock_guard<std::mutex> lock(output_lock_);
            tx.held.peer_gone(now_ms(), live::kHeldNotesWindowMs);
            tx.peer_gone_untold.store(true, std::memory_order_release);
            return;
        }
        // Where its events end in the stream: the program hears of it there.
        RxPort& rx = rx_[port];
        rx.peer_gone.mark(rx.ring->written());
        if (const Processing* processing = rx.processing.load(std::memory_order_seq_cst))
            processing->processor(nullptr, VAPI_PEER_GONE, processing->context);
        live::raise_signal(arrival_fd_);
    }

    // The notes left sounding at an output's peer when it went are ended now it is back.
    void peer_found(int end) override {
        if (!live::is_output(end)) return;
        TxPort& tx = tx_[live::port_of(end)];
        const std::lock_guard<std::mutex> lock(output_lock_);
        uint8_t off[3];
        while (tx.held.next_release(off)) {
            snd_seq_event_t event;
            snd_seq_ev_clear(&event);
            snd_seq_ev_set_noteoff(&event, off[0] & 0x0F, off[1], off[2]);
            snd_seq_ev_set_source(&event, static_cast<unsigned char>(tx.seq_port));
            snd_seq_ev_set_subs(&event);
            snd_seq_ev_set_direct(&event);
            if (snd_seq_event_output_direct(seq_, &event) < 0) tx.output.count_not_sent(sizeof off);
        }
    }

    // Either thread: true once after the output's peer went away.
    static bool peer_gone_told(TxPort& tx) {
        return tx.peer_gone_untold.load(std::memory_order_relaxed) &&
               tx.peer_gone_untold.exchange(false, std::memory_order_acq_rel);
    }

    // The input thread: an announcement that may touch a rule (a client that starts
    // has no port yet: the port's own announcement follows).
    void announced(const snd_seq_event_t& event) {
        switch (event.type) {
            case SND_SEQ_EVENT_CLIENT_START: return;
            case SND_SEQ_EVENT_PORT_EXIT:
                // Said at once, whatever the rules see next: it may be back by then.
                went_.push_back(std::to_string(event.data.addr.client) + ":" + std::to_string(event.data.addr.port));
                break;
            case SND_SEQ_EVENT_PORT_SUBSCRIBED:
            case SND_SEQ_EVENT_PORT_UNSUBSCRIBED: {
                const int me = snd_seq_client_id(seq_);
                const snd_seq_addr_t& sender = event.data.connect.sender;
                const snd_seq_addr_t& dest = event.data.connect.dest;
                if (sender.client != me && dest.client != me) return;
                if (event.type == SND_SEQ_EVENT_PORT_UNSUBSCRIBED) {
                    const snd_seq_addr_t& other = sender.client == me ? dest : sender;
                    disconnected_.push_back(std::to_string(other.client) + ":" + std::to_string(other.port));
                }
                break;
            }
            default: break;
        }
        look_again_ = true;
    }

    // The input thread, before the next MIDI event and after each batch.
    void follow_rules() {
        if (!look_again_) return;
        look_again_ = false;
        rules_.follow(*this);  // inside the batch: a lost input peer runs the processor
        went_.clear();
        disconnected_.clear();
    }

    // One event to the sequencer, now.
    live::Sent send_event(int port, std::span<const uint8_t> bytes, bool input_thread) override {
        TxPort& tx = tx_[port];
        const std::lock_guard<std::mutex> lock(output_lock_);
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        if (MidiAssembler::is_sysex(bytes)) {
            // Pieces of at most 256 bytes; the sequencer copies them at once.
            snd_seq_ev_set_sysex(&event, static_cast<unsigned int>(bytes.size()), const_cast<uint8_t*>(bytes.data()));
        } else {
            snd_midi_event_t* encoder = input_thread ? thread_encoder_ : encoder_;
            snd_midi_event_reset_encode(encoder);
            const long used = snd_midi_event_encode(encoder, bytes.data(), static_cast<long>(bytes.size()), &event);
            if (used < 0 || event.type == SND_SEQ_EVENT_NONE) {
                tx.output.count_no_event(bytes.size());  // the sequencer has none for F4, F5, F9, FD
                return {};
            }
        }
        snd_seq_ev_set_source(&event, static_cast<unsigned char>(tx.seq_port));
        snd_seq_ev_set_subs(&event);
        snd_seq_ev_set_direct(&event);
        const std::size_t cells = ReceiverRoom::cells_of(event);
        if (!wait_for_receivers(tx, cells, input_thread)) {
            tx.output.count_not_sent(bytes.size());
            return {0, false, CutReason::ending};
        }
        // The input thread's events wait in alsa-lib's output buffer for the end of its
        // batch (send_batch); the program's thread sends each at once.
        const auto deadline = std::chrono::steady_clock::now() + kTxPatience;
        for (;;) {
            const int rc = input_thread ? snd_seq_event_output(seq_, &event) : snd_seq_event_output_direct(seq_, &event);
            if (rc >= 0) {
                tx.room.took(cells);
                tx.held.sent(bytes.data(), bytes.size(), now_ms());
                return {};
            }
            if (rc == -EAGAIN && std::chrono::steady_clock::now() < deadline) {
                // No room: wait until the sequencer takes more. The program's thread waits
                // breakably; a program that is ending loses it.
                if (!wait_for_room(input_thread)) {
                    tx.output.count_not_sent(bytes.size());
                    return {0, false, CutReason::ending};
                }
                continue;
            }
            tx.output.count_not_sent(bytes.size());
            if (!tx.reported) {
                tx.reported = true;
                std::fprintf(stderr, "vapi: the ALSA sequencer refused output: %s\n", snd_strerror(rc));
            }
            return {VAPI_IO_ERROR, false, rc == -EAGAIN ? CutReason::no_room : CutReason::refused};
        }
    }

    // Under the output lock: holds an event back while a receiver's pool is too full to
    // take it without overflowing (receiver_room.h); after the patience it goes anyway,
    // and whatever refuses it then is told as ever. False when the program is ending.
    bool wait_for_receivers(TxPort& tx, std::size_t cells, bool input_thread) {
        const auto deadline = std::chrono::steady_clock::now() + kTxPatience;
        while (!tx.room.covers(cells)) {
            // What the batch holds must reach the receivers before their room is seen.
            if (input_thread && snd_seq_drain_output(seq_) != 0) {
                if (!wait_for_room(true)) return false;
                if (std::chrono::steady_clock::now() >= deadline) return true;
                continue;
            }
            tx.room.look(seq_, seq_fd_, tx.seq_port);
            if (tx.room.covers(cells) || std::chrono::steady_clock::now() >= deadline) return true;
            if (!wait_for_room(input_thread)) return false;
        }
        return true;
    }

    // Input thread. It takes what the sequencer holds for us into its own queue as soon
    // as it comes, so that the kernel's pool is not what fills while a processor works,
    // and hands it on in slices, reading again between them.
    void input_loop() {
        on_input_thread_ = this;
        std::vector<pollfd> fds = input_fds();
        bool more = false;  // events left in alsa-lib's buffer, which poll does not see
        for (;;) {
            const int wait_ms = pending_.empty() && !more ? -1 : 0;
            if (::poll(fds.data(), static_cast<nfds_t>(fds.size()), wait_ms) < 0 && errno != EINTR) {
                fail(-errno);
                return;
            }
            if ((fds[0].revents & POLLIN) != 0) return;
            const int rc = input_batch();
            more = rc == kAnnounced;
            if (rc != -EAGAIN && rc != kAnnounced) {
                fail(rc);
                return;
            }
        }
    }

    // Input thread: what it polls: the stop pipe first, then the sequencer's descriptors.
    std::vector<pollfd> input_fds() const {
        const int count = snd_seq_poll_descriptors_count(seq_, POLLIN);
        std::vector<pollfd> fds(static_cast<std::size_t>(std::max(count, 0)) + 1);
        fds[0] = {stop_fd_, POLLIN, 0};
        snd_seq_poll_descriptors(seq_, fds.data() + 1, static_cast<unsigned int>(fds.size() - 1), POLLIN);
        return fds;
    }

    // Input thread: one batch, then what the processors sent goes out in one write. A
    // processor being removed waits for the batch's end. After an announcement, what came
    // before it is handed on first, then the rules look. read_pending's last answer.
    int input_batch() {
        bool arrived = false;
        in_event_.store(true, std::memory_order_seq_cst);
        int rc = read_pending();
        for (std::size_t done = 0; !pending_.empty() && (rc == kAnnounced || (rc == -EAGAIN && done < kBatch));) {
            done += deliver_slice(arrived);
            if (rc == -EAGAIN) rc = read_pending();
        }
        if (pending_.empty()) tell_losses_due();
        if (rc == kAnnounced) follow_rules();
        send_batch();
        in_event_.store(false, std::memory_order_release);
        if (arrived) live::raise_signal(arrival_fd_);
        return rc;
    }

    // Input thread: every event the sequencer holds for us now, into the queue; -EAGAIN
    // once there is no more, kAnnounced at an announcement that the rules must look at,
    // or the sequencer's failure.
    static constexpr int kAnnounced = 1;
    int read_pending() {
        for (;;) {
            snd_seq_event_t* event = nullptr;
            const int rc = snd_seq_event_input(seq_, &event);
            if (rc == -EAGAIN) return rc;
            if (rc == -ENOSPC) {
                lost_in_pool();
                continue;
            }
            if (rc < 0) return rc;
            if (event == nullptr) continue;
            if (wiring_port_ >= 0 && event->dest.port == wiring_port_) {
                if (event->source.client != SND_SEQ_CLIENT_SYSTEM) continue;
                announced(*event);
                if (look_again_) return kAnnounced;
                continue;
            }
            queue(*event);
        }
    }

    // Input thread: the sequencer dropped events for us, on every port as it does not say
    // which; each port's loss is told before what comes next for it.
    void lost_in_pool() {
        for (int index = 0; index < kPorts; ++index) {
            RxPort& rx = rx_[index];
            if (rx.seq_port.load(std::memory_order_acquire) < 0) continue;
            rx.loss_due = true;
            // In its place in the queue; where even that has no room, with the next event.
            if (pending_.put(index, true, rx.loss_bytes, {})) {
                rx.loss_due = false;
                rx.loss_bytes = 0;
            }
        }
    }

    // Input thread: one received event's bytes into the queue, whole or not at all.
    void queue(const snd_seq_event_t& event) {
        int index = -1;
        for (int candidate = 0; candidate < kPorts; ++candidate)
            if (rx_[candidate].seq_port.load(std::memory_order_acquire) == event.dest.port) index = candidate;
        if (index < 0) return;
        const uint8_t* data = nullptr;
        std::size_t size = 0;
        unsigned char decoded[16];
        if (event.type == SND_SEQ_EVENT_SYSEX) {
            data = static_cast<const uint8_t*>(event.data.ext.ptr);
            size = event.data.ext.len;
        } else {
            const long n = snd_midi_event_decode(decoder_, decoded, sizeof decoded, &event);
            if (n <= 0) return;  // not a MIDI message (port and client announcements)
            data = decoded;
            size = static_cast<std::size_t>(n);
        }
        if (size == 0) return;
        RxPort& rx = rx_[index];
        if (pending_.put(index, rx.loss_due, rx.loss_bytes, {data, size})) {
            rx.loss_due = false;
            rx.loss_bytes = 0;
            return;
        }
        rx.loss_due = true;  // told before whatever of the port comes next
        rx.loss_bytes += size;
    }

    // Input thread: about kSlice bytes (at most kSliceEvents events) of the queue to the
    // processors and the rings; returns how many bytes.
    std::size_t deliver_slice(bool& arrived) {
        std::size_t done = 0;
        DeferredEvents::Entry entry;
        for (std::size_t events = 0; done < kSlice && events < kSliceEvents && pending_.current(entry); ++events) {
            if (entry.loss_before) arrived = tell(entry.port, entry.lost_bytes) || arrived;
            if (entry.left == 0) continue;
            const std::span<const uint8_t> piece = pending_.take(DeferredEvents::kChunk);
            arrived = take(rx_[entry.port], piece.data(), piece.size()) || arrived;
            done += piece.size();
        }
        return done;
    }

    // Input thread: losses that lie behind everything queued.
    void tell_losses_due() {
        for (int index = 0; index < kPorts; ++index) {
            RxPort& rx = rx_[index];
            if (!rx.loss_due) continue;
            rx.loss_due = false;
            tell(index, rx.loss_bytes);
            rx.loss_bytes = 0;
        }
    }

    // Input thread: a loss, to the program (v1_get answers VAPI_OVERRUN there) and to the
    // port's processor. True: the program has something new to read.
    bool tell(int index, uint64_t bytes) {
        RxPort& rx = rx_[index];
        rx.losses.mark(rx.ring->written(), bytes);
        if (const Processing* processing = rx.processing.load(std::memory_order_seq_cst))
            processing->processor(nullptr, VAPI_OVERRUN, processing->context);
        return true;
    }

    // Input thread: received bytes to the port's processor and/or into its ring, whole
    // or not at all. True when the program has something new to read.
    bool take(RxPort& rx, const uint8_t* data, std::size_t size) {
        if (const Processing* processing = rx.processing.load(std::memory_order_seq_cst)) {
            processing->processor(data, static_cast<int32_t>(size), processing->context);
            if (!processing->keep) return false;
        }
        if (rx.ring->write(data, size)) return true;
        rx.losses.mark(rx.ring->written(), size);
        return true;  // the program hears of the loss
    }

    // Input thread: the SysEx pieces the processors hold, and everything they sent in
    // this batch, to the sequencer now.
    void send_batch() {
        // Not flush(): what a processor hears of a lost peer is what its own puts answered.
        for (int port = 0; port < kPorts; ++port)
            if (tx_[port].seq_port >= 0) tx_[port].output.flush(*this, port, true);
        const std::lock_guard<std::mutex> lock(output_lock_);
        // The patience starts again whenever a receiver took some: a slow one is waited for.
        auto deadline = std::chrono::steady_clock::now() + kTxPatience;
        int before = -1;
        for (;;) {
            const int left = snd_seq_drain_output(seq_);
            if (left == 0) return;
            if (left > 0 && left != before) deadline = std::chrono::steady_clock::now() + kTxPatience;
            before = left;
            if (left > 0 && std::chrono::steady_clock::now() < deadline) {
                wait_for_room(true);
                continue;
            }
            // Refused, or no room for too long: what is held cannot be told apart by port,
            // so a SysEx going out on any of them is cut here.
            snd_seq_drop_output_buffer(seq_);
            for (TxPort& tx : tx_) {
                tx.output.cut_in_progress(left > 0 ? CutReason::no_room : CutReason::refused);
                if (!tx.reported && tx.seq_port >= 0) {
                    tx.reported = true;
                    std::fprintf(stderr, "vapi: the ALSA sequencer refused output: %s\n",
                                 snd_strerror(left > 0 ? -EAGAIN : left));
                }
            }
            return;
        }
    }

    // A pause before the next try to send: what refuses an event is a receiver whose
    // input pool is full, and nothing says when it has read (our own POLLOUT only tells
    // of our output pool, which direct events do not use). False when the program is
    // ending (the program's thread pauses breakably).
    static bool wait_for_room(bool input_thread) {
        constexpr int kPauseUs = 1000;
        if (input_thread) {
            ::usleep(kPauseUs);
            return true;
        }
        return !platform::wait_broken() && platform::breakable_wait(nullptr, 0, kPauseUs) != platform::Woken::quit;
    }

    void fail(int code) {
        failure_.store(code == 0 ? -EIO : code, std::memory_order_release);
        live::raise_signal(arrival_fd_);
    }

    snd_seq_t* seq_ = nullptr;
    int seq_fd_ = -1;  // the handle's own descriptor, for what alsa-lib does not ask
    const std::size_t max_event_;  // maxevent=: the largest event sent, 0: the assembler's own
    snd_midi_event_t* decoder_ = nullptr;  // input thread only
    snd_midi_event_t* encoder_ = nullptr;         // program thread only
    snd_midi_event_t* thread_encoder_ = nullptr;  // input thread only
    int arrival_fd_ = -1;
    int stop_fd_ = -1;
    std::thread reader_;
    RxPort rx_[kPorts];
    TxPort tx_[kPorts];
    live::Rules rules_;
    int wiring_port_ = -1;     // the hidden port the announcements come to
    bool look_again_ = false;  // input thread: an announcement since the rules last looked
    std::vector<std::string> went_;  // input thread: the ports that exited since then
    std::vector<std::string> disconnected_;  // input thread: those our connection with was broken
    std::atomic<int> failure_{0};
    std::atomic<bool> in_event_{false};  // the input thread is handling an event
    DeferredEvents pending_{kPending};    // input thread only: read, not yet handed on
    std::mutex output_lock_;
    bool failure_reported_ = false;
    static thread_local AlsaBackend* on_input_thread_;
};

thread_local AlsaBackend* AlsaBackend::on_input_thread_ = nullptr;

}  // namespace

std::unique_ptr<Backend> make_alsa_backend(const Settings& settings, std::string& why) {
    // alsa-lib's own messages would land on the program's screen; ours say what matters.
    snd_lib_error_set_handler(quiet);
    snd_seq_t* seq = nullptr;
    const int rc = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
    if (rc < 0) {
        why = std::string("the ALSA sequencer cannot be opened: ") + snd_strerror(rc);
        return nullptr;
    }
    const std::string name = live::client_name(settings);
    snd_seq_set_client_name(seq, name.c_str());
    // A smaller kernel keeps its own sizes: MIDI flows all the same, with less held.
    snd_seq_set_client_pool_input(seq, kInputPool);
    snd_seq_set_input_buffer_size(seq, kInputBuffer);
    return std::make_unique<AlsaBackend>(settings, seq);
}

std::string alsa_seq_ports(const char* client_name, std::vector<SeqPort>& ports) {
    snd_lib_error_set_handler(quiet);
    snd_seq_t* seq = nullptr;
    if (const int rc = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK); rc < 0)
        return std::string("the ALSA sequencer cannot be opened: ") + snd_strerror(rc);
    snd_seq_set_client_name(seq, client_name);
    walk_ports(seq, ports);
    snd_seq_close(seq);
    return "";
}

}  // namespace vapi

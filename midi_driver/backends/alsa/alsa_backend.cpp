// ALSA sequencer. The client is named after the program (or name=TEXT) and each port
// the program opens becomes a port of it: "in 1", "in 2", "out 1", "out 2". in1=TEXT
// (in2, out1, out2) also connects the port to the first port of another client whose
// "client:port" name holds TEXT, or to the port at the address "client-id:port-id".
// The walk over the other clients' ports that finds it is also what `vapi ports` lists.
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
//
// Losses: an event that does not fit the queue or its receive ring, and events the
// sequencer itself dropped (its input pool was full), are marked where they happened; v1_get answers
// VAPI_OVERRUN there once, and a processor is called with VAPI_OVERRUN in the stream's
// order. A SysEx piece that cannot be sent cuts the rest of that SysEx (sysex_cut.h).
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
#include "live_ports.h"
#include "loss_mark.h"
#include "midi_assembler.h"
#include "platform/signals.h"
#include "platform/wait.h"
#include "spsc_ring.h"

namespace vapi {
namespace {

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

// "client-id:port-id" in decimal, as aconnect -l and vapi ports show it.
bool is_address(const std::string& text) {
    const auto colon = text.find(':');
    const auto digits = [](std::string_view part) {
        return !part.empty() && part.size() <= 3 && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    return colon != std::string::npos && digits(std::string_view(text).substr(0, colon)) &&
           digits(std::string_view(text).substr(colon + 1));
}

// in1=TEXT names the port at the address TEXT exactly ("20:0": a substring would let
// 28:0 reach 128:0), or else the first whose name holds TEXT.
bool named_by(const SeqPort& port, const std::string& text) {
    return is_address(text) ? port.address() == text : port.name.find(text) != std::string::npos;
}

struct RxPort : live::Input {
    std::atomic<int> seq_port{-1};  // published after the ring exists
    // Input thread only: a loss to tell before the port's next bytes (there was no room
    // to queue it in its place), and the bytes it was, if known.
    bool loss_due = false;
    uint64_t loss_bytes = 0;
};

struct TxPort {
    int seq_port = -1;
    live::Output output;
    bool reported = false;  // the sequencer's refusal is on stderr
};

class AlsaBackend final : public Backend, private live::EventSender {
public:
    AlsaBackend(const Settings& settings, snd_seq_t* seq) : seq_(seq), settings_(settings) {
        arrival_fd_ = live::make_signal();
        stop_fd_ = live::make_signal();
        snd_midi_event_new(16, &decoder_);
        snd_midi_event_new(16, &encoder_);
        snd_midi_event_new(16, &thread_encoder_);
        if (decoder_ != nullptr) snd_midi_event_no_status(decoder_, 1);  // every message with its status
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
        return {connect(rx.seq_port.load(), settings_.in[port], false), true};
    }

    Opened txopen(int port) override {
        TxPort& tx = tx_[port];
        if (tx.seq_port < 0) {
            tx.output.set_port(port);
            tx.seq_port = create_port("out " + std::to_string(port + 1), kSends);
            if (tx.seq_port < 0) return {VAPI_NO_DEVICE, false};
        }
        return {connect(tx.seq_port, settings_.out[port], true), true};
    }

    int txclear(int port) override {
        tx_[port].output.clear();
        return 0;
    }

    int get(int port) override {
        RxPort& rx = rx_[port];
        if (rx.take_loss(port, kPoolFull)) return VAPI_OVERRUN;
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

    int put(int port, uint8_t byte) override { return tx_[port].output.put(*this, port, byte, on_input_thread_ == this); }

    int flush(int port) override {
        if (tx_[port].seq_port < 0) return 0;
        return tx_[port].output.flush(*this, port, on_input_thread_ == this);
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
        snd_seq_close(seq_);
        seq_ = nullptr;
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

    // Connects our port to the first port of another client that can be its peer and
    // that text names (named_by); nothing to do for an empty text.
    int connect(int ours, const std::string& text, bool we_send) {
        if (text.empty()) return 0;
        std::vector<SeqPort> ports;
        walk_ports(seq_, ports);
        for (const SeqPort& theirs : ports) {
            if (!(we_send ? theirs.receives : theirs.sends) || !named_by(theirs, text)) continue;
            const int rc = we_send ? snd_seq_connect_to(seq_, ours, theirs.client, theirs.port)
                                   : snd_seq_connect_from(seq_, ours, theirs.client, theirs.port);
            if (rc < 0 && rc != -EBUSY) {
                std::fprintf(stderr, "vapi: the ALSA sequencer could not connect to '%s': %s\n", theirs.name.c_str(),
                             snd_strerror(rc));
                return VAPI_IO_ERROR;
            }
            return 0;
        }
        std::fprintf(stderr, "vapi: no ALSA sequencer port to %s matches '%s'\n", we_send ? "send to" : "receive from",
                     text.c_str());
        return VAPI_NO_DEVICE;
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
        // The input thread's events wait in alsa-lib's output buffer for the end of its
        // batch (send_batch); the program's thread sends each at once.
        const auto deadline = std::chrono::steady_clock::now() + kTxPatience;
        for (;;) {
            const int rc = input_thread ? snd_seq_event_output(seq_, &event) : snd_seq_event_output_direct(seq_, &event);
            if (rc >= 0) return {};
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

    // Input thread. It takes what the sequencer holds for us into its own queue as soon
    // as it comes, so that the kernel's pool is not what fills while a processor works,
    // and hands it on in slices, reading again between them.
    void input_loop() {
        on_input_thread_ = this;
        const int count = snd_seq_poll_descriptors_count(seq_, POLLIN);
        std::vector<pollfd> fds(static_cast<std::size_t>(std::max(count, 0)) + 1);
        fds[0] = {stop_fd_, POLLIN, 0};
        snd_seq_poll_descriptors(seq_, fds.data() + 1, static_cast<unsigned int>(fds.size() - 1), POLLIN);
        for (;;) {
            const int wait_ms = pending_.empty() ? -1 : 0;
            if (::poll(fds.data(), static_cast<nfds_t>(fds.size()), wait_ms) < 0 && errno != EINTR) {
                fail(-errno);
                return;
            }
            if ((fds[0].revents & POLLIN) != 0) return;
            // One batch, then what the processors sent goes out in one write. A processor
            // being removed waits for the batch's end.
            bool arrived = false;
            in_event_.store(true, std::memory_order_seq_cst);
            int rc = read_pending();
            for (std::size_t done = 0; done < kBatch && rc == -EAGAIN && !pending_.empty();) {
                done += deliver_slice(arrived);
                rc = read_pending();
            }
            if (pending_.empty()) tell_losses_due();
            send_batch();
            in_event_.store(false, std::memory_order_release);
            if (arrived) live::raise_signal(arrival_fd_);
            if (rc != -EAGAIN) {
                fail(rc);
                return;
            }
        }
    }

    // Input thread: every event the sequencer holds for us now, into the queue; -EAGAIN
    // once there is no more, or the sequencer's failure.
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
            if (event != nullptr) queue(*event);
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
        for (int port = 0; port < kPorts; ++port) flush(port);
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
        return !platform::interrupted() && platform::wait_for(nullptr, 0, kPauseUs) != platform::Woken::quit;
    }

    void fail(int code) {
        failure_.store(code == 0 ? -EIO : code, std::memory_order_release);
        live::raise_signal(arrival_fd_);
    }

    snd_seq_t* seq_ = nullptr;
    snd_midi_event_t* decoder_ = nullptr;  // input thread only
    snd_midi_event_t* encoder_ = nullptr;         // program thread only
    snd_midi_event_t* thread_encoder_ = nullptr;  // input thread only
    int arrival_fd_ = -1;
    int stop_fd_ = -1;
    std::thread reader_;
    RxPort rx_[kPorts];
    TxPort tx_[kPorts];
    const Settings settings_;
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

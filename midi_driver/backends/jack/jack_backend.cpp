// JACK MIDI. The client is named after the program (or name=TEXT) and each port the
// program opens becomes a JACK port of it: "in 1", "in 2", "out 1", "out 2". in1=TEXT
// (in2, out1, out2) also connects the port to the first other port whose name holds TEXT.
//
// Threads:
// - the program's thread runs every Backend method;
// - JACK's real-time process thread runs on_process(): it moves received events into
//   the receive rings and queued events into the output port buffers. It allocates
//   nothing, takes no lock and prints nothing; it only touches the rings, atomics, the
//   eventfd that wakes the program and a futex: for a bounded time (answer_wait=) it
//   polls, then sleeps on the futex, until the program has answered what the cycle
//   brought, so that the answers leave in the same cycle;
// - a JACK notification thread runs on_shutdown() when the server goes away.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "backend.h"
#include "event_timing.h"
#include "live_ports.h"
#include "midi_assembler.h"
#include "spsc_ring.h"

namespace vapi {
namespace {

using live::kPorts;
// Transmit ring per output port; v1_putw waits for room, so its size only sets how
// much may be in flight between two process cycles.
constexpr std::size_t kTxRing = std::size_t{64} * 1024;
// Each queued event is a header and its bytes. Received: the frame time it arrived at
// (4 bytes) and its length (2). To send: its length (2), whether it is an answer due at a
// frame time (1), and that frame time (4). All little-endian.
constexpr std::size_t kRxHeader = 6;
constexpr std::size_t kTxHeader = 7;

void put_u16(uint8_t* at, std::size_t value) {
    at[0] = static_cast<uint8_t>(value & 0xFF);
    at[1] = static_cast<uint8_t>(value >> 8);
}
std::size_t get_u16(const uint8_t* at) { return at[0] | (static_cast<std::size_t>(at[1]) << 8); }
void put_u32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
uint32_t get_u32(const uint8_t* at) {
    return at[0] | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
           (static_cast<uint32_t>(at[3]) << 24);
}
// How long v1_putw, v1_flush and v1_close wait for the process thread to make room or
// drain a ring before counting the bytes as lost (it stalls only when JACK does).
constexpr auto kTxPatience = std::chrono::seconds(2);

void quiet(const char* /*message*/) {}

int64_t now_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Sleeps while *word still holds expected, at most ns; spurious returns are fine.
void futex_wait(std::atomic<uint32_t>& word, uint32_t expected, int64_t ns) {
    const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, &timeout, nullptr, 0);
}
void futex_wake(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

// The process thread polls for an answer this long before it sleeps on the futex: most
// answers come within it, and a thread woken on a busy machine may run late.
// Only for cycles that brought at most kSpinEvents events: a flood takes longer to answer.
constexpr int64_t kAnswerSpinNs = 200000;
constexpr uint32_t kSpinEvents = 16;

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

struct RxPort {
    std::atomic<jack_port_t*> port{nullptr};  // published after the ring exists
    std::unique_ptr<SpscRing> ring;
    std::atomic<uint64_t> dropped{0};
    std::string connect;
    // Cycles that brought events, counted by the process thread after it queued them,
    // and the count the program had seen when it next found the ring empty: equal when
    // everything received has been answered.
    std::atomic<uint32_t> arrived{0};
    std::atomic<uint32_t> answered{0};
    std::atomic<int64_t> answered_at{0};  // monotonic ns, stored before answered
    int64_t queued_at = 0;                // process thread only: when it last queued events
    // Program side: what is left of the event being handed out, and when it arrived.
    std::size_t left = 0;
    uint32_t frame = 0;
};

struct TxPort {
    std::atomic<jack_port_t*> port{nullptr};
    std::unique_ptr<SpscRing> ring;
    MidiAssembler assembler;
    std::atomic<uint64_t> dropped{0};  // events larger than an empty port buffer
    uint64_t lost = 0;                 // program side: no room while JACK stalled or went away
    std::string connect;
};

class JackBackend final : public Backend, private MidiAssembler::Sink {
public:
    JackBackend(const Options& options, jack_client_t* client) : client_(client) {
        const live::PortTargets targets = live::port_targets(options);
        for (int port = 0; port < kPorts; ++port) {
            rx_[port].connect = targets.in[port];
            tx_[port].connect = targets.out[port];
        }
        event_fd_ = live::make_signal();
        if (const auto* wait = options.find("answer_wait"); wait != nullptr) {
            answer_wait_us_ = std::atoi(wait->c_str());
            if (answer_wait_us_ < 0) answer_wait_us_ = 0;
        }
        jack_set_process_callback(client_, on_process, this);
        jack_on_shutdown(client_, on_shutdown, this);
    }
    ~JackBackend() override {
        close();
        if (event_fd_ >= 0) ::close(event_fd_);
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
        if (!active_ && jack_activate(client_) != 0) {
            std::fprintf(stderr, "vapi: the JACK server refused to activate client '%s'\n", jack_get_client_name(client_));
            return VAPI_IO_ERROR;
        }
        active_ = true;
        // Unless answer_wait= says otherwise, a quarter of a period: the rest of the cycle
        // stays for the clients after us. With one core the program cannot run meanwhile.
        int64_t wait_ns = int64_t{answer_wait_us_} * 1000;
        if (answer_wait_us_ < 0) {
            const jack_nframes_t rate = jack_get_sample_rate(client_);
            wait_ns = rate == 0 || std::thread::hardware_concurrency() == 1
                          ? 0
                          : int64_t{jack_get_buffer_size(client_)} * 1000000000 / rate / 4;
        }
        answer_wait_ns_.store(wait_ns);
        return 0;
    }

    int rxopen(int port, int count) override {
        RxPort& rx = rx_[port];
        if (rx.port.load() == nullptr) {
            // count bytes of MIDI, with room for the header of every event of three bytes.
            const auto bytes = static_cast<std::size_t>(count);
            rx.ring = std::make_unique<SpscRing>(bytes + (bytes / 3 + 1) * kRxHeader);
            jack_port_t* jp = register_port("in " + std::to_string(port + 1), JackPortIsInput);
            if (jp == nullptr) return VAPI_NO_DEVICE;
            rx.port.store(jp, std::memory_order_release);
        }
        return connect(rx.port.load(), rx.connect, JackPortIsOutput);
    }

    int txopen(int port) override {
        TxPort& tx = tx_[port];
        if (tx.port.load() == nullptr) {
            tx.ring = std::make_unique<SpscRing>(kTxRing);
            jack_port_t* jp = register_port("out " + std::to_string(port + 1), JackPortIsOutput);
            if (jp == nullptr) return VAPI_NO_DEVICE;
            tx.port.store(jp, std::memory_order_release);
        }
        return connect(tx.port.load(), tx.connect, JackPortIsInput);
    }

    int txclear(int port) override {
        tx_[port].assembler.clear();
        return 0;
    }

    int get(int port) override {
        RxPort& rx = rx_[port];
        if (rx.port.load(std::memory_order_relaxed) == nullptr) return VAPI_PORT_NOT_OPEN;
        if (rx.left == 0) {
            if (rx.ring->readable() < kRxHeader) {
                // The count first: when the ring is still empty after it, every event of
                // the cycles it counts has been handed out and answered.
                const uint32_t seen = rx.arrived.load(std::memory_order_acquire);
                if (rx.ring->readable() < kRxHeader) return idle(rx, seen);
            }
            uint8_t header[kRxHeader];
            rx.ring->peek(header, kRxHeader);
            rx.ring->consume(kRxHeader);
            rx.frame = get_u32(header);
            rx.left = get_u16(header + 4);
        }
        --rx.left;
        // What the program sends now answers this event and keeps its offset.
        answer_ = {true, rx.frame};
        return rx.ring->read_byte();
    }

    // get() with nothing received: tells a waiting process thread that the answers are
    // all queued.
    int idle(RxPort& rx, uint32_t seen) {
        if (seen != rx.answered.load(std::memory_order_relaxed)) {
            for (int port = 0; port < kPorts; ++port) flush(port);  // SysEx pieces held back
            rx.answered_at.store(now_ns(), std::memory_order_relaxed);
            rx.answered.store(seen, std::memory_order_release);
            answer_signal_.fetch_add(1);
            if (process_waiting_.load()) futex_wake(answer_signal_);
        }
        answer_.timed = false;  // whatever is sent next answers nothing, and goes at once
        if (gone_.load(std::memory_order_acquire)) {
            report_gone();
            return VAPI_DISCONNECTED;
        }
        return VAPI_NOTHING;
    }

    void wait_input(int port, int max_us) override {
        RxPort& rx = rx_[port];
        if (rx.port.load(std::memory_order_relaxed) == nullptr || rx.left > 0 || rx.ring->readable() > 0 || gone_.load())
            return;
        live::wait_signal(event_fd_, max_us);
    }

    int put(int port, uint8_t byte) override {
        TxPort& tx = tx_[port];
        if (tx.port.load(std::memory_order_relaxed) == nullptr) return VAPI_PORT_NOT_OPEN;
        sending_ = &tx;
        send_status_ = 0;
        tx.assembler.put(byte, *this);
        return send_status_;
    }

    int flush(int port) override {
        TxPort& tx = tx_[port];
        if (tx.port.load(std::memory_order_relaxed) == nullptr) return 0;
        sending_ = &tx;
        send_status_ = 0;
        tx.assembler.flush(*this);
        return send_status_;
    }

    void close() override {
        if (client_ == nullptr) return;
        for (int port = 0; port < kPorts; ++port) flush(port);
        drain();
        // After jack_deactivate the process thread no longer runs, so the rings may go.
        if (active_ && !gone_.load()) jack_deactivate(client_);
        jack_client_close(client_);
        client_ = nullptr;
        active_ = false;
        for (int port = 0; port < kPorts; ++port) {
            // The process thread has stopped: what it never took counts as lost.
            TxPort& queued = tx_[port];
            while (queued.ring && queued.ring->readable() >= kTxHeader) {
                uint8_t header[kTxHeader];
                queued.ring->peek(header, kTxHeader);
                const std::size_t size = get_u16(header);
                queued.lost += size;
                queued.ring->consume(kTxHeader + size);
            }
            RxPort& rx = rx_[port];
            TxPort& tx = tx_[port];
            live::report_losses(port, rx.dropped.load(), tx.dropped.load() + tx.lost, tx.assembler.dropped());
            rx.port.store(nullptr);
            tx.port.store(nullptr);
        }
    }

private:
    jack_port_t* register_port(const std::string& name, unsigned long flags) {
        if (client_ == nullptr) return nullptr;
        jack_port_t* port = jack_port_register(client_, name.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0);
        if (port == nullptr)
            std::fprintf(stderr, "vapi: JACK refused to register port '%s:%s'\n", jack_get_client_name(client_), name.c_str());
        return port;
    }

    // Connects ours to the first port of another client, of the given direction, whose
    // full name contains text; nothing to do for an empty text.
    int connect(jack_port_t* ours, const std::string& text, unsigned long their_flags) {
        if (text.empty()) return 0;
        const char** names = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, their_flags);
        int result = VAPI_NO_DEVICE;
        for (const char** name = names; name != nullptr && *name != nullptr; ++name) {
            jack_port_t* theirs = jack_port_by_name(client_, *name);
            if (theirs == nullptr || jack_port_is_mine(client_, theirs) || std::strstr(*name, text.c_str()) == nullptr)
                continue;
            const bool we_send = their_flags == JackPortIsInput;
            const char* source = we_send ? jack_port_name(ours) : *name;
            const char* destination = we_send ? *name : jack_port_name(ours);
            const int rc = jack_connect(client_, source, destination);
            if (rc == 0 || rc == EEXIST) {
                result = 0;
            } else {
                std::fprintf(stderr, "vapi: JACK could not connect '%s' to '%s'\n", source, destination);
                result = VAPI_IO_ERROR;
            }
            break;
        }
        if (result == VAPI_NO_DEVICE)
            std::fprintf(stderr, "vapi: no JACK MIDI %s port matches '%s'\n",
                         their_flags == JackPortIsInput ? "input" : "output", text.c_str());
        if (names != nullptr) jack_free(static_cast<void*>(names));
        return result;
    }

    // MidiAssembler::Sink: queues one event for the process thread, waiting while the
    // ring is full.
    void send(std::span<const uint8_t> event) override {
        TxPort& tx = *sending_;
        uint8_t header[kTxHeader];
        put_u16(header, event.size());
        header[2] = answer_.timed ? 1 : 0;
        put_u32(header + 3, answer_.frame);
        if (gone_.load()) {
            // No process thread will take it any more.
            tx.lost += event.size();
            send_status_ = VAPI_DISCONNECTED;
            return;
        }
        auto deadline = std::chrono::steady_clock::now() + kTxPatience;
        std::size_t room = tx.ring->free_space();
        while (!tx.ring->write(header, kTxHeader, event.data(), event.size())) {
            if (gone_.load() || !active_ || std::chrono::steady_clock::now() > deadline) {
                tx.lost += event.size();
                send_status_ = gone_.load() ? VAPI_DISCONNECTED : VAPI_IO_ERROR;
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (const std::size_t now = tx.ring->free_space(); now != room) {
                room = now;
                deadline = std::chrono::steady_clock::now() + kTxPatience;
            }
        }
    }

    // Waits until the process thread has handed every queued event to JACK and one more
    // cycle has passed, so the last bytes reach the connected ports before we leave.
    void drain() {
        if (!active_) return;
        const auto deadline = std::chrono::steady_clock::now() + kTxPatience;
        auto queued = [this] {
            for (const TxPort& tx : tx_)
                if (tx.port.load() != nullptr && tx.ring->readable() > 0) return true;
            return false;
        };
        while (!gone_.load() && queued() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        const uint64_t cycle = cycles_.load();
        while (!gone_.load() && cycles_.load() < cycle + 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
    }

    void report_gone() {
        if (gone_reported_) return;
        gone_reported_ = true;
        std::fprintf(stderr, "vapi: the JACK server has gone away\n");
    }

    // JACK process thread.
    static int on_process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<JackBackend*>(arg);
        bool arrived = false;
        const uint32_t cycle_start = jack_last_frame_time(self->client_);
        Awaited awaited;
        const int64_t now = now_ns();
        const int64_t wait_ns = self->answer_wait_ns_.load(std::memory_order_relaxed);
        for (int index = 0; index < kPorts; ++index) {
            RxPort& rx = self->rx_[index];
            jack_port_t* port = rx.port.load(std::memory_order_acquire);
            if (port == nullptr) continue;
            void* buffer = jack_port_get_buffer(port, frames);
            const uint32_t count = jack_midi_get_event_count(buffer);
            bool queued = false;
            for (uint32_t i = 0; i < count; ++i) {
                jack_midi_event_t event;
                if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0) continue;
                // Whole events only: a cut message would corrupt what follows it.
                uint8_t header[kRxHeader];
                put_u32(header, cycle_start + event.time);
                put_u16(header + 4, event.size);
                if (event.size <= 0xFFFF && rx.ring->write(header, kRxHeader, event.buffer, event.size)) {
                    queued = true;
                    ++awaited.events;
                } else {
                    rx.dropped.fetch_add(event.size, std::memory_order_relaxed);
                }
            }
            if (queued) {
                // Waiting is worth it only when the program has caught up with what came
                // before and answered that within the wait: a program that takes longer
                // (a flood, a slow screen) would only hold up the cycle.
                const uint32_t before = rx.arrived.load(std::memory_order_relaxed);
                const bool prompt = rx.answered.load(std::memory_order_acquire) == before &&
                                    (before == 0 || rx.answered_at.load(std::memory_order_relaxed) - rx.queued_at <= wait_ns);
                rx.queued_at = now;
                rx.arrived.store(before + 1, std::memory_order_release);
                if (prompt) {
                    awaited.any = true;
                    awaited.port[index] = true;
                    awaited.count[index] = before + 1;
                }
                arrived = true;
            }
        }
        bool answered_in_time = false;
        if (arrived) {
            live::raise_signal(self->event_fd_);
            answered_in_time = self->await_answers(awaited, now + wait_ns);
        }
        for (TxPort& tx : self->tx_) {
            jack_port_t* port = tx.port.load(std::memory_order_acquire);
            if (port == nullptr) continue;
            void* buffer = jack_port_get_buffer(port, frames);
            jack_midi_clear_buffer(buffer);
            bool wrote = false;
            uint32_t earliest = 0;
            SpscRing& ring = *tx.ring;
            while (ring.readable() >= kTxHeader) {
                uint8_t header[kTxHeader];
                ring.peek(header, kTxHeader);
                const std::size_t size = get_u16(header);
                const int64_t offset =
                    place_event({header[2] != 0, get_u32(header + 3)}, cycle_start, frames, earliest, answered_in_time);
                if (offset < 0) break;  // an answer due in a later cycle; what follows waits behind it
                jack_midi_data_t* room =
                    size <= jack_midi_max_event_size(buffer)
                        ? jack_midi_event_reserve(buffer, static_cast<jack_nframes_t>(offset), size)
                        : nullptr;
                if (room == nullptr) {
                    // Full for this cycle: the rest waits for the next one. An event that
                    // does not fit even an empty buffer never will.
                    if (wrote) break;
                    tx.dropped.fetch_add(size, std::memory_order_relaxed);
                } else {
                    ring.peek(room, size, kTxHeader);
                    wrote = true;
                    earliest = static_cast<uint32_t>(offset);
                }
                ring.consume(kTxHeader + size);
            }
        }
        self->cycles_.fetch_add(1, std::memory_order_release);
        return 0;
    }

    // What one cycle waits to see answered: the arrival count of each port it brought events to.
    struct Awaited {
        bool any = false;
        uint32_t events = 0;  // queued in the cycle, on every port
        bool port[kPorts] = {};
        uint32_t count[kPorts] = {};
    };

    // Process thread: waits, at most until the monotonic time until, for the program to
    // answer the awaited arrivals. True when it has (and something was awaited).
    bool await_answers(const Awaited& awaited, int64_t until) {
        if (!awaited.any || until <= now_ns()) return false;
        auto answered = [&] {
            for (int index = 0; index < kPorts; ++index)
                if (awaited.port[index] && rx_[index].answered.load(std::memory_order_acquire) != awaited.count[index])
                    return false;
            return true;
        };
        process_waiting_.store(true);
        bool done = false;
        // A few events (playing, not a flood) are answered soon: worth polling for.
        const int64_t spin_until = awaited.events <= kSpinEvents ? now_ns() + kAnswerSpinNs : 0;
        for (;;) {
            const uint32_t signal = answer_signal_.load();
            if ((done = answered()) || gone_.load(std::memory_order_relaxed)) break;
            const int64_t now = now_ns();
            const int64_t left = until - now;
            if (left <= 0) break;
            if (now < spin_until) {
                cpu_relax();
                continue;
            }
            futex_wait(answer_signal_, signal, left);
        }
        process_waiting_.store(false);
        return done;
    }

    // JACK notification thread, after the server has stopped or thrown us out.
    static void on_shutdown(void* arg) {
        auto* self = static_cast<JackBackend*>(arg);
        self->gone_.store(true, std::memory_order_release);
        live::raise_signal(self->event_fd_);
    }

    jack_client_t* client_ = nullptr;
    bool active_ = false;
    int event_fd_ = -1;
    RxPort rx_[kPorts];
    TxPort tx_[kPorts];
    std::atomic<bool> gone_{false};
    int answer_wait_us_ = -1;                // answer_wait=; -1: a quarter of a period
    std::atomic<int64_t> answer_wait_ns_{0};
    std::atomic<uint32_t> answer_signal_{0};  // futex word, raised whenever answers are queued
    std::atomic<bool> process_waiting_{false};
    EventTime answer_;                 // program side: when what it sends now is due
    std::atomic<uint64_t> cycles_{0};
    bool gone_reported_ = false;
    TxPort* sending_ = nullptr;
    int send_status_ = 0;
};

}  // namespace

std::unique_ptr<Backend> make_jack_backend(const Options& options, bool asked_by_name) {
    // JACK's own messages would land on the program's screen; ours say what matters.
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    std::string name = live::client_name(options);
    const auto limit = static_cast<std::size_t>(jack_client_name_size() - 1);
    if (name.size() > limit) name.resize(limit);
    jack_status_t status{};
    jack_client_t* client = nullptr;
    if (const auto* server = options.find("server"); server != nullptr && !server->empty())
        client = jack_client_open(name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                                  server->c_str());
    else
        client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (client == nullptr) {
        if (asked_by_name) std::fprintf(stderr, "vapi: no JACK server can be reached (status 0x%x)\n", static_cast<unsigned>(status));
        return nullptr;
    }
    return std::make_unique<JackBackend>(options, client);
}

}  // namespace vapi

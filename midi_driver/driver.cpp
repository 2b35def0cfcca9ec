// The driver operations: chooses the back end from VAPI_DRIVER (backend_table.h), keeps
// the open/closed bookkeeping, and applies the keys that every back end takes (inputs=,
// outputs=, sound=, fail=, log=: fault_keys.h) so that no back end knows about them.
//
// Threads: every operation comes from the program's thread, except v1_putw and v1_flush
// (and what they call) from inside a processor that a back end runs on its own thread
// (v1_process). Such a thread reads nothing of `driver` but the back end and what its
// processor was handed (Handed); its log lines go through a ring that the program's
// thread writes out.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "backend.h"
#include "backend_table.h"
#include "platform/clock.h"
#include "platform/signals.h"
#include "port_keys.h"
#include "fault_keys.h"
#include "vapi.h"

namespace {

using vapi::kPorts;
using vapi::Op;
using vapi::OP_COUNT;
using vapi::OP_FLUSH;
using vapi::OP_GET;
using vapi::OP_OPEN;
using vapi::OP_PUTW;
using vapi::OP_RXOPEN;
using vapi::OP_TXCLEAR;
using vapi::OP_TXOPEN;
using vapi::fault_keys::injected;
using vapi::fault_keys::keys;

// Idle waits. While MIDI flows, v1_get waits at most 1 ms when nothing is there; once the
// input has been silent for a quarter of a second it waits up to 10 ms, so an idle
// program wakes 100 times a second instead of 1000. Every back end's wait ends as soon as
// input arrives, and a quit signal or key ends it too.
constexpr int kWaitUs = 1000;
constexpr int kQuietWaitUs = 10000;
constexpr int kWaitsBeforeQuiet = 250;

// What a processor that a back end runs on its own thread reads of the driver there,
// fixed when it is installed and left alone until v1_close: the back end's thread may
// still be inside it after its removal stopped waiting (a JACK cycle that stalled), and
// an output port the program opens later changes nothing that thread reads.
struct Handed {
    vapi_processor processor = nullptr;
    void* context = nullptr;
    bool output_open[kPorts] = {};  // the output ports open when it was installed
    vapi::Processing processing;    // what the back end was given: on_backend_thread with this record
};

// A processor installed with v1_process, as the program's thread knows it.
struct Installed {
    vapi_processor processor = nullptr;
    void* context = nullptr;
    bool keep = false;
    const Handed* handed = nullptr;  // run on the back end's thread; null: inside v1_get
};

struct Driver {
    bool identified = false;
    bool resident = false;
    bool is_open = false;
    std::unique_ptr<vapi::Backend> backend;
    VXPI_STATS stats{};
    vapi::Settings settings;  // VAPI_DRIVER, checked
    bool rx_open[kPorts] = {};
    bool tx_open[kPorts] = {};
    // A flush that failed where no caller could hear it (an idle wait, a clear): the next
    // v1_putw or v1_flush on the port answers it.
    int tx_unreported[kPorts] = {};
    bool plain = false;  // no fail= and no log=: the per-byte calls take their short path
    // The back end's byte windows while the short path is open to them: from v1_rxopen
    // and v1_txopen until v1_close, for input while no processor is installed. The
    // program's thread's alone, like the windows: a processor on a back end's thread
    // never takes the short path (a failed flush rewrites tx_fast meanwhile).
    vapi::ByteWindow* rx_fast[kPorts] = {};
    vapi::ByteWindow* tx_fast[kPorts] = {};
    int empty_waits = 0;  // idle waits since the last received byte
    Installed installed[kPorts];
    // Every record handed to a back end's thread since v1_open: freed at v1_close, once
    // the back end has stopped.
    std::vector<std::unique_ptr<const Handed>> handed;
    // Why auto found nothing, which key would give a missing port: said at the end,
    // below the program's own lines.
    std::string said_at_end;
    bool key_said[2] = {};   // a port key for the port not opened was said: input, output
};
Driver driver;

// On a back end's thread while it runs a processor: what that processor was handed.
// Null on the program's thread.
thread_local const Handed* running = nullptr;

// Only formats when a log was asked for: the per-byte calls stay cheap without one.
#define log_line(...)                                                                      \
    do {                                                                                   \
        if (keys.log != nullptr) vapi::fault_keys::write_log_line(running != nullptr, __VA_ARGS__); \
    } while (0)

void say_what_was_kept() {
    if (driver.said_at_end.empty()) return;
    std::fflush(stdout);
    std::fprintf(stderr, "%s", driver.said_at_end.c_str());
}

// Lines for stderr at the program's end, below its own (the screen's) lines.
void say_at_end(const std::string& lines) {
    driver.said_at_end += lines;
    static const bool said_at_exit = std::atexit(say_what_was_kept) == 0;
    (void)said_at_exit;
}

// Nothing found by auto: said below the program's "no Vapi driver found", at its end.
void keep_none_found(const std::string& whys) {
    say_at_end("vapi: no MIDI driver found: " + whys +
               ".\nvapi: 'vapi ports' lists the MIDI ports there are, and 'man 7 vapi' says how "
               "VAPI_DRIVER chooses a driver (raw:in1=/dev/snd/midiC1D0 for a MIDI device).\n");
}

// The back end VAPI_DRIVER names (the table's), or the first that auto finds.
std::unique_ptr<vapi::Backend> make_backend(const vapi::Settings& settings) {
    std::string why;
    if (const vapi::BackendEntry* entry = vapi::find_backend(settings.backend)) {
        std::unique_ptr<vapi::Backend> backend = entry->make(settings, why);
        if (!backend) std::fprintf(stderr, "vapi: %s\n", why.c_str());
        return backend;
    }
    if (settings.backend != "auto") return nullptr;  // none
    std::string whys;
    for (const vapi::BackendEntry& entry : vapi::backend_table()) {
        if (!entry.tried_by_auto) continue;
        why.clear();
        if (std::unique_ptr<vapi::Backend> backend = entry.make(settings, why)) return backend;
        whys += (whys.empty() ? "" : "; ") + why;
    }
    keep_none_found(whys);
    return nullptr;
}

void identify() {
    if (driver.identified) return;
    driver.identified = true;
    const char* setting = std::getenv("VAPI_DRIVER");
    vapi::Settings checked;
    std::string error;
    if (!vapi::check_settings(setting == nullptr ? "" : setting, checked, error)) {
        std::fprintf(stderr, "vapi: %s\n", error.c_str());
        return;
    }
    driver.settings = std::move(checked);
    const vapi::Settings& settings = driver.settings;
    if (!vapi::fault_keys::arm(settings)) return;
    driver.backend = make_backend(settings);
    if (!driver.backend) return;
    driver.backend->fill_stats(driver.stats);
    vapi::fault_keys::report_counts(settings, driver.stats);
    driver.resident = true;
    driver.plain = vapi::fault_keys::plain();
}

bool port_ok(int16_t port) { return port >= 0 && port < kPorts; }

// The short input path is open while the port is open and no processor takes its bytes.
void open_rx_fast(int port) {
    driver.rx_fast[port] = driver.plain && driver.rx_open[port] && driver.installed[port].processor == nullptr
                               ? &driver.backend->rx_window[port]
                               : nullptr;
}

// The short output path is open while the port is open and has nothing to answer first.
void open_tx_fast(int port) {
    driver.tx_fast[port] = driver.plain && driver.tx_open[port] && driver.tx_unreported[port] == 0
                               ? &driver.backend->tx_window[port]
                               : nullptr;
}

// A failed flush that nobody asked for: kept for the next v1_putw or v1_flush.
void keep_unreported(int port, int status) {
    if (status == 0 || driver.tx_unreported[port] != 0) return;
    driver.tx_unreported[port] = status;
    open_tx_fast(port);
}

int take_unreported(int port) {
    const int status = driver.tx_unreported[port];
    driver.tx_unreported[port] = 0;
    open_tx_fast(port);
    return status;
}

void flush_outputs() {
    for (int port = 0; port < kPorts; ++port)
        if (driver.tx_open[port]) keep_unreported(port, driver.backend->flush(port));
    vapi::fault_keys::flush_log();
}

}  // namespace

const char* vapi_id() {
    vapi::fault_keys::elapsed_us();
    identify();
    const char* result = driver.resident ? driver.stats.driver_string : nullptr;
    log_line("vapi_id -> %s", result != nullptr ? "ok" : "null");
    return result;
}

void vxpi_stats(VXPI_STATS* record) {
    identify();
    if (record != nullptr) *record = driver.stats;
    log_line("vxpi_stats -> inputs %d outputs %d", driver.stats.inputs, driver.stats.outputs);
}

const char* vxpi_sound_enquire(int16_t port) {
    identify();
    const char* result = vapi::fault_keys::sound_device(driver.settings, driver.resident);
    log_line("vxpi_sound_enquire %d -> %s", port, result != nullptr ? "ok" : "null");
    return result;
}

void vapi_port_missing(bool input, int16_t port) {
    identify();
    if (const std::string hint = vapi::missing_port_hint(driver.settings, input, port); !hint.empty())
        say_at_end(hint);
}

int16_t v1_open(uint8_t a, uint8_t b, void* stack, int16_t size) {
    identify();
    int result = 0;
    const bool forced = injected(OP_OPEN, result);
    // -101 says the driver is open: a forced -101 leaves it so, as a real one would.
    if (forced && result != VAPI_ALREADY_OPEN) {
    } else if (!driver.resident) {
        result = VAPI_NOT_OPEN;
    } else if (driver.is_open) {
        result = VAPI_ALREADY_OPEN;
    } else if (stack == nullptr || size <= 0) {
        if (!forced) result = VAPI_BAD_ARGUMENT;
    } else {
        const int opened = driver.backend->open();
        if (!forced) result = opened;
        driver.is_open = opened == 0;
    }
    log_line("v1_open %d %d %d -> %d", a, b, size, result);
    return static_cast<int16_t>(result);
}

namespace {
// Which of a port's halves an operation needs open.
enum class Needs { nothing, input, output };

// Whether an output port is open, for the thread that asks: a processor on a back end's
// thread sends to the ports that were open when it was installed.
bool output_open(int16_t port) { return running != nullptr ? running->output_open[port] : driver.tx_open[port]; }

// The checks that every port operation makes first; body runs only when they pass. A
// processor runs only while the driver is open.
template <typename Body>
int port_operation(Op op, int16_t port, Needs needs, Body body) {
    int result = 0;
    if (injected(op, result)) return result;
    if (running == nullptr && !driver.is_open) return VAPI_NOT_OPEN;
    if (!port_ok(port)) return VAPI_BAD_PORT;
    if (needs == Needs::input && !driver.rx_open[port]) return VAPI_PORT_NOT_OPEN;
    if (needs == Needs::output && !output_open(port)) return VAPI_PORT_NOT_OPEN;
    return body();
}
}  // namespace

int16_t v1_rxopen(int16_t port, int16_t* buffer, int32_t count) {
    const int result = port_operation(OP_RXOPEN, port, Needs::nothing, [&] {
        if (buffer == nullptr || count <= 0) return static_cast<int>(VAPI_BAD_ARGUMENT);
        const vapi::Opened opened = driver.backend->rxopen(port, count);
        driver.rx_open[port] = opened.open;
        vapi::check_port_key(driver.settings, true, port, driver.rx_open, driver.key_said[0]);
        open_rx_fast(port);
        return opened.status;
    });
    log_line("v1_rxopen %d %d -> %d", port, count, result);
    return static_cast<int16_t>(result);
}

namespace {
void hand_over_again();
}  // namespace

int16_t v1_txopen(int16_t port, int16_t* buffer, int32_t count) {
    const int result = port_operation(OP_TXOPEN, port, Needs::nothing, [&] {
        if (buffer == nullptr || count <= 0) return static_cast<int>(VAPI_BAD_ARGUMENT);
        const vapi::Opened opened = driver.backend->txopen(port);
        const bool newly_open = opened.open && !driver.tx_open[port];
        driver.tx_open[port] = opened.open;
        if (newly_open) hand_over_again();
        vapi::check_port_key(driver.settings, false, port, driver.tx_open, driver.key_said[1]);
        open_tx_fast(port);
        return opened.status;
    });
    log_line("v1_txopen %d %d -> %d", port, count, result);
    return static_cast<int16_t>(result);
}

int16_t v1_txclear(int16_t port) {
    const int result = port_operation(OP_TXCLEAR, port, Needs::output, [&] { return driver.backend->txclear(port); });
    log_line("v1_txclear %d -> %d", port, result);
    return static_cast<int16_t>(result);
}

namespace {
int16_t get_slow(int16_t port);
}  // namespace

int16_t v1_get(int16_t port) {
    // The common case, a byte waiting with no test keys in play, in a few instructions.
    if (static_cast<uint16_t>(port) < kPorts) [[likely]] {
        if (vapi::ByteWindow* const unread = driver.rx_fast[port]; unread != nullptr) [[likely]] {
            if (unread->next < unread->end) [[likely]] {
                driver.empty_waits = 0;
                return *unread->next++;
            }
            const int result = driver.backend->get(port);
            if (result >= 0) {
                driver.empty_waits = 0;
                return static_cast<int16_t>(result);
            }
            if (result != VAPI_NOTHING) return static_cast<int16_t>(result);
        }
    }
    return get_slow(port);
}

namespace {

// Waits for input when nothing is there; everything sent so far reaches its device first.
void idle_wait(int16_t port) {
    flush_outputs();
    const bool quiet = driver.empty_waits >= kWaitsBeforeQuiet;
    if (!quiet) ++driver.empty_waits;
    driver.backend->wait_input(port, quiet ? kQuietWaitUs : kWaitUs);
}

bool is_loss(int status) { return status == VAPI_OVERRUN || status == VAPI_PEER_GONE; }

// v1_get while the facade itself runs the port's processor: every byte there is now
// goes to it; the program hears only statuses (or, with keep, each byte after it). A
// loss reaches the processor too, where it lies in the stream. processed: bytes went
// to the processor, or it heard of a loss.
int run_installed(int16_t port, bool& processed) {
    Installed& in = driver.installed[port];
    const int first = driver.backend->get(port);
    if (is_loss(first)) {
        processed = true;
        in.processor(nullptr, first, in.context);
    }
    if (first < 0) return first;
    processed = true;
    driver.empty_waits = 0;
    const auto byte = static_cast<uint8_t>(first);
    in.processor(&byte, 1, in.context);
    if (in.keep) return first;
    // The bytes there are now, one at a time, back to the program as soon as it has
    // something to look at (a key, a quit): as in its own loop, every byte is followed
    // by its look at the keyboard.
    vapi::ByteWindow& rest = driver.backend->rx_window[port];
    while (rest.next < rest.end && !platform::attention()) {
        const uint8_t* const at = rest.next++;
        in.processor(at, 1, in.context);
    }
    return VAPI_NOTHING;
}

[[gnu::noinline]] int16_t get_slow(int16_t port) {
    bool processed = false;
    const int result = port_operation(OP_GET, port, Needs::input, [&] {
        const Installed& in = driver.installed[port];
        const bool here = in.processor != nullptr && in.handed == nullptr;
        int got = here ? run_installed(port, processed) : driver.backend->get(port);
        // After bytes went to the processor the program looks at its keys before more come.
        if (got == VAPI_NOTHING && !processed) {
            idle_wait(port);
            got = here ? run_installed(port, processed) : driver.backend->get(port);
        }
        if (got >= 0) driver.empty_waits = 0;
        return got;
    });
    // A loss that fail= made up is one too for a processor the facade runs, there.
    if (is_loss(result) && !processed && port_ok(port)) {
        const Installed& in = driver.installed[port];
        if (in.processor != nullptr && in.handed == nullptr) in.processor(nullptr, result, in.context);
    }
    if (processed && result == VAPI_NOTHING) log_line("v1_get %d -> processed", port);
    else if (result != VAPI_NOTHING) {
        if (result >= 0) log_line("v1_get %d -> 0x%02x", port, result);
        else log_line("v1_get %d -> %d", port, result);
    }
    return static_cast<int16_t>(result);
}

}  // namespace

namespace {
[[gnu::noinline]] int16_t putw_slow(int16_t port, int16_t byte) {
    const int result = port_operation(OP_PUTW, port, Needs::output, [&] {
        if (byte < 0 || byte > 255) return static_cast<int>(VAPI_BAD_ARGUMENT);
        if (running == nullptr && driver.tx_unreported[port] != 0) {
            // The byte is queued all the same; what the caller hears is the earlier failure.
            driver.backend->put(port, static_cast<uint8_t>(byte));
            return take_unreported(port);
        }
        return driver.backend->put(port, static_cast<uint8_t>(byte));
    });
    log_line("v1_putw %d 0x%02x -> %d", port, static_cast<unsigned>(byte) & 0xFFFFu, result);
    return static_cast<int16_t>(result);
}
}  // namespace

int16_t v1_putw(int16_t port, int16_t byte) {
    // The common case, no test keys in play, on the program's thread, in a few instructions.
    if (static_cast<uint16_t>(port) < kPorts && static_cast<uint16_t>(byte) <= 0xFF && running == nullptr)
        [[likely]] {
        if (vapi::ByteWindow* const room = driver.tx_fast[port]; room != nullptr) [[likely]] {
            uint8_t* const next = room->next;
            uint8_t* const end = room->end;  // read before the store, which may alias it
            if (next < end) [[likely]] {
                *next = static_cast<uint8_t>(byte);
                room->next = next + 1;
                if (next + 1 != end) [[likely]]
                    return 0;
                return static_cast<int16_t>(driver.backend->flush(port));
            }
            return static_cast<int16_t>(driver.backend->put(port, static_cast<uint8_t>(byte)));
        }
    }
    return putw_slow(port, byte);
}

int16_t v1_flush(int16_t port) {
    const int result = port_operation(OP_FLUSH, port, Needs::output, [&] {
        const int flushed = driver.backend->flush(port);
        const int earlier = running != nullptr ? 0 : take_unreported(port);
        return earlier != 0 ? earlier : flushed;
    });
    log_line("v1_flush %d -> %d", port, result);
    if (keys.log != nullptr && running == nullptr) vapi::fault_keys::flush_log();
    return static_cast<int16_t>(result);
}

namespace {

// What a back end's thread calls: marks the thread with what its processor was handed
// (the facade's checks and log lines read that there), then runs the processor.
void on_backend_thread(const uint8_t* bytes, int32_t count, void* context) {
    const Handed& handed = *static_cast<const Handed*>(context);
    running = &handed;
    handed.processor(bytes, count, handed.context);
    running = nullptr;
}

// The record for a back end's thread, kept until v1_close.
const Handed& hand_over(const Installed& in) {
    auto handed = std::make_unique<Handed>();
    handed->processor = in.processor;
    handed->context = in.context;
    for (int port = 0; port < kPorts; ++port) handed->output_open[port] = driver.tx_open[port];
    handed->processing = {on_backend_thread, handed.get(), in.keep};
    driver.handed.push_back(std::move(handed));
    return *driver.handed.back();
}

void install_processor(int port, vapi_processor processor, void* context, bool keep) {
    Installed& in = driver.installed[port];
    in = {processor, context, keep, nullptr};
    open_rx_fast(port);  // closed: the short path would hand bytes past the processor
    const Handed& handed = hand_over(in);
    if (driver.backend->set_processing(port, &handed.processing)) in.handed = &handed;
    else driver.handed.pop_back();  // never handed: the facade runs it inside v1_get
}

// An output opened while processors run on a back end's thread: each gets a record that
// has it, in place of the one it runs with (left as it is).
void hand_over_again() {
    for (int port = 0; port < kPorts; ++port) {
        Installed& in = driver.installed[port];
        if (in.handed == nullptr) continue;
        const Handed& handed = hand_over(in);
        driver.backend->set_processing(port, &handed.processing);
        in.handed = &handed;
    }
}

// The record handed to the back end stays as it is: a cycle that outlasted the removal's
// wait may still read it.
void remove_processor(int port) {
    Installed& in = driver.installed[port];
    if (in.processor == nullptr) return;
    if (in.handed != nullptr) driver.backend->set_processing(port, nullptr);
    in = Installed{};
    open_rx_fast(port);
    vapi::fault_keys::write_thread_log();
}

}  // namespace

int16_t v1_process(int16_t port, vapi_processor processor, void* context, int16_t flags) {
    int result = 0;
    if (!driver.is_open) result = VAPI_NOT_OPEN;
    else if (!port_ok(port)) result = VAPI_BAD_PORT;
    else {
        remove_processor(port);
        if (processor != nullptr) install_processor(port, processor, context, (flags & VAPI_KEEP) != 0);
    }
    log_line("v1_process %d %s%s -> %d", port, processor != nullptr ? "on" : "off",
             (flags & VAPI_KEEP) != 0 ? " keep" : "", result);
    return static_cast<int16_t>(result);
}

int16_t v1_close() {
    int result = 0;
    if (!driver.is_open) {
        result = VAPI_NOT_OPEN;
    } else {
        for (int port = 0; port < kPorts; ++port) remove_processor(port);
        driver.backend->close();
        driver.handed.clear();  // no thread of the back end runs any more
        driver.is_open = false;
        for (int port = 0; port < kPorts; ++port) {
            driver.rx_open[port] = driver.tx_open[port] = false;
            driver.tx_unreported[port] = 0;
            driver.rx_fast[port] = driver.tx_fast[port] = nullptr;
        }
    }
    log_line("v1_close -> %d", result);
    if (keys.log != nullptr) std::fflush(keys.log);
    return static_cast<int16_t>(result);
}

void vapi_reset() {
    if (driver.is_open) v1_close();
    vapi::fault_keys::reset();
    driver.~Driver();
    new (&driver) Driver{};
}

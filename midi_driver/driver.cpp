// The driver operations: chooses the back end from VAPI_DRIVER, keeps the open/closed
// bookkeeping, and applies the keys that every back end takes (inputs=, outputs=,
// sound=, fail=, log=) so that no back end knows about them.
//
// Threads: every operation comes from the program's thread, except v1_putw (and what it
// calls) from inside a processor that a back end runs on its own thread (v1_process).
// On such a thread log lines go through a ring that the program's thread writes out.
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "backend.h"
#include "platform/clock.h"
#include "spsc_ring.h"
#include "vapi.h"

namespace {

enum Op { OP_OPEN, OP_RXOPEN, OP_TXOPEN, OP_TXCLEAR, OP_GET, OP_PUTW, OP_FLUSH, OP_COUNT };
constexpr const char* kOpNames[OP_COUNT] = {"open", "rxopen", "txopen", "txclear", "get", "putw", "flush"};
constexpr int kPorts = 2;
static_assert(kPorts <= vapi::kWindowPorts);

// Idle waits. While MIDI flows, v1_get waits at most 1 ms when nothing is there; once the
// input has been silent for a quarter of a second it waits up to 10 ms, so an idle
// program wakes 100 times a second instead of 1000. Every back end's wait ends as soon as
// input arrives, and a quit signal or key ends it too.
constexpr int kWaitUs = 1000;
constexpr int kQuietWaitUs = 10000;
constexpr int kWaitsBeforeQuiet = 250;
// Log lines written on a back end's own thread wait here for the program's thread.
constexpr std::size_t kThreadLogBytes = std::size_t{256} * 1024;

// The facade's own keys, taken by every back end.
constexpr const char* kCommonKeys[] = {"inputs", "outputs", "sound", "fail", "log"};

struct FailRule {
    Op op;
    long nth;  // 0: every call
    int code;
};

// A processor installed with v1_process, and where the facade itself runs it.
struct Installed {
    vapi_processor processor = nullptr;
    void* context = nullptr;
    bool keep = false;
    bool by_backend = false;  // on the back end's thread; else inside v1_get
    vapi::Processing handed;  // what the back end was given: the trampoline below
};

struct Driver {
    bool identified = false;
    bool resident = false;
    bool is_open = false;
    std::unique_ptr<vapi::Backend> backend;
    VXPI_STATS stats{};
    int inputs_override = -1;
    int outputs_override = -1;
    bool sound = false;
    std::vector<FailRule> fail_rules;
    std::atomic<long> calls[OP_COUNT] = {};
    std::FILE* log = nullptr;
    std::unique_ptr<vapi::SpscRing> thread_log;  // lines from a back end's thread
    std::atomic<uint64_t> thread_log_lost{0};
    int64_t start_us = -1;
    bool tx_open[kPorts] = {};
    // A flush that failed where no caller could hear it (an idle wait, a clear): the next
    // v1_putw or v1_flush on the port answers it.
    int tx_unreported[kPorts] = {};
    bool plain = false;  // no fail= and no log=: the per-byte calls take their short path
    // The back end's byte windows while the short path is open to them: from v1_open for
    // input, from v1_txopen for output, until v1_close.
    vapi::ByteWindow* rx_fast[kPorts] = {};
    vapi::ByteWindow* tx_fast[kPorts] = {};
    int empty_waits = 0;  // idle waits since the last received byte
    Installed installed[kPorts];
    std::string none_found;  // why auto found nothing: said below the program's own lines
};
Driver driver;

// True on a back end's thread while it runs a processor.
thread_local bool on_processing_thread = false;

const char* const kSoundDevice = "VAPI sound device";

int64_t elapsed_us() {
    const int64_t now = platform::monotonic_us();
    if (driver.start_us < 0) driver.start_us = now;
    return now - driver.start_us;
}

void write_thread_log() {
    vapi::SpscRing* ring = driver.thread_log.get();
    if (ring == nullptr || driver.log == nullptr) return;
    char chunk[4096];
    for (std::size_t n = ring->readable(); n > 0; n = ring->readable()) {
        const std::size_t take = n < sizeof chunk ? n : sizeof chunk;
        ring->peek(reinterpret_cast<uint8_t*>(chunk), take);
        ring->consume(take);
        std::fwrite(chunk, 1, take, driver.log);
    }
    if (const uint64_t lost = driver.thread_log_lost.exchange(0); lost > 0)
        std::fprintf(driver.log, "%" PRId64 " (%" PRIu64 " log lines of the processing thread lost)\n", elapsed_us(), lost);
}

void write_log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void write_log_line(const char* format, ...) {
    char line[256];
    int used = std::snprintf(line, sizeof line, "%" PRId64 " ", elapsed_us());
    va_list args;
    va_start(args, format);
    used += std::vsnprintf(line + used, sizeof line - static_cast<std::size_t>(used), format, args);
    va_end(args);
    if (used > static_cast<int>(sizeof line) - 2) used = static_cast<int>(sizeof line) - 2;
    line[used++] = '\n';
    if (on_processing_thread) {
        // No stdio here: it locks. The program's thread writes these out.
        if (!driver.thread_log->write(reinterpret_cast<const uint8_t*>(line), static_cast<std::size_t>(used)))
            driver.thread_log_lost.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    write_thread_log();
    std::fwrite(line, 1, static_cast<std::size_t>(used), driver.log);
}

// Only formats when a log was asked for: the per-byte calls stay cheap without one.
#define log_line(...)                                        \
    do {                                                     \
        if (driver.log != nullptr) write_log_line(__VA_ARGS__); \
    } while (0)

// The configured failure for this call of op, if any (counts the call either way).
bool injected_slow(Op op, int& code) {
    const long nth = driver.calls[op].fetch_add(1, std::memory_order_relaxed) + 1;
    for (const auto& rule : driver.fail_rules) {
        if (rule.op == op && (rule.nth == 0 || rule.nth == nth)) {
            code = rule.code;
            return true;
        }
    }
    return false;
}

inline bool injected(Op op, int& code) { return !driver.fail_rules.empty() && injected_slow(op, code); }

bool parse_int(const std::string& text, long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return *end == '\0';
}

bool parse_fail(const std::string& value) {
    // OP@N=CODE or OP@*=CODE
    const auto at = value.find('@');
    const auto equals = value.find('=', at == std::string::npos ? 0 : at);
    if (at == std::string::npos || equals == std::string::npos) return false;
    const std::string name = value.substr(0, at);
    const std::string nth = value.substr(at + 1, equals - at - 1);
    long code = 0;
    long count = 0;
    if (!parse_int(value.substr(equals + 1), code)) return false;
    if (nth == "*") count = 0;
    else if (!parse_int(nth, count) || count < 1) return false;
    for (int op = 0; op < OP_COUNT; ++op) {
        if (name == kOpNames[op]) {
            driver.fail_rules.push_back({static_cast<Op>(op), count, static_cast<int>(code)});
            return true;
        }
    }
    return false;
}

const char* const* backend_keys(const std::string& backend) {
    if (backend == "raw") return vapi::kRawKeys;
    if (backend == "alsa") return vapi::kAlsaKeys;
    if (backend == "jack" || backend == "auto" || backend.empty()) return vapi::kJackKeys;  // auto: ALSA's and JACK's
    return nullptr;
}

bool known_key(const std::string& backend, const std::string& key) {
    for (const char* common : kCommonKeys)
        if (key == common) return true;
    if (const char* const* own = backend_keys(backend))
        for (; *own != nullptr; ++own)
            if (key == *own) return true;
    return false;
}

std::string keys_taken(const std::string& backend) {
    std::string list;
    if (const char* const* own = backend_keys(backend))
        for (; *own != nullptr; ++own) list += std::string(list.empty() ? "" : ", ") + *own;
    for (const char* common : kCommonKeys) list += std::string(list.empty() ? "" : ", ") + common;
    return list;
}

// Reads the facade's keys and refuses unknown ones; false after saying what is wrong.
bool apply_common_keys(const vapi::Options& options) {
    for (const auto& [key, value] : options.keys) {
        if (!known_key(options.backend, key)) {
            const std::string name = options.backend.empty() ? "auto" : options.backend;
            std::fprintf(stderr, "vapi: VAPI_DRIVER key '%s' is not one the %s driver takes (%s)\n", key.c_str(),
                         name.c_str(), keys_taken(options.backend).c_str());
            return false;
        }
    }
    for (const auto& [key, value] : options.keys) {
        long number = 0;
        if (key == "inputs" || key == "outputs") {
            if (!parse_int(value, number) || number < 0 || number > 127) {
                std::fprintf(stderr, "vapi: VAPI_DRIVER key '%s' needs a count from 0 to 127, not '%s'\n", key.c_str(), value.c_str());
                return false;
            }
            (key == "inputs" ? driver.inputs_override : driver.outputs_override) = static_cast<int>(number);
        } else if (key == "sound") {
            driver.sound = value != "0";
        } else if (key == "fail") {
            if (!parse_fail(value)) {
                std::fprintf(stderr,
                             "vapi: VAPI_DRIVER key 'fail' takes OP@N=CODE (OP: open, rxopen, txopen, txclear, get, putw, "
                             "flush), not '%s'\n",
                             value.c_str());
                return false;
            }
        } else if (key == "log") {
            driver.log = std::fopen(value.c_str(), "a");
            if (driver.log == nullptr) {
                std::fprintf(stderr, "vapi: cannot open log file '%s': %s\n", value.c_str(), std::strerror(errno));
                return false;
            }
            driver.thread_log = std::make_unique<vapi::SpscRing>(kThreadLogBytes);
        }
    }
    return true;
}

void explain_none_found() {
    if (driver.none_found.empty()) return;
    std::fflush(stdout);
    std::fprintf(stderr, "%s", driver.none_found.c_str());
}

std::unique_ptr<vapi::Backend> make_backend(const vapi::Options& options) {
    const std::string& name = options.backend;
    std::string why;
    std::unique_ptr<vapi::Backend> backend;
    if (name == "none") return nullptr;
    if (name == "raw") return vapi::make_raw_backend(options);
    if (name == "alsa" || name == "jack") {
        backend = name == "alsa" ? vapi::make_alsa_backend(options, why) : vapi::make_jack_backend(options, why);
        if (!backend) std::fprintf(stderr, "vapi: %s\n", why.c_str());
        return backend;
    }
    if (name.empty() || name == "auto") {
        std::string alsa_why;
        std::string jack_why;
        backend = vapi::make_alsa_backend(options, alsa_why);
        if (!backend) backend = vapi::make_jack_backend(options, jack_why);
        if (!backend) {
            // Said below the program's "no Vapi driver found", at its end.
            driver.none_found = "vapi: no MIDI driver found: " + alsa_why + "; " + jack_why +
                                ".\nvapi: 'vapi ports' lists the MIDI ports there are, and 'man 7 vapi' says how "
                                "VAPI_DRIVER chooses a driver (raw:in1=/dev/snd/midiC1D0 for a MIDI device).\n";
            static const bool explained_at_exit = std::atexit(explain_none_found) == 0;
            (void)explained_at_exit;
        }
        return backend;
    }
    std::fprintf(stderr, "vapi: unknown driver '%s' in VAPI_DRIVER (none, raw, alsa, jack, auto)\n", name.c_str());
    return nullptr;
}

void identify() {
    if (driver.identified) return;
    driver.identified = true;
    const char* setting = std::getenv("VAPI_DRIVER");
    vapi::Options options;
    std::string error;
    if (!vapi::parse_options(setting == nullptr ? "" : setting, options, error)) {
        std::fprintf(stderr, "vapi: VAPI_DRIVER: %s\n", error.c_str());
        return;
    }
    if (!apply_common_keys(options)) return;
    driver.backend = make_backend(options);
    if (!driver.backend) return;
    driver.backend->fill_stats(driver.stats);
    if (driver.inputs_override >= 0) driver.stats.inputs = static_cast<int8_t>(driver.inputs_override);
    if (driver.outputs_override >= 0) driver.stats.outputs = static_cast<int8_t>(driver.outputs_override);
    driver.resident = true;
    driver.plain = driver.fail_rules.empty() && driver.log == nullptr;
}

bool port_ok(int16_t port) { return port >= 0 && port < kPorts; }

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
    write_thread_log();
    if (driver.log != nullptr) std::fflush(driver.log);
}

}  // namespace

const char* vapi_status_text(int status) {
    switch (status) {
        case VAPI_OK: return "success";
        case VAPI_ALREADY_OPEN: return "driver already open";
        case VAPI_NOT_OPEN: return "driver not open";
        case VAPI_BAD_PORT: return "no such port";
        case VAPI_PORT_NOT_OPEN: return "port not open";
        case VAPI_NO_DEVICE: return "device cannot be opened";
        case VAPI_IO_ERROR: return "read or write error";
        case VAPI_BAD_ARGUMENT: return "bad argument";
        case VAPI_OVERRUN: return "received bytes lost";
        case VAPI_DISCONNECTED: return "MIDI service gone";
        case VAPI_NOTHING: return "nothing received";
        case VAPI_END_OF_INPUT: return "end of input";
        default: return "unknown status";
    }
}

const char* vapi_id() {
    elapsed_us();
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
    const char* result = driver.resident && driver.sound ? kSoundDevice : nullptr;
    log_line("vxpi_sound_enquire %d -> %s", port, result != nullptr ? "ok" : "null");
    return result;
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
        if (driver.is_open && driver.plain)
            for (int port = 0; port < kPorts; ++port) driver.rx_fast[port] = &driver.backend->rx_window[port];
    }
    log_line("v1_open %d %d %d -> %d", a, b, size, result);
    return static_cast<int16_t>(result);
}

namespace {
// The checks that every port operation makes first; body runs only when they pass.
template <typename Body>
int port_operation(Op op, int16_t port, bool needs_tx_open, Body body) {
    int result = 0;
    if (injected(op, result)) return result;
    if (!driver.is_open) return VAPI_NOT_OPEN;
    if (!port_ok(port)) return VAPI_BAD_PORT;
    if (needs_tx_open && !driver.tx_open[port]) return VAPI_PORT_NOT_OPEN;
    return body();
}
}  // namespace

int16_t v1_rxopen(int16_t port, int16_t* buffer, int32_t count) {
    const int result = port_operation(OP_RXOPEN, port, false, [&] {
        return buffer == nullptr || count <= 0 ? VAPI_BAD_ARGUMENT : driver.backend->rxopen(port, count);
    });
    log_line("v1_rxopen %d %d -> %d", port, count, result);
    return static_cast<int16_t>(result);
}

int16_t v1_txopen(int16_t port, int16_t* buffer, int32_t count) {
    const int result = port_operation(OP_TXOPEN, port, false, [&] {
        if (buffer == nullptr || count <= 0) return static_cast<int>(VAPI_BAD_ARGUMENT);
        const int opened = driver.backend->txopen(port);
        if (opened == 0) driver.tx_open[port] = true;
        open_tx_fast(port);
        return opened;
    });
    log_line("v1_txopen %d %d -> %d", port, count, result);
    return static_cast<int16_t>(result);
}

int16_t v1_txclear(int16_t port) {
    const int result = port_operation(OP_TXCLEAR, port, true, [&] { return driver.backend->txclear(port); });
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

// v1_get while the facade itself runs the port's processor: every byte there is now
// goes to it; the program hears only statuses (or, with keep, each byte after it).
// processed: bytes went to the processor.
int run_installed(int16_t port, bool& processed) {
    Installed& in = driver.installed[port];
    const int first = driver.backend->get(port);
    if (first < 0) return first;
    processed = true;
    driver.empty_waits = 0;
    const auto byte = static_cast<uint8_t>(first);
    in.processor(&byte, 1, in.context);
    if (in.keep) return first;
    vapi::ByteWindow& rest = driver.backend->rx_window[port];
    if (rest.next < rest.end) {
        const uint8_t* from = rest.next;
        rest.next = rest.end;
        in.processor(from, static_cast<int32_t>(rest.end - from), in.context);
    }
    return VAPI_NOTHING;
}

[[gnu::noinline]] int16_t get_slow(int16_t port) {
    bool processed = false;
    const int result = port_operation(OP_GET, port, false, [&] {
        const Installed& in = driver.installed[port];
        const bool here = in.processor != nullptr && !in.by_backend;
        int got = here ? run_installed(port, processed) : driver.backend->get(port);
        // After bytes went to the processor the program looks at its keys before more come.
        if (got == VAPI_NOTHING && !processed) {
            idle_wait(port);
            got = here ? run_installed(port, processed) : driver.backend->get(port);
        }
        if (got >= 0) driver.empty_waits = 0;
        return got;
    });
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
    const int result = port_operation(OP_PUTW, port, true, [&] {
        if (byte < 0 || byte > 255) return static_cast<int>(VAPI_BAD_ARGUMENT);
        if (!on_processing_thread && driver.tx_unreported[port] != 0) {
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
    // The common case, no test keys in play, in a few instructions.
    if (static_cast<uint16_t>(port) < kPorts && static_cast<uint16_t>(byte) <= 0xFF) [[likely]] {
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
    const int result = port_operation(OP_FLUSH, port, true, [&] {
        const int flushed = driver.backend->flush(port);
        const int earlier = on_processing_thread ? 0 : take_unreported(port);
        return earlier != 0 ? earlier : flushed;
    });
    log_line("v1_flush %d -> %d", port, result);
    if (driver.log != nullptr && !on_processing_thread) {
        write_thread_log();
        std::fflush(driver.log);
    }
    return static_cast<int16_t>(result);
}

namespace {

// What a back end's thread calls: marks the thread, so that the facade's log lines from
// v1_putw take the ring, then runs the program's processor.
void on_backend_thread(const uint8_t* bytes, int32_t count, void* context) {
    const Installed& in = *static_cast<const Installed*>(context);
    on_processing_thread = true;
    in.processor(bytes, count, in.context);
    on_processing_thread = false;
}

void remove_processor(int port) {
    Installed& in = driver.installed[port];
    if (in.processor == nullptr) return;
    if (in.by_backend) driver.backend->set_processing(port, nullptr);
    in = Installed{};
    // The short input path would hand bytes past a processor: closed while one is there.
    driver.rx_fast[port] = driver.plain ? &driver.backend->rx_window[port] : nullptr;
    write_thread_log();
}

}  // namespace

int16_t v1_process(int16_t port, vapi_processor processor, void* context, int16_t flags) {
    int result = 0;
    if (!driver.is_open) result = VAPI_NOT_OPEN;
    else if (!port_ok(port)) result = VAPI_BAD_PORT;
    else {
        remove_processor(port);
        if (processor != nullptr) {
            Installed& in = driver.installed[port];
            in.processor = processor;
            in.context = context;
            in.keep = (flags & VAPI_KEEP) != 0;
            in.handed = {on_backend_thread, &in, in.keep};
            driver.rx_fast[port] = nullptr;
            in.by_backend = driver.backend->set_processing(port, &in.handed);
        }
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
        driver.is_open = false;
        for (int port = 0; port < kPorts; ++port) {
            driver.tx_open[port] = false;
            driver.tx_unreported[port] = 0;
            driver.rx_fast[port] = driver.tx_fast[port] = nullptr;
        }
    }
    log_line("v1_close -> %d", result);
    if (driver.log != nullptr) std::fflush(driver.log);
    return static_cast<int16_t>(result);
}

void vapi_reset() {
    if (driver.is_open) v1_close();
    if (driver.log != nullptr) std::fclose(driver.log);
    driver.~Driver();
    new (&driver) Driver{};
}

// The driver operations: chooses the back end from VAPI_DRIVER, keeps the open/closed
// bookkeeping, and applies the keys that every back end takes (inputs=, outputs=,
// sound=, fail=, log=) so that no back end knows about them.
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "backend.h"
#include "platform/clock.h"
#include "vapi.h"

namespace {

enum Op { OP_OPEN, OP_RXOPEN, OP_TXOPEN, OP_TXCLEAR, OP_GET, OP_PUTW, OP_COUNT };
constexpr const char* kOpNames[OP_COUNT] = {"open", "rxopen", "txopen", "txclear", "get", "putw"};
constexpr int kPorts = 2;
static_assert(kPorts <= vapi::kWindowPorts);

// Idle waits. While MIDI flows, v1_get waits at most 1 ms when nothing is there; once the
// input has been silent for a quarter of a second it waits up to 10 ms, so an idle
// program wakes 100 times a second instead of 1000. Every back end's wait ends as soon as
// input arrives, and a signal ends it too; only a key press may be seen up to 10 ms late.
constexpr int kWaitUs = 1000;
constexpr int kQuietWaitUs = 10000;
constexpr int kWaitsBeforeQuiet = 250;

struct FailRule {
    Op op;
    long nth;  // 0: every call
    int code;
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
    long calls[OP_COUNT] = {};
    std::FILE* log = nullptr;
    int64_t start_us = -1;
    bool tx_open[kPorts] = {};
    bool plain = false;  // no fail= and no log=: the per-byte calls take their short path
    // The back end's byte windows while the short path is open to them: from v1_open for
    // input, from v1_txopen for output, until v1_close.
    vapi::ByteWindow* rx_fast[kPorts] = {};
    vapi::ByteWindow* tx_fast[kPorts] = {};
    int empty_waits = 0;  // idle waits since the last received byte
};
Driver driver;

const char* const kSoundDevice = "VAPI sound device";

int64_t elapsed_us() {
    const int64_t now = platform::monotonic_us();
    if (driver.start_us < 0) driver.start_us = now;
    return now - driver.start_us;
}

void write_log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void write_log_line(const char* format, ...) {
    std::fprintf(driver.log, "%" PRId64 " ", elapsed_us());
    va_list args;
    va_start(args, format);
    std::vfprintf(driver.log, format, args);
    va_end(args);
    std::fputc('\n', driver.log);
}

// Only formats when a log was asked for: the per-byte calls stay cheap without one.
#define log_line(...)                                        \
    do {                                                     \
        if (driver.log != nullptr) write_log_line(__VA_ARGS__); \
    } while (0)

// The configured failure for this call of op, if any (counts the call either way).
bool injected_slow(Op op, int& code) {
    const long nth = ++driver.calls[op];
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

// Reads the facade's keys; false after saying what is wrong.
bool apply_common_keys(const vapi::Options& options) {
    for (const auto& [key, value] : options.keys) {
        long number = 0;
        if (key == "inputs" || key == "outputs") {
            if (!parse_int(value, number) || number < 0 || number > 127) {
                std::fprintf(stderr, "vapi: VAPI_DRIVER key '%s' needs a count from 0 to 127, not '%s'\n", key.c_str(), value.c_str());
                return false;
            }
            (key == "inputs" ? driver.inputs_override : driver.outputs_override) = static_cast<int>(number);
        } else if (key == "answer_wait") {
            // Read by the JACK back end; checked here so a typing error is not silent.
            if (!parse_int(value, number) || number < 0 || number > 100000) {
                std::fprintf(stderr, "vapi: VAPI_DRIVER key 'answer_wait' needs microseconds from 0 to 100000, not '%s'\n", value.c_str());
                return false;
            }
        } else if (key == "sound") {
            driver.sound = value != "0";
        } else if (key == "fail") {
            if (!parse_fail(value)) {
                std::fprintf(stderr, "vapi: VAPI_DRIVER key 'fail' takes OP@N=CODE (OP: open, rxopen, txopen, txclear, get, putw), not '%s'\n", value.c_str());
                return false;
            }
        } else if (key == "log") {
            driver.log = std::fopen(value.c_str(), "a");
            if (driver.log == nullptr) {
                std::fprintf(stderr, "vapi: cannot open log file '%s': %s\n", value.c_str(), std::strerror(errno));
                return false;
            }
        }
    }
    return true;
}

std::unique_ptr<vapi::Backend> make_backend(const vapi::Options& options) {
    const std::string& name = options.backend;
    if (name == "none") return nullptr;
    if (name == "raw") return vapi::make_raw_backend(options);
    if (name == "alsa") return vapi::make_alsa_backend(options, true);
    if (name == "jack") return vapi::make_jack_backend(options, true);
    if (name.empty() || name == "auto") {
        auto backend = vapi::make_alsa_backend(options, false);
        if (!backend) backend = vapi::make_jack_backend(options, false);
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

void flush_outputs() {
    for (int port = 0; port < kPorts; ++port)
        if (driver.tx_open[port]) driver.backend->flush(port);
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
    if (injected(OP_OPEN, result)) {
    } else if (!driver.resident) {
        result = VAPI_NOT_OPEN;
    } else if (driver.is_open) {
        result = VAPI_ALREADY_OPEN;
    } else if (stack == nullptr || size <= 0) {
        result = VAPI_BAD_ARGUMENT;
    } else {
        result = driver.backend->open();
        driver.is_open = result == 0;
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
        if (opened == 0 && driver.plain) driver.tx_fast[port] = &driver.backend->tx_window[port];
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
        }
    }
    return get_slow(port);
}

namespace {
[[gnu::noinline]] int16_t get_slow(int16_t port) {
    const int result = port_operation(OP_GET, port, false, [&] {
        int got = driver.backend->get(port);
        if (got == VAPI_NOTHING) {
            // Idle: everything sent so far reaches its device before the wait.
            flush_outputs();
            const bool quiet = driver.empty_waits >= kWaitsBeforeQuiet;
            if (!quiet) ++driver.empty_waits;
            driver.backend->wait_input(port, quiet ? kQuietWaitUs : kWaitUs);
            got = driver.backend->get(port);
        }
        if (got >= 0) driver.empty_waits = 0;
        return got;
    });
    if (result != VAPI_NOTHING) {
        if (result >= 0) log_line("v1_get %d -> 0x%02x", port, result);
        else log_line("v1_get %d -> %d", port, result);
    }
    return static_cast<int16_t>(result);
}

}  // namespace

namespace {
[[gnu::noinline]] int16_t putw_slow(int16_t port, int16_t byte) {
    const int result = port_operation(OP_PUTW, port, true, [&] {
        return byte < 0 || byte > 255 ? VAPI_BAD_ARGUMENT : driver.backend->put(port, static_cast<uint8_t>(byte));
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
    int result = 0;
    if (!driver.is_open) result = VAPI_NOT_OPEN;
    else if (!port_ok(port)) result = VAPI_BAD_PORT;
    else if (!driver.tx_open[port]) result = VAPI_PORT_NOT_OPEN;
    else result = driver.backend->flush(port);
    if (driver.log != nullptr) std::fflush(driver.log);
    return static_cast<int16_t>(result);
}

int16_t v1_close() {
    int result = 0;
    if (!driver.is_open) {
        result = VAPI_NOT_OPEN;
    } else {
        driver.backend->close();
        driver.is_open = false;
        for (bool& open : driver.tx_open) open = false;
        for (int port = 0; port < kPorts; ++port) driver.rx_fast[port] = driver.tx_fast[port] = nullptr;
    }
    log_line("v1_close -> %d", result);
    if (driver.log != nullptr) std::fflush(driver.log);
    return static_cast<int16_t>(result);
}

void vapi_reset() {
    if (driver.is_open) driver.backend->close();
    if (driver.log != nullptr) std::fclose(driver.log);
    driver = Driver{};
}

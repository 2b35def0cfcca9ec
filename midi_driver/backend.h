// What every back end behind the driver operations provides. The facade (driver.cpp)
// owns the test keys (fail=, log=, inputs=, outputs=, sound=) and the open/closed
// bookkeeping, so a back end only moves bytes. All calls come from the program's thread,
// except put() and flush() from inside a Processing that the back end runs itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vapi.h"

namespace vapi {

// KEY=VALUE pairs of VAPI_DRIVER, in the order given.
struct Options {
    std::string backend;  // "none", "raw", "alsa", "jack", "auto" ("" means auto)
    std::vector<std::pair<std::string, std::string>> keys;

    // Last value given for key, or nullptr.
    [[nodiscard]] const std::string* find(const std::string& key) const;
};

// Parses "BACKEND" or "BACKEND:K=V,K=V". Returns false (with a reason) on a malformed value.
bool parse_options(const std::string& text, Options& out, std::string& error);

// Bytes the facade may take or give without a virtual call, for a back end that buffers
// on the program's thread: received bytes in [next, end), room for output in [next, end).
// Empty (both null) where a back end has none. Only the program's thread touches them.
struct ByteWindow {
    uint8_t* next = nullptr;
    uint8_t* end = nullptr;
};
constexpr int kWindowPorts = 2;

// A program's processing of one input port's bytes (v1_process).
struct Processing {
    vapi_processor processor = nullptr;
    void* context = nullptr;
    bool keep = false;  // the bytes also stay for get()
};

class Backend {
public:
    // The back end keeps these right after each of its own calls; the facade moves next.
    // An output window is never left full: the back end flushes when it fills.
    ByteWindow rx_window[kWindowPorts];
    ByteWindow tx_window[kWindowPorts];

    virtual ~Backend() = default;
    Backend() = default;
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    // Port counts the back end really offers, and the description strings.
    virtual void fill_stats(VXPI_STATS& stats) = 0;

    virtual int open() = 0;
    // count: entries of the program's receive buffer; a back end that receives on
    // another thread buffers that many bytes.
    virtual int rxopen(int port, int count) = 0;
    virtual int txopen(int port) = 0;
    // Discards what is queued for output and not yet handed to the device.
    virtual int txclear(int port) = 0;
    // Next byte (0..255), VAPI_NOTHING without waiting, or a failure status.
    virtual int get(int port) = 0;
    // Waits until input may have arrived on port, at most max_us microseconds.
    virtual void wait_input(int port, int max_us) = 0;
    virtual int put(int port, uint8_t byte) = 0;
    virtual int flush(int port) = 0;
    // Flushes, releases everything, and reports (on stderr) any bytes it had to drop.
    virtual void close() = 0;
    // Runs processing (null: stops running it) where this back end receives, on a thread
    // of its own. Returns false when it has none: the facade runs it inside v1_get then.
    // Stopping returns once the processing is not running and will not run again.
    virtual bool set_processing(int /*port*/, const Processing* /*processing*/) { return false; }
};

// Factories; each returns nullptr when its MIDI system cannot be reached, with why in
// `why` (the facade says it on stderr when the user asked for that back end by name, and
// for every one tried when none was found).
std::unique_ptr<Backend> make_raw_backend(const Options& options);
std::unique_ptr<Backend> make_alsa_backend(const Options& options, std::string& why);
std::unique_ptr<Backend> make_jack_backend(const Options& options, std::string& why);

// The keys each back end takes besides the facade's, null-terminated; the check of
// VAPI_DRIVER is made before a back end is built.
extern const char* const kRawKeys[];
extern const char* const kAlsaKeys[];
extern const char* const kJackKeys[];

}  // namespace vapi

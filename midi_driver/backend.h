// What every back end behind the driver operations provides. The facade (driver.cpp)
// owns the test keys (fail=, log=, inputs=, outputs=, sound=) and the open/closed
// bookkeeping, so a back end only moves bytes. All calls come from the program's thread,
// except put() and flush() from inside a Processing that the back end runs itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vapi.h"

namespace vapi {

// MIDI ports of each direction that the driver offers at the most: 1 and 2.
constexpr int kPorts = 2;

// The driver operations that fail= can make fail.
enum Op { OP_OPEN, OP_RXOPEN, OP_TXOPEN, OP_TXCLEAR, OP_GET, OP_PUTW, OP_FLUSH, OP_COUNT };
inline constexpr const char* kOpNames[OP_COUNT] = {"open", "rxopen", "txopen", "txclear", "get", "putw", "flush"};

// fail=OP@N=CODE: the nth call (0: every call) of op answers code.
struct FailRule {
    Op op;
    long nth;
    int code;
};

// VAPI_DRIVER, checked once by check_settings: every value the facade and the back ends
// take from it, so that no one reads the text again.
struct Settings {
    std::string backend = "auto";  // "none", "raw", "alsa", "jack" or "auto"
    // raw: the paths behind the ports; alsa, jack: what to connect each port to. "": none.
    std::array<std::string, kPorts> in;
    std::array<std::string, kPorts> out;
    std::string name;    // the client's name; "": the program's own
    std::string server;  // the JACK server; "": the default one
    // For links that carry less than a MIDI service does (netjack2): the largest event
    // to send (maxevent=, alsa and jack; 0: the assembler's own), and the most events
    // per cycle on each output port (maxevents=, jack; 0: as many as the buffer takes).
    std::size_t max_event = 0;
    uint32_t max_events = 0;
    bool reopen = false;  // raw: a MIDI device that goes away is waited for and opened again
    bool timing = false;  // JACK: the cycles' figures on stderr at close
    // The facade's own keys.
    int inputs = -1;   // port counts to report instead of the real ones; -1: the real ones
    int outputs = -1;
    bool sound = false;
    std::vector<FailRule> fail;  // in the order given
    std::string log;             // "": no log
};

// Reads "BACKEND" or "BACKEND:K=V,K=V" (a key given twice is refused; fail= adds up).
// False with what is wrong ("VAPI_DRIVER key 'in' is not one the raw driver takes ...")
// on a malformed value, a key the back end does not take, or a driver that is not there.
bool check_settings(const std::string& text, Settings& out, std::string& error);

// Bytes the facade may take or give without a virtual call, for a back end that buffers
// on the program's thread: received bytes in [next, end), room for output in [next, end).
// Empty (both null) where a back end has none. Only the program's thread touches them.
struct ByteWindow {
    uint8_t* next = nullptr;
    uint8_t* end = nullptr;
};

// A program's processing of one input port's bytes (v1_process).
struct Processing {
    vapi_processor processor = nullptr;
    void* context = nullptr;
    bool keep = false;  // the bytes also stay for get()
};

// What opening a port did: 0 or a failure status, and whether the port is open all the
// same (a live port that is there but found nothing to connect to, for wiring by hand).
struct Opened {
    int status;
    bool open;
};

class Backend {
public:
    // The back end keeps these right after each of its own calls; the facade moves next.
    // An output window is never left full: the back end flushes when it fills.
    ByteWindow rx_window[kPorts];
    ByteWindow tx_window[kPorts];

    virtual ~Backend() = default;
    Backend() = default;
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    // Port counts the back end really offers, and the description strings.
    virtual void fill_stats(VXPI_STATS& stats) = 0;

    virtual int open() = 0;
    // count: entries of the program's receive buffer; a back end that receives on
    // another thread buffers that many bytes.
    virtual Opened rxopen(int port, int count) = 0;
    virtual Opened txopen(int port) = 0;
    // The calls below come for open ports only.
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
std::unique_ptr<Backend> make_raw_backend(const Settings& settings);
std::unique_ptr<Backend> make_alsa_backend(const Settings& settings, std::string& why);
std::unique_ptr<Backend> make_jack_backend(const Settings& settings, std::string& why);

// One port `vapi ports` lists, as the keys of VAPI_DRIVER take it (in1= for a port that
// sends to us, out1= for one that receives).
struct ListedPort {
    std::string system;  // "alsa", "jack" or "raw"
    std::string key;     // "in1" or "out1"
    std::string value;   // what follows the key: "20:0", "system:midi_capture_1", "/dev/snd/midiC1D0"
    std::string name;    // a readable name ("" when the value says it all)
};
// Each back end's lister (backend_table.h) appends what it finds; when its system cannot
// be asked it returns why.
std::string list_alsa_ports(std::vector<ListedPort>& ports);
std::string list_jack_ports(std::vector<ListedPort>& ports);
// The raw MIDI devices midiC<card>D<device> in dir (normally /dev/snd), by card and device.
std::string list_raw_devices(const std::string& dir, std::vector<ListedPort>& ports);

// A port of another ALSA sequencer client that MIDI can come from (it sends: in1=) or
// go to (it receives: out1=).
struct SeqPort {
    int client = -1;
    int port = -1;
    std::string name;  // "client:port"
    bool sends = false;
    bool receives = false;
    [[nodiscard]] std::string address() const { return std::to_string(client) + ":" + std::to_string(port); }
};
// Every such port of the sequencer, as a client named client_name sees it (not its own,
// not the system client's, none that hides itself); "" or why the sequencer cannot be
// asked. The same walk finds what in1= and out1= connect to.
std::string alsa_seq_ports(const char* client_name, std::vector<SeqPort>& ports);

}  // namespace vapi

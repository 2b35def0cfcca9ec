// The driver operations every program calls. A "resident driver" is chosen by the
// environment variable VAPI_DRIVER (see vapi(7) in the README): BACKEND or
// BACKEND:KEY=VALUE,KEY=VALUE,...
#pragma once

#include <cstddef>
#include <cstdint>

// Driver description record, 122 bytes, members back to back.
#pragma pack(push, 1)
struct vxpi1 {
    char driver_string[33];
    char hardware_string[33];
    int8_t outputs;
    int8_t inputs;
    uint16_t interrupts;
    uint16_t io_addr_min;
    uint16_t io_addr_max;
    int8_t timera;
    int8_t timerb;
    int8_t smpte_included;
    int8_t smpte_generator_rates;
    int8_t smpte_freewheel_select;
    int8_t smpte_stall_algorithm;
    int8_t smpte_auto_detect;
    int8_t click_detector;
    int8_t mpu_type;
    int8_t simul_inout;
    int8_t mtc_output;
    uint8_t card;
    uint8_t rev_major;
    uint8_t rev_minor;
    uint8_t reserved[34];
};
#pragma pack(pop)
using VXPI_STATS = vxpi1;

static_assert(sizeof(VXPI_STATS) == 122, "VXPI_STATS is 122 bytes");
static_assert(offsetof(vxpi1, hardware_string) == 33);
static_assert(offsetof(vxpi1, outputs) == 66);
static_assert(offsetof(vxpi1, inputs) == 67);
static_assert(offsetof(vxpi1, interrupts) == 68);
static_assert(offsetof(vxpi1, io_addr_max) == 72);
static_assert(offsetof(vxpi1, timera) == 74);
static_assert(offsetof(vxpi1, mtc_output) == 84);
static_assert(offsetof(vxpi1, card) == 85);
static_assert(offsetof(vxpi1, rev_minor) == 87);
static_assert(offsetof(vxpi1, reserved) == 88);

// Statuses. Every result below 0 is one of these.
enum : int16_t {
    VAPI_OK = 0,
    VAPI_ALREADY_OPEN = -101,   // v1_open while the driver is open
    VAPI_NOT_OPEN = -102,       // a port operation before v1_open, or after v1_close
    VAPI_BAD_PORT = -103,       // port number outside what the driver offers
    VAPI_PORT_NOT_OPEN = -104,  // v1_get / v1_putw / v1_txclear on a port not opened
    VAPI_NO_DEVICE = -105,      // the device, file or peer behind the port cannot be opened
    VAPI_IO_ERROR = -106,       // the system refused a read or write (see stderr)
    VAPI_BAD_ARGUMENT = -107,   // a byte outside 0..255, a null or empty buffer
    VAPI_OVERRUN = -108,        // received bytes were lost before the program read them
    VAPI_DISCONNECTED = -109,   // the MIDI service went away during the run
    VAPI_NOTHING = -110,        // v1_get: nothing received yet
    VAPI_END_OF_INPUT = -111,   // v1_get: the input stream has ended (and stays ended)
    VAPI_PEER_GONE = -112,      // the peer that in1= (in2=, out1=, out2=) wired the port to went
                                // away; the port stays open and the rule waits for the peer
};

// Null when no driver is resident.
const char* vapi_id();
void vxpi_stats(VXPI_STATS* record);
// Non-null when a sound device answers for an output port the driver does not offer.
const char* vxpi_sound_enquire(int16_t port);
// The program found input or output `port` missing from the driver and said so: the
// driver says at the program's end, on stderr, which key of VAPI_DRIVER would give it
// that port (raw's out1=, ...), where one would.
void vapi_port_missing(bool input, int16_t port);

int16_t v1_open(uint8_t a, uint8_t b, void* stack, int16_t size);
// count: the buffer's length in 16-bit words (up to 64,000 for a whole SysEx dump).
int16_t v1_rxopen(int16_t port, int16_t* buffer, int32_t count);
int16_t v1_txopen(int16_t port, int16_t* buffer, int32_t count);
int16_t v1_txclear(int16_t port);
// 0..255: next byte; VAPI_NOTHING after waiting at most 1 ms (10 ms once the input has
// been quiet for a while; a quit signal or key ends the wait at once); VAPI_OVERRUN once
// where received bytes were lost, then the bytes that follow; VAPI_PEER_GONE once where
// the peer a rule wired went away (the port stays open); other negatives: failure.
int16_t v1_get(int16_t port);
// 0 when taken; VAPI_PEER_GONE once, for the first byte after the port's wired peer went
// away (what follows goes nowhere until the rule finds it again); else a failure.
int16_t v1_putw(int16_t port, int16_t byte);
// Hands every byte given to v1_putw on that port to the device now. v1_get (when it
// has to wait) and v1_close do this by themselves; a program that pauses on its own
// clock calls it before the pause.
int16_t v1_flush(int16_t port);
int16_t v1_close();

// In-cycle processing: the program hands the driver what it does with the bytes of
// input port `port`, and the back end runs it where the bytes arrive, one call per
// received event (a long SysEx in pieces of at most 1 KiB, so that the work of one cycle
// stays bounded): on JACK inside the process callback, so that what it sends with
// v1_putw leaves in the same cycle at the offset of the event; on the ALSA sequencer in
// the input thread, which sends what it made of the events read together in one write;
// elsewhere inside v1_get, on the program's
// thread. The processor must not wait, print or allocate: it may run on a real-time
// thread. Where received bytes were lost, or the peer went away, it is called in the
// stream's order with bytes null and count that status (VAPI_OVERRUN, VAPI_PEER_GONE):
// a message in progress there is gone, and what follows starts afresh. While it is
// installed, v1_get on that port answers VAPI_NOTHING, VAPI_OVERRUN, VAPI_PEER_GONE and
// failures only, unless VAPI_KEEP asks for the bytes there too (after the processor has
// seen them). A null processor removes it; that call returns once the processor is not
// running and will not run again, so from then on only the program's thread touches
// what it used. One escape: on JACK the call waits at most half a second for a cycle in
// progress, so that a stalled server cannot hold the program; where JACK stalled inside
// that cycle, the processor may still finish it once JACK goes on.
using vapi_processor = void (*)(const uint8_t* bytes, int32_t count, void* context);
constexpr int16_t VAPI_KEEP = 1;
int16_t v1_process(int16_t port, vapi_processor processor, void* context, int16_t flags);

// Forget the resident driver (closing it if open) so the next vapi_id reads
// VAPI_DRIVER again. For tests.
void vapi_reset();

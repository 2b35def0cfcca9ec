// Test-only client of the driver operations, shaped like the programs' loops.
//
//   vapi_thru [-2] [RX-COUNT [DELAY-MS]]
//     copies every byte from input port 1 to output port 1 (-2: port 2 to port 2) until
//     SIGTERM or an input failure; prints "overrun" for each VAPI_OVERRUN, "input peer gone"
//     and "output peer gone" for each VAPI_PEER_GONE of v1_get and v1_putw, and goes on.
//     RX-COUNT sets the receive buffer handed to
//     v1_rxopen; DELAY-MS keeps the loop from reading for a while after the first line.
//   vapi_thru send [-2] WORD...
//     sends the words to output port 1 (or 2) and closes at once: a word is a hex byte,
//     or ~MS, which calls v1_flush and then pauses MS milliseconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "midi_driver/vapi.h"
#include "platform/signals.h"

namespace {

int16_t stack_area[128];
int16_t tx_buffer[256];

void pause_ms(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int send_words(int16_t port, int first, int argc, char** argv) {
    int failures = 0;
    for (int i = first; i < argc; ++i) {
        if (argv[i][0] == '~') {
            v1_flush(port);
            pause_ms(std::strtol(argv[i] + 1, nullptr, 10));
        } else if (v1_putw(port, static_cast<int16_t>(std::strtol(argv[i], nullptr, 16))) != 0) {
            ++failures;
        }
    }
    v1_close();
    std::printf("sent, %d refused\n", failures);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    platform::install_quit_signals();
    int arg = 1;
    const bool send = arg < argc && std::strcmp(argv[arg], "send") == 0;
    if (send) ++arg;
    int16_t port = 0;
    if (arg < argc && std::strcmp(argv[arg], "-2") == 0) {
        port = 1;
        ++arg;
    }
    const char* id = vapi_id();
    if (id == nullptr) {
        std::printf("no driver\n");
        return 1;
    }
    VXPI_STATS stats{};
    vxpi_stats(&stats);
    const long count = !send && arg < argc ? std::strtol(argv[arg], nullptr, 10) : 10000;
    std::vector<int16_t> rx(static_cast<std::size_t>(count));
    const int open = v1_open(0, 0, stack_area, 256);
    const int rx_status = send ? 0 : v1_rxopen(port, rx.data(), static_cast<int16_t>(count));
    const int tx_status = v1_txopen(port, tx_buffer, 256);
    std::printf("%s|%s|%d in %d out|open %d rx %d tx %d\n", id, stats.hardware_string, stats.inputs, stats.outputs, open,
                rx_status, tx_status);
    std::fflush(stdout);
    if (send) return send_words(port, arg, argc, argv);
    if (arg + 1 < argc) pause_ms(std::strtol(argv[arg + 1], nullptr, 10));
    int result = 0;
    while (!platform::quit_requested()) {
        result = v1_get(port);
        if (result >= 0) {
            if (v1_putw(port, static_cast<int16_t>(result)) == VAPI_PEER_GONE) {
                std::printf("output peer gone\n");
                std::fflush(stdout);
            }
        } else if (result == VAPI_OVERRUN) {
            std::printf("overrun\n");
            std::fflush(stdout);
        } else if (result == VAPI_PEER_GONE) {
            std::printf("input peer gone\n");
            std::fflush(stdout);
        } else if (result != VAPI_NOTHING) {
            break;
        }
    }
    v1_close();
    std::printf("end %d\n", result < 0 && result != VAPI_NOTHING ? result : 0);
    return 0;
}

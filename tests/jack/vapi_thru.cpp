// Test-only client of the driver operations: copies every byte from input port 1 to
// output port 1 until SIGTERM or an input failure, the way the programs' loops do.
// "vapi_thru [RX-COUNT [DELAY-MS]]": RX-COUNT sets the receive buffer handed to
// v1_rxopen; DELAY-MS keeps the loop from reading for a while after "ready".
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <chrono>
#include <vector>

#include "platform/signals.h"
#include "vapi.h"

int main(int argc, char** argv) {
    platform::install_quit_signals();
    const char* id = vapi_id();
    if (id == nullptr) {
        std::printf("no driver\n");
        return 1;
    }
    VXPI_STATS stats{};
    vxpi_stats(&stats);
    const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10000;
    static int16_t stack[128];
    std::vector<int16_t> rx(static_cast<std::size_t>(count));
    static int16_t tx[256];
    const int open = v1_open(0, 0, stack, 256);
    const int rx_status = v1_rxopen(0, rx.data(), static_cast<int16_t>(count));
    const int tx_status = v1_txopen(0, tx, 256);
    std::printf("%s|%s|%d in %d out|open %d rx %d tx %d\n", id, stats.hardware_string, stats.inputs, stats.outputs, open,
                rx_status, tx_status);
    std::fflush(stdout);
    if (argc > 2) std::this_thread::sleep_for(std::chrono::milliseconds(std::strtol(argv[2], nullptr, 10)));
    int result = 0;
    while (!platform::quit_requested()) {
        result = v1_get(0);
        if (result >= 0) v1_putw(0, static_cast<int16_t>(result));
        else if (result != VAPI_NOTHING) break;
    }
    v1_close();
    std::printf("end %d\n", result < 0 && result != VAPI_NOTHING ? result : 0);
    return 0;
}

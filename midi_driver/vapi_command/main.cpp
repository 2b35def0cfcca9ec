// vapi: what a musician asks before wiring the programs up. `vapi ports` lists the MIDI
// ports (one a line, as in1= and out1= take them); `vapi status` says which driver the
// programs would find with this VAPI_DRIVER, with its description record.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "midi_driver/backend.h"
#include "midi_driver/backend_table.h"
#include "ports.h"
#include "midi_driver/vapi.h"
#include "platform/descriptors.h"

namespace {

constexpr const char* kVersion = "vapi 1.0 (vapi-midi-suite)\n";
constexpr const char* kUsage =
    "Usage: vapi ports     list the MIDI ports to wire to: the ALSA sequencer's and JACK's\n"
    "                      (as in1= and out1= of VAPI_DRIVER take them) and the raw MIDI\n"
    "                      devices\n"
    "       vapi status    the driver the programs find with the current VAPI_DRIVER,\n"
    "                      with its description record\n"
    "       vapi --help | --version\n";

int ports() {
    std::vector<vapi_command::Port> found;
    // Why a system was not asked goes to stderr: stdout holds only port lines.
    for (const vapi::BackendEntry* entry : vapi::listing_order())
        if (const std::string note = entry->list_ports(found); !note.empty()) std::fprintf(stderr, "vapi: %s\n", note.c_str());
    for (const auto& port : found) std::printf("%s\n", vapi_command::port_line(port).c_str());
    return 0;
}

int status() {
    const char* setting = std::getenv("VAPI_DRIVER");
    std::printf("VAPI_DRIVER: %s\n", setting == nullptr ? "(unset: auto)" : (*setting == '\0' ? "(empty: auto)" : setting));
    if (vapi_id() == nullptr) {
        std::printf("driver: none (no Vapi driver found)\n");
        return 1;
    }
    VXPI_STATS stats{};
    vxpi_stats(&stats);
    std::printf("driver: %.*s\n", static_cast<int>(strnlen(stats.driver_string, sizeof stats.driver_string)),
                stats.driver_string);
    std::printf("hardware: %.*s\n", static_cast<int>(strnlen(stats.hardware_string, sizeof stats.hardware_string)),
                stats.hardware_string);
    std::printf("inputs: %d\n", stats.inputs);
    std::printf("outputs: %d\n", stats.outputs);
    std::printf("simultaneous input and output: %s\n", stats.simul_inout != 0 ? "yes" : "no");
    std::printf("revision: %u.%u\n", stats.rev_major, stats.rev_minor);
    // A sound device may stand in for an output port the driver lacks.
    for (int16_t port = std::max<int16_t>(stats.outputs, 0); port < vapi::kPorts; ++port)
        if (const char* sound = vxpi_sound_enquire(port)) std::printf("sound device on output %d: %s\n", port + 1, sound);
    vapi_reset();
    return 0;
}

// What was printed reached standard output, or one line on stderr says why not and the
// exit code is 1.
int with_output_checked(int code) {
    errno = 0;
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return code;
    std::fprintf(stderr, "vapi: cannot write standard output: %s\n", std::strerror(errno != 0 ? errno : EIO));
    return 1;
}

int run(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s", kVersion);
            return 0;
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("%s", kUsage);
            return 0;
        }
    }
    if (argc == 2 && std::strcmp(argv[1], "ports") == 0) return ports();
    if (argc == 2 && std::strcmp(argv[1], "status") == 0) return status();
    std::fprintf(stderr, "%s", kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    platform::keep_standard_descriptors();
    return with_output_checked(run(argc, argv));
}

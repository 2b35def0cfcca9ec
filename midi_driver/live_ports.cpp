#include "live_ports.h"

#include "platform/wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vapi::live {

std::string client_name(const Options& options) {
    if (const auto* given = options.find("name"); given != nullptr && !given->empty()) return *given;
    const char* name = program_invocation_short_name;
    return name != nullptr && *name != '\0' ? name : "vapi";
}

PortTargets port_targets(const Options& options) {
    PortTargets targets;
    for (int port = 0; port < kPorts; ++port) {
        const std::string n = std::to_string(port + 1);
        if (const auto* p = options.find("in" + n)) targets.in[port] = *p;
        if (const auto* p = options.find("out" + n)) targets.out[port] = *p;
    }
    return targets;
}

int make_signal() { return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

void raise_signal(int fd) {
    const uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}

void wait_signal(int fd, int max_us) {
    pollfd poll_fd{fd, POLLIN, 0};
    if (platform::wait_for(&poll_fd, 1, max_us) == platform::Woken::ready) {
        uint64_t count = 0;
        (void)!::read(fd, &count, sizeof count);
    }
}

void report_losses(int port, uint64_t received_lost, uint64_t not_sent, uint64_t no_message) {
    if (received_lost > 0)
        std::fprintf(stderr, "vapi: %llu received bytes did not fit into the receive buffer of MIDI input %d and were lost\n",
                     static_cast<unsigned long long>(received_lost), port + 1);
    if (not_sent > 0)
        std::fprintf(stderr, "vapi: %llu bytes could not be sent to MIDI output %d\n",
                     static_cast<unsigned long long>(not_sent), port + 1);
    if (no_message > 0)
        std::fprintf(stderr, "vapi: %llu bytes given to MIDI output %d formed no MIDI message and were not sent\n",
                     static_cast<unsigned long long>(no_message), port + 1);
}

}  // namespace vapi::live

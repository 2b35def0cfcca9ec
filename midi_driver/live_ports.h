// What the back ends for MIDI services (ALSA sequencer, JACK) have in common: the
// client's name, the ports to connect to, the arrival signal, the loss report.
#pragma once

#include <cstdint>
#include <string>

#include "backend.h"

namespace vapi::live {

constexpr int kPorts = 2;

// name=TEXT, else the program's own name ("korval").
std::string client_name(const Options& options);

// in1=TEXT, in2=..., out1=..., out2=...: what each port is to be connected to ("": none).
struct PortTargets {
    std::string in[kPorts];
    std::string out[kPorts];
};
PortTargets port_targets(const Options& options);

// An eventfd that wakes the program when input arrives.
int make_signal();
// Safe on a real-time thread: one write, no lock, no allocation.
void raise_signal(int fd);
// Waits until the signal is raised, at most max_us, and lowers it again; a quit signal
// or key ends the wait (platform::wait_for). The program's thread only.
void wait_signal(int fd, int max_us);

// The lines v1_close prints on stderr for the bytes a port could not carry.
void report_losses(int port, uint64_t received_lost, uint64_t not_sent, uint64_t no_message);

}  // namespace vapi::live

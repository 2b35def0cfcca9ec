// What `vapi ports` lists: every MIDI port a program could be wired to, as the keys of
// VAPI_DRIVER take it (in1= for a port that sends to us, out1= for one that receives).
#pragma once

#include <string>
#include <vector>

namespace vapi_command {

struct Port {
    std::string system;   // "alsa", "jack" or "raw"
    std::string key;      // "in1" or "out1"
    std::string value;    // what follows the key: "20:0", "system:midi_capture_1", "/dev/snd/midiC1D0"
    std::string name;     // a readable name ("" when the value says it all)
};

// Each lister appends what it finds; when its system cannot be asked it returns why.
std::string alsa_ports(std::vector<Port>& ports);
std::string jack_ports(std::vector<Port>& ports);
// The raw MIDI devices midiC<card>D<device> in dir (normally /dev/snd), by card and device.
std::string raw_devices(const std::string& dir, std::vector<Port>& ports);

// One line: system, key=value, and the quoted name if any.
std::string port_line(const Port& port);

}  // namespace vapi_command

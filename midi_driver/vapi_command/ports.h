// What `vapi ports` lists: every MIDI port a program could be wired to, as the keys of
// VAPI_DRIVER take it (in1= for a port that sends to us, out1= for one that receives);
// each back end's lister is in its folder, named by the back-end table.
#pragma once

#include <string>
#include <vector>

#include "midi_driver/backend.h"

namespace vapi_command {

using Port = vapi::ListedPort;

// The raw MIDI devices midiC<card>D<device> in dir (normally /dev/snd), by card and device.
inline std::string raw_devices(const std::string& dir, std::vector<Port>& ports) {
    return vapi::list_raw_devices(dir, ports);
}

// One line: system, key=value, and the quoted name if any.
std::string port_line(const Port& port);

}  // namespace vapi_command

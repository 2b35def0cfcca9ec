/*
 * Compares the port settings with a port index counted from 0 and words the mismatch for the user,
 * who counts from 1. The check prints its own line and keeps its only state in the caller's flag;
 * the hint just returns text, newline included.
 */
#include "port_keys.h"

#include <cerrno>
#include <cstdio>

namespace vapi {

void check_port_key(const Settings& settings, bool input, int opened, const bool (&open)[kPorts], bool& said) {
    const auto& keys = input ? settings.in : settings.out;
    const int other = opened == 0 ? 1 : 0;
    // The flag is set only when the line is printed, so an opening with nothing to report leaves a
    // later one free to warn.
    if (said || !keys[opened].empty() || keys[other].empty() || open[other]) return;
    said = true;
    const char* direction = input ? "input" : "output";
    const char* key = input ? "in" : "out";
    std::fprintf(stderr, "vapi: %s%d=%s wires MIDI %s %d, but %s opens %s %d (%s%d= wires that one)\n", key, other + 1,
                 keys[other].c_str(), direction, other + 1, program_invocation_short_name, direction, opened + 1, key,
                 opened + 1);
}

std::string missing_port_hint(const Settings& settings, bool input, int port) {
    if (port < 0 || port >= kPorts) return "";
    const char* direction = input ? "input" : "output";
    const char* key = input ? "in" : "out";
    const std::string number = std::to_string(port + 1);
    const int count = input ? settings.inputs : settings.outputs;
    // A negative count sets no limit. With inputs=1, index 1 (input 2) is left out, and this
    // answer comes first, even if in2= is given.
    if (count >= 0 && port >= count)
        return "vapi: " + std::string(input ? "inputs=" : "outputs=") + std::to_string(count) +
               " in VAPI_DRIVER leaves out MIDI " + direction + " " + number + "\n";
    const auto& keys = input ? settings.in : settings.out;
    if (settings.backend != "raw" || !keys[static_cast<std::size_t>(port)].empty()) return "";
    return "vapi: the raw driver has no MIDI " + std::string(direction) + " " + number + ": " + key + number +
           "=PATH in VAPI_DRIVER gives it one (a MIDI device, a named pipe or a file)\n";
}

}  // namespace vapi

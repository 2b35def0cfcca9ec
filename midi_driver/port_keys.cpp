/*
 * Warns on stderr, once per said flag, when the port being opened has no key but its closed
 * neighbour in the same direction has one.
 */
#include "port_keys.h"

#include <cerrno>
#include <cstdio>

namespace vapi {

void check_port_key(const Settings& settings, bool input, int opened, const bool (&open)[kPorts], bool& said) {
    const auto& keys = input ? settings.in : settings.out;
    // Ports count from 0 here but from 1 in keys and messages, hence the + 1 below.
    const int other = opened == 0 ? 1 : 0;
    if (said || !keys[opened].empty() || keys[other].empty() || open[other]) return;
    said = true;
    const char* direction = input ? "input" : "output";
    const char* key = input ? "in" : "out";
    std::fprintf(stderr, "vapi: %s%d=%s wires MIDI %s %d, but %s opens %s %d (%s%d= wires that one)\n", key, other + 1,
                 keys[other].c_str(), direction, other + 1, program_invocation_short_name, direction, opened + 1, key,
                 opened + 1);
}

}  // namespace vapi

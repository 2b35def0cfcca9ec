/*
 * Formats one listed port as a line of padded columns.
 */
#include "ports.h"

#include <algorithm>

namespace vapi_command {

std::string port_line(const Port& port) {
    std::string line = port.system;
    // The + 1 keeps a space even after a long system name.
    line.resize(std::max<std::size_t>(line.size() + 1, 6), ' ');
    line += port.key + "=" + port.value;
    if (!port.name.empty()) {
        line.resize(std::max<std::size_t>(line.size() + 2, 30), ' ');
        line += "'" + port.name + "'";
    }
    return line;
}

}  // namespace vapi_command

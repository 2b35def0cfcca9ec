// What `vapi ports` lists of the ALSA sequencer: the ports the driver's own walk finds.
#include <string>
#include <vector>

#include "backend.h"

namespace vapi {

std::string list_alsa_ports(std::vector<ListedPort>& ports) {
    std::vector<SeqPort> found;
    const std::string why = alsa_seq_ports("vapi ports", found);
    for (const SeqPort& port : found) {
        if (port.sends) ports.push_back({"alsa", "in1", port.address(), port.name});
        if (port.receives) ports.push_back({"alsa", "out1", port.address(), port.name});
    }
    return why;
}

}  // namespace vapi

/*
 * Stands in for the ALSA backend in builds without it: both functions only report that as text.
 */
#include <cstdio>

#include "backend.h"

namespace vapi {

std::unique_ptr<Backend> make_alsa_backend(const Settings& /*settings*/, std::string& why) {
    why = "the 'alsa' driver is not built into this program";
    return nullptr;
}

std::string alsa_seq_ports(const char* /*client_name*/, std::vector<SeqPort>& /*ports*/) { return "ALSA is not built in"; }

}  // namespace vapi

// What `vapi ports` lists of JACK: the MIDI ports of the running server.
#include <string>
#include <tuple>
#include <vector>

#include "backend.h"

#if VAPI_HAVE_JACK
#include <jack/jack.h>
#endif

namespace vapi {

#if VAPI_HAVE_JACK
namespace {
void quiet_jack(const char*) {}
}  // namespace

std::string list_jack_ports(std::vector<ListedPort>& ports) {
    jack_set_error_function(quiet_jack);
    jack_set_info_function(quiet_jack);
    jack_status_t status{};
    jack_client_t* client = jack_client_open("vapi-ports", JackNoStartServer, &status);
    if (client == nullptr) return "no JACK server is running";
    // A port that sends MIDI feeds a program's input; one that takes MIDI, its output.
    for (const auto& [flags, key] : {std::tuple{JackPortIsOutput, "in1"}, std::tuple{JackPortIsInput, "out1"}}) {
        const char** names = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
        for (const char** name = names; name != nullptr && *name != nullptr; ++name)
            ports.push_back({"jack", key, *name, ""});
        jack_free(static_cast<void*>(names));
    }
    jack_client_close(client);
    return "";
}
#else
std::string list_jack_ports(std::vector<ListedPort>&) { return "JACK is not built in"; }
#endif

}  // namespace vapi

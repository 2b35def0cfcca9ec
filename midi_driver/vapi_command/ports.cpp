#include "ports.h"

#include "midi_driver/backend.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <tuple>

#if VAPI_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif
#if VAPI_HAVE_JACK
#include <jack/jack.h>
#endif

namespace vapi_command {

namespace {
// A raw MIDI device file, /dev/snd/midiC<card>D<device>.
struct Device {
    int card;
    int device;
    std::string path;
};
}  // namespace

std::string port_line(const Port& port) {
    std::string line = port.system;
    line.resize(std::max<std::size_t>(line.size() + 1, 6), ' ');
    line += port.key + "=" + port.value;
    if (!port.name.empty()) {
        line.resize(std::max<std::size_t>(line.size() + 2, 30), ' ');
        line += "'" + port.name + "'";
    }
    return line;
}

#if VAPI_HAVE_ALSA
namespace {
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

// The name of a raw MIDI device from its card's control interface ("" if unknown), and
// which directions it has.
struct RawInfo {
    std::string name;
    bool input = false;
    bool output = false;
};
RawInfo raw_info(const Device& d) {
    snd_lib_error_set_handler(quiet_alsa);
    RawInfo info;
    snd_ctl_t* ctl = nullptr;
    if (snd_ctl_open(&ctl, ("hw:" + std::to_string(d.card)).c_str(), SND_CTL_NONBLOCK) < 0) return info;
    snd_rawmidi_info_t* raw = nullptr;
    snd_rawmidi_info_alloca(&raw);
    for (const auto stream : {SND_RAWMIDI_STREAM_INPUT, SND_RAWMIDI_STREAM_OUTPUT}) {
        snd_rawmidi_info_set_device(raw, static_cast<unsigned>(d.device));
        snd_rawmidi_info_set_subdevice(raw, 0);
        snd_rawmidi_info_set_stream(raw, stream);
        if (snd_ctl_rawmidi_info(ctl, raw) < 0) continue;
        (stream == SND_RAWMIDI_STREAM_INPUT ? info.input : info.output) = true;
        if (info.name.empty()) info.name = snd_rawmidi_info_get_name(raw);
    }
    snd_ctl_close(ctl);
    return info;
}
}  // namespace
#endif

std::string alsa_ports(std::vector<Port>& ports) {
    std::vector<vapi::SeqPort> found;
    const std::string why = vapi::alsa_seq_ports("vapi ports", found);
    for (const vapi::SeqPort& port : found) {
        if (port.sends) ports.push_back({"alsa", "in1", port.address(), port.name});
        if (port.receives) ports.push_back({"alsa", "out1", port.address(), port.name});
    }
    return why;
}

#if VAPI_HAVE_JACK
namespace {
void quiet_jack(const char*) {}
}  // namespace

std::string jack_ports(std::vector<Port>& ports) {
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
std::string jack_ports(std::vector<Port>&) { return "JACK is not built in"; }
#endif

std::string raw_devices(const std::string& dir, std::vector<Port>& ports) {
    std::error_code error;
    std::filesystem::directory_iterator entries(dir, error);
    if (error) return "no raw MIDI devices (" + dir + " cannot be read)";
    std::vector<Device> devices;
    const std::regex pattern(R"(midiC(\d+)D(\d+))");
    for (const auto& entry : entries) {
        std::smatch m;
        const std::string file = entry.path().filename().string();
        if (!std::regex_match(file, m, pattern)) continue;
        devices.push_back({std::stoi(m[1]), std::stoi(m[2]), entry.path().string()});
    }
    std::sort(devices.begin(), devices.end(),
              [](const Device& a, const Device& b) { return std::tie(a.card, a.device) < std::tie(b.card, b.device); });
    for (const Device& d : devices) {
        bool input = true;
        bool output = true;
        std::string name = "hw:" + std::to_string(d.card) + "," + std::to_string(d.device);
#if VAPI_HAVE_ALSA
        if (const RawInfo info = raw_info(d); info.input || info.output) {
            input = info.input;
            output = info.output;
            name += " " + info.name;
        }
#endif
        if (input) ports.push_back({"raw", "in1", d.path, name});
        if (output) ports.push_back({"raw", "out1", d.path, name});
    }
    return "";
}

}  // namespace vapi_command

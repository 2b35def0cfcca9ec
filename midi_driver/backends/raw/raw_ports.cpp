// What `vapi ports` lists of the raw MIDI devices, named by their cards' control
// interface where ALSA is built in.
#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "backend.h"

#if VAPI_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

namespace vapi {

namespace {
// A raw MIDI device file, /dev/snd/midiC<card>D<device>.
struct Device {
    int card;
    int device;
    std::string path;
};
}  // namespace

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
// Both flags stay false when the card's control interface can't be opened or answers for neither
// direction; the caller takes that as "unknown", not as "no ports".
RawInfo raw_info(const Device& d) {
    // The handler is process-wide and stays set after the return; with it, ALSA's own error
    // messages no longer reach stderr.
    snd_lib_error_set_handler(quiet_alsa);
    RawInfo info;
    snd_ctl_t* ctl = nullptr;
    if (snd_ctl_open(&ctl, ("hw:" + std::to_string(d.card)).c_str(), SND_CTL_NONBLOCK) < 0) return info;
    snd_rawmidi_info_t* raw = nullptr;
    // Lives in this function's stack frame, so no return path has to free it.
    snd_rawmidi_info_alloca(&raw);
    // Device, subdevice and stream select what is asked; a direction whose query fails keeps its
    // flag false.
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

// Appends to ports and returns "", or the reason when dir can't be opened; a readable directory
// without matches also gives "".
std::string list_raw_devices(const std::string& dir, std::vector<ListedPort>& ports) {
    std::error_code error;
    std::filesystem::directory_iterator entries(dir, error);
    if (error) return "no raw MIDI devices (" + dir + " cannot be read)";
    std::vector<Device> devices;
    const std::regex pattern(R"(midiC(\d+)D(\d+))");
    for (const auto& entry : entries) {
        std::smatch m;
        const std::string file = entry.path().filename().string();
        // The whole name must match: midiC1D0 gives card 1, device 0, while controlC1 is passed
        // over.
        if (!std::regex_match(file, m, pattern)) continue;
        devices.push_back({std::stoi(m[1]), std::stoi(m[2]), entry.path().string()});
    }
    // Directory order is unspecified; comparing numbers puts card 2 before card 10, which
    // comparing paths would not.
    std::sort(devices.begin(), devices.end(),
              [](const Device& a, const Device& b) { return std::tie(a.card, a.device) < std::tie(b.card, b.device); });
    for (const Device& d : devices) {
        // Without an answer from ALSA, the device is listed in both directions.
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
        // A two-way device gives two entries with the same path and name, input first.
        if (input) ports.push_back({"raw", "in1", d.path, name});
        if (output) ports.push_back({"raw", "out1", d.path, name});
    }
    return "";
}

}  // namespace vapi

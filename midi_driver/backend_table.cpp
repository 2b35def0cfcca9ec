#include "backend_table.h"

namespace vapi {
namespace {

constexpr const char* kRawKeys[] = {"reopen", nullptr};
constexpr const char* kAlsaKeys[] = {"name", "maxevent", nullptr};
constexpr const char* kJackKeys[] = {"name", "server", "maxevent", "maxevents", "timing", nullptr};

// The raw back end always opens: what it cannot reach it says per port.
std::unique_ptr<Backend> make_raw(const Settings& settings, std::string& /*why*/) { return make_raw_backend(settings); }

constexpr BackendEntry kBackends[] = {
    {"raw", kRawKeys, make_raw, false},
    {"alsa", kAlsaKeys, make_alsa_backend, true},
    {"jack", kJackKeys, make_jack_backend, true},
};

}  // namespace

std::span<const BackendEntry> backend_table() { return kBackends; }

const BackendEntry* find_backend(std::string_view name) {
    for (const BackendEntry& entry : kBackends)
        if (name == entry.name) return &entry;
    return nullptr;
}

}  // namespace vapi

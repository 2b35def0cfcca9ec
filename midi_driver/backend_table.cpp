/*
 * Keeps one constant table of back ends and answers lookups with pointers into it, which stay
 * valid as long as the program runs.
 */
#include "backend_table.h"

namespace vapi {
namespace {

// The closing nullptr is the only end mark, as BackendEntry holds a bare pointer with no length.
constexpr const char* kRawKeys[] = {"reopen", nullptr};
constexpr const char* kAlsaKeys[] = {"name", "maxevent", nullptr};
constexpr const char* kJackKeys[] = {"name", "server", "maxevent", "maxevents", "timing", nullptr};

// The raw back end always opens: what it cannot reach it says per port.
std::unique_ptr<Backend> make_raw(const Settings& settings, std::string& /*why*/) { return make_raw_backend(settings); }

std::string list_raw(std::vector<ListedPort>& ports) { return list_raw_devices("/dev/snd", ports); }

constexpr BackendEntry kBackends[] = {
    {"raw", kRawKeys, make_raw, false, list_raw},
    {"alsa", kAlsaKeys, make_alsa_backend, true, list_alsa_ports},
    {"jack", kJackKeys, make_jack_backend, true, list_jack_ports},
};

}  // namespace

std::span<const BackendEntry> backend_table() { return kBackends; }

std::vector<const BackendEntry*> listing_order() {
    std::vector<const BackendEntry*> order;
    // One pass per group keeps the table's order inside each: alsa and jack first, then raw.
    for (const bool by_auto : {true, false})
        for (const BackendEntry& entry : kBackends)
            if (entry.tried_by_auto == by_auto) order.push_back(&entry);
    return order;
}

// Compares the whole text, case included, so "ALSA" finds nothing.
const BackendEntry* find_backend(std::string_view name) {
    for (const BackendEntry& entry : kBackends)
        if (name == entry.name) return &entry;
    return nullptr;
}

}  // namespace vapi

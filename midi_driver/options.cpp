// VAPI_DRIVER, read and checked in one place: a key no one takes is refused by name, not
// ignored ("in" for "in1" would leave a port missing without a word).
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend.h"
#include "backend_table.h"

namespace vapi {
namespace {

constexpr const char* kPortKeys[] = {"in1", "in2", "out1", "out2"};
constexpr const char* kCommonKeys[] = {"inputs", "outputs", "sound", "fail", "log"};

std::size_t key_count(const char* const* keys) {
    std::size_t count = 0;
    while (keys[count] != nullptr) ++count;
    return count;
}

// "auto" takes what any back end it tries takes: the longest list in its order, then
// what the others add.
std::vector<const char*> auto_keys() {
    std::vector<const char*> keys;
    const BackendEntry* longest = nullptr;
    for (const BackendEntry& entry : backend_table())
        if (entry.tried_by_auto && (longest == nullptr || key_count(entry.keys) > key_count(longest->keys)))
            longest = &entry;
    if (longest != nullptr) keys.assign(longest->keys, longest->keys + key_count(longest->keys));
    for (const BackendEntry& entry : backend_table()) {
        for (const char* const* key = entry.tried_by_auto ? entry.keys : nullptr; key != nullptr && *key != nullptr; ++key)
            if (std::find_if(keys.begin(), keys.end(), [&](const char* k) { return std::string_view(k) == *key; }) ==
                keys.end())
                keys.push_back(*key);
    }
    return keys;
}

// The own keys of a back end, besides the port keys it takes too; false for one that
// takes neither (none).
bool own_keys(const std::string& backend, std::vector<const char*>& keys) {
    keys.clear();
    if (backend == "auto") {
        keys = auto_keys();
        return true;
    }
    const BackendEntry* entry = find_backend(backend);
    if (entry == nullptr) return false;
    keys.assign(entry->keys, entry->keys + key_count(entry->keys));
    return true;
}

bool known_key(const std::string& backend, const std::string& key) {
    for (const char* common : kCommonKeys)
        if (key == common) return true;
    std::vector<const char*> own;
    if (!own_keys(backend, own)) return false;
    for (const char* port_key : kPortKeys)
        if (key == port_key) return true;
    for (const char* own_key : own)
        if (key == own_key) return true;
    return false;
}

std::string keys_taken(const std::string& backend) {
    std::string list;
    const auto add = [&list](const char* key) { list += std::string(list.empty() ? "" : ", ") + key; };
    if (std::vector<const char*> own; own_keys(backend, own)) {
        for (const char* port_key : kPortKeys) add(port_key);
        for (const char* own_key : own) add(own_key);
    }
    for (const char* common : kCommonKeys) add(common);
    return list;
}

bool known_backend(const std::string& backend) {
    return backend == "none" || backend == "auto" || find_backend(backend) != nullptr;
}

// "none, raw, alsa, jack, auto".
std::string backends_named() {
    std::string list = "none";
    for (const BackendEntry& entry : backend_table()) list += std::string(", ") + entry.name;
    return list + ", auto";
}

// A key given twice would leave one of its values unused without a word; only fail=
// adds up (one rule each).
bool given_before(const std::vector<std::pair<std::string, std::string>>& keys, std::size_t at) {
    if (keys[at].first == "fail") return false;
    for (std::size_t i = 0; i < at; ++i)
        if (keys[i].first == keys[at].first) return true;
    return false;
}

bool parse_int(const std::string& text, long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return *end == '\0';
}

// OP@N=CODE or OP@*=CODE.
bool parse_fail(const std::string& value, std::vector<FailRule>& rules) {
    const auto at = value.find('@');
    const auto equals = value.find('=', at == std::string::npos ? 0 : at);
    if (at == std::string::npos || equals == std::string::npos) return false;
    const std::string name = value.substr(0, at);
    const std::string nth = value.substr(at + 1, equals - at - 1);
    long code = 0;
    long count = 0;
    if (!parse_int(value.substr(equals + 1), code)) return false;
    if (nth == "*") count = 0;
    else if (!parse_int(nth, count) || count < 1) return false;
    for (int op = 0; op < OP_COUNT; ++op) {
        if (name == kOpNames[op]) {
            rules.push_back({static_cast<Op>(op), count, static_cast<int>(code)});
            return true;
        }
    }
    return false;
}

// KEY=VALUE pairs after the colon, in the order given.
bool split_keys(const std::string& rest, std::vector<std::pair<std::string, std::string>>& keys, std::string& error) {
    std::size_t start = 0;
    while (start <= rest.size()) {
        auto comma = rest.find(',', start);
        if (comma == std::string::npos) comma = rest.size();
        const std::string item = rest.substr(start, comma - start);
        if (!item.empty()) {
            const auto equals = item.find('=');
            if (equals == std::string::npos || equals == 0) {
                error = "VAPI_DRIVER: '" + item + "' is not KEY=VALUE";
                return false;
            }
            keys.emplace_back(item.substr(0, equals), item.substr(equals + 1));
        }
        start = comma + 1;
    }
    return true;
}

// maxevent= and maxevents=: what a link to another machine can carry.
bool take_link_key(const std::string& key, const std::string& value, Settings& out, std::string& error) {
    long number = 0;
    if (key == "maxevent") {
        // A short message cannot be cut, so no link can be given events under 3 bytes.
        if (!parse_int(value, number) || number < 3 || number > 256) {
            error = "VAPI_DRIVER key 'maxevent' needs a size from 3 to 256 bytes, not '" + value + "'";
            return false;
        }
        out.max_event = static_cast<std::size_t>(number);
        return true;
    }
    if (!parse_int(value, number) || number < 1 || number > 65535) {
        error = "VAPI_DRIVER key 'maxevents' needs a count from 1 to 65535, not '" + value + "'";
        return false;
    }
    out.max_events = static_cast<uint32_t>(number);
    return true;
}

// inputs= and outputs=: the port counts to report.
bool take_count_key(const std::string& key, const std::string& value, Settings& out, std::string& error) {
    long number = 0;
    if (!parse_int(value, number) || number < 0 || number > 127) {
        error = "VAPI_DRIVER key '" + key + "' needs a count from 0 to 127, not '" + value + "'";
        return false;
    }
    (key == "inputs" ? out.inputs : out.outputs) = static_cast<int>(number);
    return true;
}

bool take_fail_key(const std::string& value, Settings& out, std::string& error) {
    if (parse_fail(value, out.fail)) return true;
    error = "VAPI_DRIVER key 'fail' takes OP@N=CODE (OP: open, rxopen, txopen, txclear, get, putw, flush), not '" +
            value + "'";
    return false;
}

// The keys that take a text or a switch as it stands; false for any other.
bool take_plain_key(const std::string& key, const std::string& value, Settings& out) {
    for (int port = 0; port < kPorts; ++port) {
        const std::string n = std::to_string(port + 1);
        if (key == "in" + n) out.in[port] = value;
        else if (key == "out" + n) out.out[port] = value;
        else continue;
        return true;
    }
    if (key == "name") out.name = value;
    else if (key == "server") out.server = value;
    else if (key == "log") out.log = value;
    else if (key == "timing") out.timing = value != "0";
    else if (key == "sound") out.sound = value != "0";
    else if (key == "reopen") out.reopen = value != "0";
    else return false;
    return true;
}

// One key the back end takes, into out.
bool take_key(const std::string& key, const std::string& value, Settings& out, std::string& error) {
    if (take_plain_key(key, value, out)) return true;
    if (key == "inputs" || key == "outputs") return take_count_key(key, value, out, error);
    if (key == "maxevent" || key == "maxevents") return take_link_key(key, value, out, error);
    if (key == "fail") return take_fail_key(value, out, error);
    return true;
}

}  // namespace

bool check_settings(const std::string& text, Settings& out, std::string& error) {
    out = {};
    const auto colon = text.find(':');
    const std::string backend = text.substr(0, colon);
    out.backend = backend.empty() ? "auto" : backend;
    // The driver first: its keys are judged against what it takes.
    if (!known_backend(out.backend)) {
        error = "unknown driver '" + out.backend + "' in VAPI_DRIVER (" + backends_named() + ")";
        return false;
    }
    std::vector<std::pair<std::string, std::string>> keys;
    if (colon != std::string::npos && !split_keys(text.substr(colon + 1), keys, error)) return false;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string& key = keys[i].first;
        if (!known_key(out.backend, key)) {
            error = "VAPI_DRIVER key '" + key + "' is not one the " + out.backend + " driver takes (" +
                    keys_taken(out.backend) + ")";
            return false;
        }
        if (given_before(keys, i)) {
            error = "VAPI_DRIVER key '" + key + "' is given twice";
            return false;
        }
    }
    for (const auto& [key, value] : keys)
        if (!take_key(key, value, out, error)) return false;
    return true;
}

}  // namespace vapi

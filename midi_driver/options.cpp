#include "backend.h"

namespace vapi {

const char* const kRawKeys[] = {"in1", "in2", "out1", "out2", nullptr};
const char* const kAlsaKeys[] = {"in1", "in2", "out1", "out2", "name", nullptr};
const char* const kJackKeys[] = {"in1", "in2", "out1", "out2", "name", "server", nullptr};

const std::string* Options::find(const std::string& key) const {
    const std::string* found = nullptr;
    for (const auto& [k, v] : keys)
        if (k == key) found = &v;
    return found;
}

bool parse_options(const std::string& text, Options& out, std::string& error) {
    out = {};
    const auto colon = text.find(':');
    out.backend = text.substr(0, colon);
    if (colon == std::string::npos) return true;
    std::string rest = text.substr(colon + 1);
    std::size_t start = 0;
    while (start <= rest.size()) {
        auto comma = rest.find(',', start);
        if (comma == std::string::npos) comma = rest.size();
        const std::string item = rest.substr(start, comma - start);
        if (!item.empty()) {
            const auto equals = item.find('=');
            if (equals == std::string::npos || equals == 0) {
                error = "'" + item + "' is not KEY=VALUE";
                return false;
            }
            out.keys.emplace_back(item.substr(0, equals), item.substr(equals + 1));
        }
        start = comma + 1;
    }
    return true;
}

}  // namespace vapi

#include <cstdio>

#include "backend.h"

namespace vapi {

std::unique_ptr<Backend> make_alsa_backend(const Options& /*options*/, std::string& why) {
    why = "the 'alsa' driver is not built into this program";
    return nullptr;
}

}  // namespace vapi

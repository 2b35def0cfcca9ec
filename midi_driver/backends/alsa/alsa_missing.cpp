#include <cstdio>

#include "backend.h"

namespace vapi {

std::unique_ptr<Backend> make_alsa_backend(const Options& /*options*/, bool asked_by_name) {
    if (asked_by_name) std::fprintf(stderr, "vapi: the 'alsa' driver is not built into this program\n");
    return nullptr;
}

}  // namespace vapi

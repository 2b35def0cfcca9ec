/*
 * Answers a request for the JACK backend with null and a reason in why.
 */
#include <cstdio>

#include "backend.h"

namespace vapi {

std::unique_ptr<Backend> make_jack_backend(const Settings& /*settings*/, std::string& why) {
    why = "the 'jack' driver is not built into this program";
    return nullptr;
}

}  // namespace vapi

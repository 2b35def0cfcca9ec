// Every back end of the driver in one table, which VAPI_DRIVER's checks (options.cpp),
// the facade's choice (driver.cpp) and `vapi ports` read: adding one is a folder of its
// own (backends/NAME, its factory and lister declared in backend.h) and one entry in
// backend_table.cpp.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backend.h"

namespace vapi {

struct BackendEntry {
    const char* name;  // as VAPI_DRIVER names it
    // The keys it takes besides in1=, in2=, out1=, out2= (which every entry takes) and
    // the facade's own; null-ended.
    const char* const* keys;
    // Null when its MIDI system cannot be reached, with why.
    std::unique_ptr<Backend> (*make)(const Settings& settings, std::string& why);
    bool tried_by_auto;  // "auto" tries these in the table's order
    // What `vapi ports` lists of it (its MIDI system's ports, or why it cannot be asked).
    std::string (*list_ports)(std::vector<ListedPort>& ports);
};

// In the order VAPI_DRIVER's messages name them.
std::span<const BackendEntry> backend_table();
// The order `vapi ports` lists them in: those auto tries, in its order, then the others.
std::vector<const BackendEntry*> listing_order();
// Null for "none", "auto" and a name the table lacks.
const BackendEntry* find_backend(std::string_view name);

}  // namespace vapi

// Whether a file could be replaced by atomic_replace, asked before work that ends in
// a save, without touching what is there.
#pragma once

#include <string>

namespace platform {

// The save target of path (a symbolic link is followed), where it exists, must be an
// ordinary file open for writing; its directory must take a new file (tried with an
// unnamed one, or with the save's temporary file, removed again). False with the
// system's reason why not.
bool can_replace(const std::string& path, std::string& reason);

}  // namespace platform

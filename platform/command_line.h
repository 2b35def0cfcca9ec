// Long words that every program takes anywhere on its command line (--help, --version).
// They are looked for before anything else is read: "--help" is otherwise an option word.
#pragma once

#include <cstring>

namespace platform {

inline bool word_given(int argc, char** argv, const char* word) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] != nullptr && std::strcmp(argv[i], word) == 0) return true;
    return false;
}

}  // namespace platform

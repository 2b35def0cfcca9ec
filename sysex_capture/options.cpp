// The option word of the command line.
#include "dumaro.h"

namespace dumaro {

int16_t set_filter(const std::string& word) {
    if (word.empty() || word[0] != '-') return -1;
    if (word.find('x') != std::string::npos) state.channel = 1;
    return 0;
}

}  // namespace dumaro

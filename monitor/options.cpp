// The option letters of the command line.
#include "pellix.h"

namespace pellix {

int16_t set_filter(std::string_view string) {
    if (string.empty() || string.front() != '-') return -1;
    for (const char letter : string) {
        switch (letter) {
            case 'a': state.show_active = 0; break;
            case 'c': state.show_clock = 0; break;
            case 'r': state.raw_mode = 1; break;
            case 'x': state.channel = 1; break;
            default: break;  // anything else, the "-" too, is ignored
        }
    }
    return 0;
}

}  // namespace pellix

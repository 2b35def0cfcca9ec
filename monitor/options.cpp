// The option letters of the command line.
#include "pellix.h"

namespace pellix {

int16_t set_filter(std::string_view string) {
    if (string.empty() || string.front() != '-') return -1;
    for (const char letter : string) {
        switch (letter) {
            case 'a': settings.show_active = 0; break;
            case 'c': settings.show_clock = 0; break;
            case 'r': settings.raw_mode = 1; break;
            case 'x': settings.channel = 1; break;
            default: break;  // anything else, the "-" too, is ignored
        }
    }
    return 0;
}

}  // namespace pellix

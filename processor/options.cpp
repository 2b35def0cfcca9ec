// The option letters and the settings they share with the definition file: the
// tables' defaults, the letters, and the random velocity table.
#include "korval.h"
#include "platform/clock.h"

namespace korval {

void init_globals() {
    for (auto& entry : state.cb) entry = {-1, -1};
    for (auto& channel : state.nr)
        for (int16_t n = 0; n < 128; ++n) channel.xnew[n] = n;
    for (auto& entry : state.cr) entry = {-1, 0, 0, -1, 0, 0};
    for (auto& entry : state.sp) entry.xchan = 1;
    state.missing_major = -1;
}

int16_t set_filter(std::string_view string) {
    if (string.empty() || string[0] != '-') return -1;
    for (const char c : string) {
        if (c == 't') state.thru_flag = 1;
        if (c == 'a') state.show_active = 0;
        if (c == 'c') state.show_clock = 0;
        if (c == 'd') state.xdebug = 1;
        if (state.xrandom == -1) {
            if (c == 's') state.xrandom = 9;
            if (c == 'm') state.xrandom = 17;
            if (c == 'l') state.xrandom = 33;
        }
        if (state.velocity == -1) {
            if (c == '1') state.velocity = 80;
            if (c == '2') state.velocity = 100;
            if (c == '3') state.velocity = 115;
            if (c == '4') {
                state.velocity = 127;
                state.xrandom = -1;
            }
        }
    }
    return 0;
}

void randomize() { state.seed = static_cast<uint32_t>(platform::calendar_seconds()) & 0xFFFFu; }

int16_t random(int16_t n) {
    state.seed = state.seed * 22695477u + 1u;
    const int32_t draw = static_cast<int32_t>((state.seed >> 16) & 0x7FFFu);
    return static_cast<int16_t>((draw * n) / 32767);
}

void set_random() {
    if (state.xrandom == -1) return;
    randomize();
    for (auto& offset : state.xrand)
        offset = static_cast<int16_t>(random(state.xrandom) - (state.xrandom + 1) / 2 + 1);
}

}  // namespace korval

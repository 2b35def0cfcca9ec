// The option letters and the settings they share with the definition file: the
// tables' defaults, the letters, and the random velocity table.
#include "korval.h"
#include "platform/clock.h"

namespace korval {

void init_globals() {
    for (auto& entry : settings.bumps) entry = {-1, -1};
    for (auto& channel : settings.note_maps)
        for (int16_t n = 0; n < 128; ++n) channel.to[n] = n;
    for (auto& entry : settings.controller_remaps) entry = {-1, 0, 0, -1, 0, 0};
    for (auto& channel : settings.split_to) channel = 1;
}

namespace {

// The velocity letters 1 to 4 (the first given counts): the centre, 4 without random.
void velocity_letter(char c) {
    if (settings.velocity != -1) return;
    if (c == '1') settings.velocity = 80;
    if (c == '2') settings.velocity = 100;
    if (c == '3') settings.velocity = 115;
    if (c == '4') {
        settings.velocity = 127;
        settings.random_span = -1;
    }
}

// The random letters s, m, l (the first given counts): the span of the velocity offsets.
void random_letter(char c) {
    if (settings.random_span != -1) return;
    if (c == 's') settings.random_span = 9;
    if (c == 'm') settings.random_span = 17;
    if (c == 'l') settings.random_span = 33;
}

}  // namespace

int16_t set_filter(std::string_view string) {
    if (string.empty() || string[0] != '-') return -1;
    for (const char c : string) {
        if (c == 't') settings.thru = true;
        if (c == 'a') settings.show_active = false;
        if (c == 'c') settings.show_clock = false;
        if (c == 'd') settings.trace = true;
        random_letter(c);
        velocity_letter(c);
    }
    return 0;
}

void randomize() { settings.seed = static_cast<uint32_t>(platform::calendar_seconds()) & 0xFFFFu; }

int16_t random(int16_t n) {
    settings.seed = settings.seed * 22695477u + 1u;
    const int32_t draw = static_cast<int32_t>((settings.seed >> 16) & 0x7FFFu);
    return static_cast<int16_t>((draw * n) / 32767);
}

void set_random() {
    if (settings.random_span == -1) return;
    randomize();
    for (auto& offset : settings.random_offsets)
        offset = static_cast<int16_t>(random(settings.random_span) - (settings.random_span + 1) / 2 + 1);
}

}  // namespace korval

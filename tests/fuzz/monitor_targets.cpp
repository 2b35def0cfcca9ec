// pellix's decoder and display under any byte stream, in the decoded and the raw layout.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_check.h"
#include "fuzz_targets.h"
#include "monitor/pellix.h"
#include "platform/screen.h"

namespace {

// The bytes a raw dump shows: each line is "\n %6ld0 :" and then " %2x" per byte.
std::string bytes_of_raw_dump(const std::string& screen) {
    std::string bytes;
    std::size_t at = 0;
    while (at < screen.size()) {
        FUZZ_CHECK(screen[at] == '\n');
        const std::size_t colon = screen.find(':', at);
        FUZZ_CHECK(colon != std::string::npos);
        std::size_t end = screen.find('\n', colon);
        if (end == std::string::npos) end = screen.size();
        FUZZ_CHECK((end - colon - 1) % 3 == 0);
        FUZZ_CHECK((end - colon - 1) / 3 <= 20);
        for (std::size_t entry = colon + 1; entry < end; entry += 3) {
            FUZZ_CHECK(screen[entry] == ' ');
            bytes += static_cast<char>(std::strtol(screen.substr(entry + 1, 2).c_str(), nullptr, 16));
        }
        at = end;
    }
    return bytes;
}

// Whether the settings let a byte through to the raw layout (the class switches hold there too).
bool shown_raw(uint8_t b) {
    const pellix::Settings& settings = pellix::settings;
    const int type = b & 0xF0;
    if (b == 0xF8) return settings.show_clock == 1;
    if (b == 0xFE) return settings.show_active == 1;
    if (type == 0x80 || type == 0x90) return settings.show_note == 1;
    if (type == 0xA0 || type == 0xD0) return settings.show_after == 1;
    if (type == 0xB0) return settings.show_cont == 1;
    if (type == 0xE0) return settings.show_pitch == 1;
    return true;
}

}  // namespace

// Input: one byte of settings (bit 0 raw layout, bits 1 to 6 turn classes off), then the
// MIDI stream.
int fuzz_pellix_stream(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    pellix::settings = {};
    pellix::program = {};
    const uint8_t settings = data[0];
    pellix::settings.raw_mode = static_cast<int16_t>(settings & 1);
    pellix::settings.show_clock = (settings >> 1) & 1 ? 0 : 1;
    pellix::settings.show_active = (settings >> 2) & 1 ? 0 : 1;
    pellix::settings.show_note = (settings >> 3) & 1 ? 0 : 1;
    pellix::settings.show_after = (settings >> 4) & 1 ? 0 : 1;
    pellix::settings.show_cont = (settings >> 5) & 1 ? 0 : 1;
    pellix::settings.show_pitch = (settings >> 6) & 1 ? 0 : 1;

    std::string screen;
    platform::screen_capture(&screen);
    char* logged = nullptr;
    size_t logged_size = 0;
    std::FILE* log = open_memstream(&logged, &logged_size);
    FUZZ_CHECK(log != nullptr);
    pellix::program.log = log;
    pellix::program.logging = true;
    for (size_t i = 1; i < size; ++i) pellix::decode_byte(log, data[i]);
    FUZZ_CHECK(pellix::flush_log());
    platform::screen_capture(nullptr);

    // The log holds exactly what the screen showed.
    FUZZ_CHECK(screen == std::string(logged, logged_size));
    // The raw layout shows every byte its switches let through, in order.
    if (pellix::settings.raw_mode == 1) {
        std::string expected;
        for (size_t i = 1; i < size; ++i)
            if (shown_raw(data[i])) expected += static_cast<char>(data[i]);
        FUZZ_CHECK(bytes_of_raw_dump(screen) == expected);
    }
    std::fclose(log);
    pellix::program.log = nullptr;
    std::free(logged);
    return 0;
}

// The trace (option d): every message as received and as sent.
#include "korval.h"
#include "platform/screen.h"
#include "texts.h"

using platform::screen_printf;

namespace korval {

void display_major(const char* string, int16_t major_value) {
    if (state.xdebug != 1) return;
    screen_printf(texts::kMajor, major_value, string);
}

void trace_received_prefix() {
    if (state.xdebug != 1) return;
    screen_printf("%s", state.missing_major == 1 ? texts::kReceived : texts::kReceivedRunning);
}

// System bytes received outside SysEx that have a trace line of their own.
void trace_system_byte(int16_t data) {
    if (state.xdebug != 1) return;
    switch (data) {
        case 0xFA: screen_printf("%s", texts::kSeqStart); break;
        case 0xFB: screen_printf("%s", texts::kSeqContinue); break;
        case 0xFC: screen_printf("%s", texts::kSeqStop); break;
        case 0xF0: screen_printf("%s", texts::kSysexStarted); break;
        case 0xF7: screen_printf("%s", texts::kSysexEnded); break;
        case 0xFF: screen_printf("%s", texts::kSystemReset); break;
        default: display_major(texts::kNoTranslation, data); break;
    }
}

void part1_2byte(const char* x1, const char* x2) {
    if (state.xdebug == 1) {
        trace_received_prefix();
        screen_printf(texts::kPart1_2, x1, state.old_major_lower + 1, x2, state.old_d1);
    }
    xfer();
}

void part1_3byte(const char* x1, const char* x2, const char* x3) {
    if (state.xdebug == 1) {
        trace_received_prefix();
        screen_printf(texts::kPart1_3, x1, state.old_major_lower + 1, x2, state.old_d1, x3, state.old_d2);
    }
    xfer();
}

void part2_2byte(const char* x1, const char* x2) {
    merge_major();
    if (state.xdebug == 1) {
        screen_printf(texts::kPart2, x1, state.new_major_lower + 1);
        screen_printf(texts::kPart2_2, x2, state.new_d1);
    }
    send_2bytes();
}

void part2_3byte(const char* x1, const char* x2, const char* x3) {
    merge_major();
    if (state.xdebug == 1) {
        screen_printf(texts::kPart2, x1, state.new_major_lower + 1);
        screen_printf(texts::kPart2_3, x2, state.new_d1, x3, state.new_d2);
    }
    send_3bytes();
}

void system_send() {
    if (state.xdebug == 1) {
        screen_printf("%s", texts::kRemappedToSystem);
        for (const auto& [byte, name] : texts::kSystemNames)
            if (byte == state.new_major) screen_printf("%s", name);
        screen_printf(texts::kValueSent, state.new_major);
    }
    put_checked(state.new_major, texts::kOutputSystem);
}

}  // namespace korval

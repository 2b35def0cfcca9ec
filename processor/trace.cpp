// The trace (option d): every message as received and as sent.
#include "korval.h"
#include "platform/screen.h"

using platform::screen_printf;

namespace korval {

void display_major(const char* string, int16_t major_value) {
    if (state.xdebug != 1) return;
    screen_printf("\n(%x) %s ", major_value, string);
}

void trace_received_prefix() {
    if (state.xdebug != 1) return;
    screen_printf(state.missing_major == 1 ? "\n->> " : "\n-S> ");
}

// System bytes received outside SysEx that have a trace line of their own.
void trace_system_byte(int16_t data) {
    if (state.xdebug != 1) return;
    switch (data) {
        case 0xFA: screen_printf("\n** Sequencer Start"); break;
        case 0xFB: screen_printf("\n** Sequencer Continue"); break;
        case 0xFC: screen_printf("\n** Sequencer Stop"); break;
        case 0xF0: screen_printf("\n** SYSEX Message Started"); break;
        case 0xF7: screen_printf("\n** SYSEX Message Ended"); break;
        case 0xFF: screen_printf("\n** System Reset"); break;
        default: display_major("No Translation", data); break;
    }
}

void part1_2byte(const char* x1, const char* x2) {
    if (state.xdebug == 1) {
        trace_received_prefix();
        screen_printf("%s : Channel %2d, %s : %3d", x1, state.old_major_lower + 1, x2, state.old_d1);
    }
    xfer();
}

void part1_3byte(const char* x1, const char* x2, const char* x3) {
    if (state.xdebug == 1) {
        trace_received_prefix();
        screen_printf("%s : Channel %2d, %s : %3d, %s : %3d", x1, state.old_major_lower + 1, x2, state.old_d1, x3,
                      state.old_d2);
    }
    xfer();
}

void part2_2byte(const char* x1, const char* x2) {
    merge_major();
    if (state.xdebug == 1) {
        screen_printf("\n<<- %s : Channel %2d,", x1, state.new_major_lower + 1);
        screen_printf(" %s : %3d", x2, state.new_d1);
    }
    send_2bytes();
}

void part2_3byte(const char* x1, const char* x2, const char* x3) {
    merge_major();
    if (state.xdebug == 1) {
        screen_printf("\n<<- %s : Channel %2d,", x1, state.new_major_lower + 1);
        screen_printf(" %s : %3d, %s : %3d", x2, state.new_d1, x3, state.new_d2);
    }
    send_3bytes();
}

void system_send() {
    if (state.xdebug == 1) {
        screen_printf("\n<<- Remapped CONTROLLER : ");
        const char* name = nullptr;
        switch (state.new_major) {
            case 0xF0: name = "SYSEX Start; "; break;
            case 0xF7: name = "SYSEX End; "; break;
            case 0xF8: name = "MIDI Clock; "; break;
            case 0xFA: name = "Sequencer Start; "; break;
            case 0xFB: name = "Sequnecer Continue; "; break;
            case 0xFC: name = "Sequencer Stop; "; break;
            case 0xFE: name = "Active Sense; "; break;
            case 0xFF: name = "System Reset; "; break;
            default: break;
        }
        if (name != nullptr) screen_printf("%s", name);
        screen_printf("Value Sent : %x (hex)", state.new_major);
    }
    put_checked(state.new_major, "++ (system_send) MIDI Output Error : %d\n");
}

}  // namespace korval

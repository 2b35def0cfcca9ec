#include "program.h"

#include "console.h"
#include "descriptors.h"
#include "screen.h"
#include "signals.h"

namespace platform {

int run_program(int argc, char** argv, const ProgramFrame& frame) {
    keep_standard_descriptors();
    install_quit_signals();
    open_keys(frame.quit_keys);
    int code = frame.run(argc, argv);
    if (frame.closing != nullptr) code = frame.closing(code);
    screen_end_line();
    screen_flush();
    restore_terminal();
    if (screen_failed()) code = 1;
    return code;
}

bool quit_asked(int most_keys) {
    // A quit key handed out by read_key asks the program to quit (console.h).
    for (int keys = 0; !quit_requested() && keys < most_keys && key_waiting(); ++keys) read_key();
    return quit_requested();
}

}  // namespace platform

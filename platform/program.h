// The frame every program runs in, and the keys that end it.
#pragma once

#include <string_view>

namespace platform {

// The quit keys of the four programs, named here once: the live programs end on ESC or
// Q; tossin on ESC; dumaro on no key (its capture ends on MIDI or a quit signal, and its
// prompt's ESC is an answer).
inline constexpr std::string_view kQuitOnEscOrQ = "Qq\x1b";
inline constexpr std::string_view kQuitOnEsc = "\x1b";
inline constexpr std::string_view kNoQuitKeys = "";

struct ProgramFrame {
    std::string_view quit_keys;
    // The program's work: its exit code.
    int (*run)(int argc, char** argv);
    // Before the screen's last flush (pellix closes its log): the exit code, given run's.
    int (*closing)(int code) = nullptr;
};

// Standard descriptors kept, quit signals taken, raw keys from the start (a quit key also
// ends a wait for a definition file or a pipe); then the program's work and its closing
// step; on a terminal the last line ended (screen_end_line), the screen flushed and the
// terminal restored. A screen that could not be written is a run not done in full (said
// on stderr): the exit code is then 1.
int run_program(int argc, char** argv, const ProgramFrame& frame);

// Reads up to most_keys of the keys waiting (the others stay for the next look): true
// when the program is to quit, by a quit signal or by one of its quit keys, read now or
// before.
bool quit_asked(int most_keys);

}  // namespace platform

// Keyboard and line input. On a terminal: no echo, no line buffering while a KeyMode
// lives, restored on every way out. Otherwise the keys are standard input's bytes.
#pragma once

#include <string>

namespace platform {

constexpr int KEY_ESC = 27;
// read_key's answer for a key that stands for nothing (an arrow or function key
// sequence, which also begins with ESC), or when no key can be read.
constexpr int KEY_NONE = -1;

// Raw keys on a terminal for its lifetime; restores the settings found. Nesting is fine.
class KeyMode {
public:
    KeyMode();
    ~KeyMode();
    KeyMode(const KeyMode&) = delete;
    KeyMode& operator=(const KeyMode&) = delete;
};

// True when a key can be read at once. At the end of a non-terminal input, never.
bool key_waiting();
// One key; call after key_waiting() said true. ESC alone gives KEY_ESC.
int read_key();
// One line without its line end, read without reading ahead. False at end of input
// with nothing read.
bool read_line(std::string& line);
// True once standard input has ended (a pipe or file read to its end).
bool input_ended();
bool stdin_is_terminal();

// Puts the terminal back as it was found (idempotent; safe after a signal).
void restore_terminal();

}  // namespace platform

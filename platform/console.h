// Keyboard and line input. On a terminal in the foreground the keys are read raw (no
// echo, no line buffering) from open_keys() until the program ends; the terminal is
// restored on every way out, before a stop (Ctrl-Z), and raw mode comes back when the
// program is continued in the foreground. A program in the background leaves the
// terminal alone and reads no keys. Otherwise the keys are standard input's bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

constexpr int KEY_ESC = 27;
// read_key's answer for a key that stands for nothing (an arrow or function key
// sequence, which also begins with ESC), or when no key can be read.
constexpr int KEY_NONE = -1;

// Starts reading keys for the rest of the run. quit_keys: the keys that end the program
// (set_quit_keys); waits that may be broken by keys end as soon as one is typed.
void open_keys(std::string_view quit_keys);
void set_quit_keys(std::string_view quit_keys);

// True when a key can be read at once. At the end of a non-terminal input, never.
bool key_waiting();
// One key; call after key_waiting() said true. ESC alone gives KEY_ESC. A quit key
// (open_keys) also asks the program to quit, as a quit signal does (signals.h).
int read_key();
// Forgets the keys typed so far, on a terminal only: a key typed before a prompt must
// not answer it. On a pipe, what a script wrote ahead stays.
void discard_type_ahead();
// One line without its line end (on a terminal with echo and line editing while it is
// typed). False at the end of input with nothing read, or when a quit signal came.
bool read_line(std::string& line);
// True once standard input has ended (a pipe or file read to its end).
bool input_ended();
bool stdin_is_terminal();

// Puts the terminal back as it was found (idempotent).
void restore_terminal();

// What the first key among the bytes read so far is. Pure.
struct KeyScan {
    int key;             // the key, KEY_ESC, or KEY_NONE (a sequence or Alt-key)
    std::size_t length;  // bytes it takes; 0: the next bytes decide (a lone ESC, a sequence begun)
};
// On a terminal ESC begins the arrow and function keys (ESC [ ... final, ESC O x) and
// Alt-keys (ESC x), which stand for nothing, but ESC followed by ESC or by a quit key
// is ESC. Elsewhere every byte is a key.
KeyScan scan_key(std::string_view queued, bool terminal, std::string_view quit_keys);

}  // namespace platform

// The one path of screen output. On a terminal it is flushed after every handled
// message (screen_sync); otherwise when the input goes idle and at exit. Writing never
// waits in a way a quit signal cannot break: once the program is ending, a screen that
// takes nothing for a moment loses what is left. A closed standard output (a pipe whose
// reader left, seen also while the program is idle: every wait watches it) ends the
// program as its quit key does. Any other failure to write it (a full disk, a terminal
// gone) is said once on stderr, and the program goes on without its screen.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

void screen_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void screen_write(const char* text, std::size_t length);
// Call after handling an event; idle: nothing more is waiting to be handled.
void screen_sync(bool idle);
void screen_flush();
// At the program's end, on a terminal only: a last line left open (many texts begin
// with their line end instead of ending with one) gets its line end, so that the
// shell's prompt starts a line of its own. A file or a pipe gets exactly the bytes the
// program wrote.
void screen_end_line();
// The next text starts a line of its own, on any output: a line left open is ended
// first (a text that must not land in the middle of a display's line).
void screen_start_line();
// The terminal echoed a line typed at a prompt, its line end included: the cursor is at
// the start of a line.
void screen_line_echoed();
bool screen_is_terminal();
// The reader of standard output went away (screen_closed), or writing it failed
// otherwise (screen_failed: the program's exit code is then 1).
bool screen_closed();
bool screen_failed();
// On a terminal: whether the program's process group is the terminal's foreground one
// (true where the terminal is not the program's controlling one), and its width in
// columns (0: not known).
bool screen_in_foreground();
int screen_columns();
// Tests: while sink is non-null, screen output is appended to it instead.
void screen_capture(std::string* sink);

}  // namespace platform

// The one path of screen output. On a terminal it is flushed after every handled
// message (screen_sync); otherwise when the input goes idle and at exit. Writing never
// waits in a way a quit signal cannot break: once the program is ending, a screen that
// takes nothing for a moment loses what is left. A closed standard output (a pipe whose
// reader left) ends the program as its quit key does.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

void screen_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void screen_write(const char* text, std::size_t length);
// Call after handling an event; idle: nothing more is waiting to be handled.
void screen_sync(bool idle);
void screen_flush();
bool screen_is_terminal();
// Tests: while sink is non-null, screen output is appended to it instead.
void screen_capture(std::string* sink);

}  // namespace platform

// Between the screen and the wait (wait.cpp): what the program has printed reaches the
// screen before it waits, so no text waits in a buffer with it.
#pragma once

namespace platform {

void screen_before_wait();
// What the screen takes at once of what waits to be written, without waiting for it: for
// the waits of the driver, which a held terminal must not hold.
void screen_offer();
// Standard output while it is a pipe or socket whose reader may leave; -1 otherwise. A
// wait polls it for nothing but that (POLLERR, POLLHUP), and hands what it saw here.
int screen_watch_fd();
void screen_watched(short revents);

}  // namespace platform

// Between the screen and the wait (wait.cpp): what the program has printed reaches the
// screen before it waits, so no text waits in a buffer with it.
#pragma once

namespace platform {

void screen_before_wait();

}  // namespace platform

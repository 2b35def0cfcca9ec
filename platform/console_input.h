// Between the console and the wait (wait.cpp): the keys are read into the console's
// queue while the program waits, so a quit key can end a wait.
#pragma once

#include <cstdint>

namespace platform {

// Job control: a pending stop restores the terminal and stops the program; after a
// continue, raw mode comes back when in the foreground.
void console_service();
// True while the program runs in the background of its terminal: its waits then wake
// every kForegroundLookUs to look whether it has been brought to the foreground (the
// shell's fg sends no signal to a job that runs).
bool console_awaits_foreground();
constexpr int64_t kForegroundLookUs = 100000;
// Standard input while keys are read from it, else -1.
int console_input_fd();
// Reads what standard input has now into the queue.
void console_take_input();
// True when a quit key is among the keys read; decide_at is set (monotonic us) when a
// lone ESC or an unfinished sequence is decided only by what comes by then.
bool quit_key_queued(int64_t& decide_at);

}  // namespace platform

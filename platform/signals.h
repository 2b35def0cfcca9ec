// SIGINT, SIGTERM and SIGHUP only set a flag; polling loops read it as their quit key.
#pragma once

namespace platform {

void install_quit_signals();
bool quit_requested();
void clear_quit_request();  // for tests

}  // namespace platform

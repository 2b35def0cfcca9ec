// The port keys of VAPI_DRIVER (in1=, in2=, out1=, out2=) against the ports a program
// really opens: with -x a program opens port 2, and a key for port 1 would wire nothing.
#pragma once

#include <string>

#include "backend.h"

namespace vapi {

// Called as a program opens port `opened` of one direction (input or output): when that
// port has no key while the other port of the direction has one, and that port is not
// open, says so once on stderr. A direction the program never opens says nothing: one
// VAPI_DRIVER may serve the whole suite.
void check_port_key(const Settings& settings, bool input, int opened, const bool (&open)[kPorts], bool& said);

// For a port that a program found missing from the driver (input or output `port`):
// the line that says which key of VAPI_DRIVER would give the driver that port, or ""
// where none would (ALSA and JACK offer both ports of each direction). Pure.
std::string missing_port_hint(const Settings& settings, bool input, int port);

}  // namespace vapi

// Text taken from a file or an argument, made safe to show on a terminal: a byte of a
// MIDI file read as a name or a field (ESC among them) must not reach the terminal as
// itself, where it would start an escape sequence.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The text with each control byte in caret form (ESC as ^[, DEL as ^?) and each byte
// that is no part of a UTF-8 character, or of a C1 control, as \xNN. Printable text,
// UTF-8 characters, tabs and line ends (LF, and the CR of a CR LF) stay as they are, so
// ordinary text prints byte for byte as before. Pure.
std::string visible(std::string_view text);

}  // namespace platform

// Standard input, output and error as a program started with one of them closed
// (`prog >&-`) must have them: otherwise the first descriptor it opens (a pipe of its own,
// a MIDI device) takes that number, and what it prints goes there.
#pragma once

namespace platform {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Call it first in
// main, before anything opens a descriptor.
void keep_standard_descriptors();

}  // namespace platform

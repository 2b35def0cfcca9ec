// Why something the user named could not be opened or saved: one line on standard error
// beside the program's own line on the screen, which is flushed first so that the two
// read in order where they share a terminal. It names the program, the file as it can
// be shown (visible.h) and the system's reason: "dumaro: cannot save 'd.SYX': Is a
// directory".
#pragma once

#include <string>
#include <string_view>

namespace platform {

void say_cannot(const char* verb, const std::string& path, const std::string& reason);
// A file named without its extension (base + upper_ext, or base + the lower-case
// extension: with_extension's search) that could not be opened, errno `error`. Where
// neither form is there, both names looked for; where base already ends in the
// extension (as a shell's completion gives it), also that the name goes without it.
void say_not_opened(const std::string& base, std::string_view upper_ext, int error);

}  // namespace platform

// File look-ups by name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

bool file_exists(const std::string& path);
bool is_directory(const std::string& path);
std::optional<uint64_t> file_size(const std::string& path);
// The last path component ("live" for "../setups/live").
std::string_view base_name(std::string_view path);
// base + upper_ext when that exists, else base + the lower-case extension when that
// exists, else base + upper_ext (so a "cannot open" message names the usual form).
std::string with_extension(const std::string& base, std::string_view upper_ext);
// The file a save to path replaces: path itself, or, where path is a symbolic link,
// the file it leads to (followed to the end), so the link stays and its file gets the
// new content. None when the links loop or cannot be read.
std::optional<std::string> save_target(const std::string& path);
// A template for mkstemp in the folder of target. Its name has a fixed length, so a
// target whose own name is near the limit of a path component still gets one.
std::string temp_template(const std::string& target);
// Writes data to a temporary file beside the save target of path, flushes it to disk
// and renames it over the target; a file replaced keeps its permissions, a new one gets
// the usual ones. On failure the target is untouched and error says why.
bool atomic_replace(const std::string& path, std::string_view data, std::string& error);

}  // namespace platform

namespace platform {

// Opens a file for reading (binary) with no wait that a quit cannot break: a named pipe
// is opened without waiting for its writer, and a read from a pipe or a device waits
// for its bytes in waits that a quit signal or key ends (wait.h); the read then fails
// (errno EINTR). A regular file is read as usual and can seek. Null (errno set) when
// path cannot be opened or is a folder.
std::FILE* open_input(const std::string& path);
// Creates or empties a file for writing (text) with no wait that a quit cannot break: a
// named pipe with no reader yet, or one whose reader stopped reading, is waited for in
// waits that a quit signal or key ends; the write then fails (errno EINTR) and what was
// not written is lost. A regular file is written as usual. Null (errno set) when path
// cannot be created or is a folder.
std::FILE* open_output(const std::string& path);

}  // namespace platform

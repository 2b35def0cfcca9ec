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
// The folder that holds target ("./" for a bare name), as open() takes it.
std::string folder_for(const std::string& target);
// The temporary file of a save to target: in its folder, with a name made from the
// target's (".NAME.vapi-save"; a name too long for that is cut and marked with a hash
// of the whole), so that the next save of the same file finds what a killed save left.
std::string temp_path(const std::string& target);
// A new file without a name in folder, open for writing (O_TMPFILE); -1 (errno set)
// where the filesystem has none or the folder takes no file.
int open_unnamed(const std::string& folder);
// How a save makes its temporary file: unnamed first, or (for tests, as on a
// filesystem without unnamed files) at its name from the start.
enum class TempKind { unnamed_first, named };
// Writes data to a temporary file beside the save target of path (temp_path), flushes
// it to disk, renames it over the target and syncs the folder. A file replaced keeps
// its permissions, a new one gets the usual ones. Killed at any moment, a save leaves
// the old file or the new one, and at most the temporary file, which the next save of
// the same file removes. On failure error says why and the target is untouched, but
// where the folder could not be synced after the rename (the new file is in place).
bool atomic_replace(const std::string& path, std::string_view data, std::string& error,
                    TempKind kind = TempKind::unnamed_first);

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

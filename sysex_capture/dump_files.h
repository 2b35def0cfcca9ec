// The dump file (.SYX: the bytes of one system-exclusive message, raw) and the
// description file (.SDT: five text lines ending CR LF), and the names both get from
// the user's argument. Shared by dumaro (writes both) and tossin (reads dump files).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace sysex_files {

struct DumpNames {
    std::string filename;      // the dump file's path: the argument less any extension, + ".SYX"
    std::string alt_filename;  // the description file's path, + ".SDT"
    std::string mod_filename;  // the dump file's name alone, as the description records it
    bool extension_removed = false;
};

// Only the last path component ("/" and "\" both separate) may carry the extension
// that is cut, and a leading "." there is a hidden name, not an extension. The recorded
// name drops a drive (a letter and a colon at the start) and the folders.
DumpNames form_names(std::string_view argument);

// Appends one description line made from a format ending "\n" and its value; the line
// end goes to the text as CR LF, the file's own line end on every system.
void add_text_line(std::string& text, const char* format, const std::string& value);

// The description dialogue: asks the three questions on the screen, reads one line
// each from standard input (an ended input gives empty answers) and appends the
// lines 2 to 5 to the description text. A quit signal stops it early: false, and the
// caller discards the text.
bool get_alt_info(std::string& file);
// Says, on one line, that a quit signal came after the dump was saved and before its
// description could be: an earlier description of that name no longer fits the dump.
void description_not_written(const DumpNames& names);

// True when path could be replaced by a save: an existing one must be a writable
// ordinary file, and its directory must take a new file. A symbolic link counts as
// the file it leads to. False with the system's word for why not.
bool can_save(const std::string& path, std::string& reason);
// Writes data to path by a temporary file renamed over it once complete. A symbolic
// link stays and its file gets the data; a file replaced keeps its permissions; a save
// killed at any moment leaves the old file or the new one (platform::atomic_replace).
// On failure path is as it was and reason is the system's word for why (strerror).
bool save_file(const std::string& path, std::string_view data, std::string& reason);

// Reading a dump file. The path of a dump for a name given without extension:
// NAME.SYX, or NAME.syx when only that exists.
std::string dump_path(const std::string& name);
// Null when path cannot be opened for reading, or is a folder.
std::FILE* open_dump(const std::string& path);
// Size of an opened dump file; none when it cannot be told (a pipe).
std::optional<uint64_t> opened_size(std::FILE* file);

}  // namespace sysex_files

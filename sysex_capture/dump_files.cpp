/*
 * Turns the user's argument into the paths of a dump and its description, builds the description
 * text, and checks, writes and opens the files. The names come first: form_names fills a DumpNames
 * whose paths then go to can_save and save_file. The description grows in a string owned by the
 * caller, which add_text_line and get_alt_info append to, and reaches the disk only when that
 * string is saved. Failures come back as return values, with a reason string or errno where there
 * is one to give.
 */
#include "dump_files.h"

#include <cerrno>
#include <cstdarg>
#include <vector>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/replace_check.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "platform/visible.h"
#include "texts.h"

namespace sysex_files {

namespace {
// A drive is one letter and a colon at the very start ("b:mmt8dmp1"); any other colon
// is part of a name ("patch-12:30").
bool has_drive(std::string_view name) {
    // The length is tested first, since name[1] would lie past the end of a shorter name.
    if (name.size() < 2 || name[1] != ':') return false;
    const char letter = name[0];
    return (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
}
}  // namespace

DumpNames form_names(std::string_view argument) {
    DumpNames names;
    std::string base(argument);
    const auto separator = base.find_last_of("/\\");
    const std::size_t component = separator == std::string::npos ? 0 : separator + 1;
    const auto dot = base.find_last_of('.');
    // The dot must lie beyond the start of the last component. In "dumps.v1/patch" the dot is at 5
    // and the component starts at 9, so nothing is cut; in "dir/.hid" both are at 4 and the name
    // stays whole.
    if (dot != std::string::npos && dot > component) {
        names.extension_removed = true;
        base.resize(dot);
    }
    // A view into base, so base must not change from here until the recorded name is made.
    std::string_view name(base);
    // Needed apart from the folder cut below, because "b:mmt8dmp1" has no separator to cut at.
    if (has_drive(name)) name.remove_prefix(2);
    if (const auto last = name.find_last_of("/\\"); last != std::string_view::npos) name.remove_prefix(last + 1);
    names.filename = base + ".SYX";
    names.alt_filename = base + ".SDT";
    names.mod_filename = std::string(name) + ".SYX";
    return names;
}

void add_text_line(std::string& text, const char* format, const std::string& value) {
    // The first call only measures, so a value of any length fits. The length leaves out the
    // terminating null, for which the buffer gets one more byte. An error or an empty result
    // appends nothing.
    const int length = std::snprintf(nullptr, 0, format, value.c_str());
    if (length <= 0) return;
    std::vector<char> line(static_cast<std::size_t>(length) + 1);
    std::snprintf(line.data(), line.size(), format, value.c_str());
    std::string_view made(line.data(), static_cast<std::size_t>(length));
    if (!made.empty() && made.back() == '\n') {
        made.remove_suffix(1);
        text.append(made);
        text.append("\r\n");
    } else {
        text.append(made);
    }
}

namespace {
std::string read_answer() {
    // The question may still be in the output buffer; it has to be on the screen before the read
    // waits.
    platform::screen_flush();
    std::string answer;
    platform::read_line(answer);  // nothing read at the end of input: an empty answer
    return answer;
}
}  // namespace

bool get_alt_info(std::string& file) {
    platform::screen_printf("%s", dumaro::texts::kRequested);
    platform::screen_printf("%s", dumaro::texts::kAskDevice);
    add_text_line(file, dumaro::texts::kDeviceType, read_answer());
    // Tested only after the answer was appended, so on false the text already holds part of the
    // description.
    if (platform::quit_requested()) return false;
    platform::screen_printf("%s", dumaro::texts::kAskWhat);
    add_text_line(file, dumaro::texts::kWhat, read_answer());
    if (platform::quit_requested()) return false;
    platform::screen_printf("%s", dumaro::texts::kAskComment);
    add_text_line(file, dumaro::texts::kComment, read_answer());
    if (platform::quit_requested()) return false;
    add_text_line(file, "%s", dumaro::texts::kEndOfData);
    platform::screen_printf("%s", dumaro::texts::kMayEdit);
    platform::screen_printf("%s", dumaro::texts::kMayEditEnd);
    platform::screen_flush();
    return true;
}

void description_not_written(const DumpNames& names) {
    platform::screen_printf(dumaro::texts::kNotWritten, platform::visible(names.filename).c_str(),
                            platform::visible(names.alt_filename).c_str());
    platform::screen_flush();
}

bool can_save(const std::string& path, std::string& reason) { return platform::can_replace(path, reason); }

bool save_file(const std::string& path, std::string_view data, std::string& reason) {
    return platform::atomic_replace(path, data, reason);
}

std::string dump_path(const std::string& name) { return platform::with_extension(name, ".SYX"); }

std::FILE* open_dump(const std::string& path) {
    // A folder may open for reading, but it is no dump: refused like a missing file.
    if (platform::is_directory(path)) {
        // Set by hand because no open was tried, so that a caller reading errno finds a reason.
        errno = EISDIR;
        return nullptr;
    }
    return platform::open_input(path);
}

std::optional<uint64_t> opened_size(std::FILE* file) {
    const long here = std::ftell(file);
    if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return std::nullopt;
    const long end = std::ftell(file);
    // The position is put back before end is judged, so a failed ftell does not leave the file at
    // its end. The size counts from the file's start, wherever reading stood.
    if (std::fseek(file, here, SEEK_SET) != 0 || end < 0) return std::nullopt;
    return static_cast<uint64_t>(end);
}

}  // namespace sysex_files

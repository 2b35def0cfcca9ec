/*
 * Turns a failed open or save into text on stderr. say_not_opened either prints a line with both
 * candidate names or hands the one name to say_cannot, then may add a hint. The error number comes
 * in as an argument because the file look-ups made here can overwrite errno.
 */
#include "reasons.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files.h"
#include "screen.h"
#include "visible.h"

namespace platform {
namespace {

std::string lower_case(std::string_view text) {
    std::string lower(text);
    // Through unsigned char, since tolower is undefined for a negative char other than EOF.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

bool ends_with_extension(const std::string& name, std::string_view extension) {
    // Strictly longer, so a name that is only the extension gets no hint with an empty bare name.
    return name.size() > extension.size() &&
           lower_case(std::string_view(name).substr(name.size() - extension.size())) == lower_case(extension);
}

}  // namespace

void say_cannot(const char* verb, const std::string& path, const std::string& reason) {
    screen_flush();
    std::fprintf(stderr, "%s: cannot %s '%s': %s\n", program_invocation_short_name, verb, visible(path).c_str(),
                 reason.c_str());
}

void say_not_opened(const std::string& base, std::string_view upper_ext, int error) {
    const std::string upper = base + std::string(upper_ext);
    const std::string lower = base + lower_case(upper_ext);
    if (error == ENOENT && !file_exists(upper) && !file_exists(lower)) {
        screen_flush();
        std::fprintf(stderr, "%s: cannot open '%s' or '%s': %s\n", program_invocation_short_name,
                     visible(upper).c_str(), visible(lower).c_str(), std::strerror(error));
    } else {
        // with_extension picks the form that exists, so the reason stands beside that file's name.
        say_cannot("open", with_extension(base, upper_ext), std::strerror(error));
    }
    if (ends_with_extension(base, upper_ext)) {
        const std::string bare = base.substr(0, base.size() - upper_ext.size());
        // With base "d.syx" and ".SYX", bare is "d"; both branches above have already flushed the
        // screen.
        std::fprintf(stderr, "%s: the name is given without '%s': %s, not %s\n", program_invocation_short_name,
                     std::string(upper_ext).c_str(), visible(bare).c_str(), visible(base).c_str());
    }
}

}  // namespace platform

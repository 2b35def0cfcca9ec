#include "replace_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files.h"

namespace platform {
namespace {

// The target, where it is there: an ordinary file that opens for writing.
bool target_writable(const std::string& target, std::string& reason) {
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0) {
        if (errno == ENOENT) return true;
        // A name too long for a path component, a folder not searchable, ...
        reason = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        reason = std::strerror(EISDIR);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        reason = "Not an ordinary file";
        return false;
    }
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);  // no O_TRUNC: content stays
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    ::close(fd);
    return true;
}

// The folder takes a new file: an unnamed one, or where it has none the save's own
// temporary file (what a killed save left there goes now, as the save would remove it).
bool folder_takes_a_file(const std::string& target, std::string& reason) {
    int fd = open_unnamed(folder_for(target));
    if (fd < 0) {
        const std::string probe = temp_path(target);
        ::unlink(probe.c_str());
        fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) ::unlink(probe.c_str());
    }
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    ::close(fd);
    return true;
}

}  // namespace

bool can_replace(const std::string& path, std::string& reason) {
    const std::optional<std::string> target = save_target(path);
    if (!target) {
        reason = std::strerror(errno);
        return false;
    }
    return target_writable(*target, reason) && folder_takes_a_file(*target, reason);
}

}  // namespace platform

#include "replace_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

bool folder_takes_a_file(const std::string& target, std::string& reason) {
    std::string probe = temp_template(target);
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    ::close(fd);
    ::unlink(probe.c_str());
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

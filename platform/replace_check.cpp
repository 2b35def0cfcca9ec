#include "replace_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "files.h"

namespace platform {

bool can_replace(const std::string& path) {
    const std::optional<std::string> target = save_target(path);
    if (!target) return false;
    struct stat info {};
    if (::stat(target->c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) return false;
        const int fd = ::open(target->c_str(), O_WRONLY | O_CLOEXEC);  // no O_TRUNC: content stays
        if (fd < 0) return false;
        ::close(fd);
    } else if (errno != ENOENT) {
        return false;  // a name too long for a path component, a folder not searchable, ...
    }
    std::string probe = temp_template(*target);
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

}  // namespace platform

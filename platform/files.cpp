#include "files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace platform {

bool file_exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool is_directory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<uint64_t> file_size(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<uint64_t>(info.st_size);
}

std::string_view base_name(std::string_view path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string with_extension(const std::string& base, std::string_view upper_ext) {
    std::string upper = base + std::string(upper_ext);
    if (file_exists(upper)) return upper;
    std::string lower = base;
    for (char c : upper_ext) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (file_exists(lower)) return lower;
    return upper;
}

namespace {
// As many links as the system itself follows in one path.
constexpr int kMaxLinks = 40;

std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
}  // namespace

std::optional<std::string> save_target(const std::string& path) {
    std::string target = path;
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat info {};
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return target;
        std::error_code failed;
        const std::string to = std::filesystem::read_symlink(target, failed).string();
        if (failed) {
            errno = failed.value();
            return std::nullopt;
        }
        // A relative link is read from the folder that holds the link.
        target = !to.empty() && to[0] == '/' ? to : folder_of(target) + to;
    }
    errno = ELOOP;
    return std::nullopt;
}

std::string temp_template(const std::string& target) {
    const std::string dir = folder_of(target);
    return (dir.empty() ? std::string("./") : dir) + ".vapi-save.XXXXXX";
}

bool atomic_replace(const std::string& path, std::string_view data, std::string& error) {
    const std::optional<std::string> target = save_target(path);
    if (!target) {
        error = std::strerror(errno);
        return false;
    }
    struct stat old {};
    const bool replacing = ::stat(target->c_str(), &old) == 0 && S_ISREG(old.st_mode);
    std::string temp = temp_template(*target);
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    const char* cursor = data.data();
    std::size_t left = data.size();
    bool ok = true;
    while (left > 0) {
        const ssize_t written = ::write(fd, cursor, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        cursor += written;
        left -= static_cast<std::size_t>(written);
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    if (!ok) error = std::strerror(errno);
    // mkstemp makes the file private: a replaced file keeps the permissions it had (a
    // private dump stays private), a new one gets the usual ones.
    if (ok) {
        mode_t mode = old.st_mode & 0777;
        if (!replacing) {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        ::fchmod(fd, mode);
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = std::strerror(errno);
    }
    if (ok && ::rename(temp.c_str(), target->c_str()) != 0) {
        ok = false;
        error = std::strerror(errno);
    }
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace platform

#include "wait.h"

namespace platform {
namespace {

struct Stream {
    int fd;
    bool pipe;
    std::string path;  // for a pipe opened for writing once it has a reader
};

// A named pipe reads 0 bytes both before its first writer and after its last one;
// only the second shows as a hang-up.
bool writer_gone(int fd) {
    pollfd probe{fd, POLLIN, 0};
    return ::poll(&probe, 1, 0) > 0 && (probe.revents & POLLIN) == 0 && (probe.revents & POLLHUP) != 0;
}

ssize_t read_stream(void* cookie, char* buffer, std::size_t size) {
    const auto& stream = *static_cast<const Stream*>(cookie);
    for (;;) {
        const ssize_t got = ::read(stream.fd, buffer, size);
        if (got > 0 || (got == 0 && (!stream.pipe || writer_gone(stream.fd)))) return got;
        if (got < 0 && errno != EAGAIN && errno != EINTR) return -1;
        // Nothing yet (or no writer yet): wait, breakably.
        pollfd fd{stream.fd, POLLIN, 0};
        if (interrupted() || wait_for(&fd, 1, -1) == Woken::quit) {
            errno = EINTR;
            return -1;
        }
    }
}

ssize_t write_stream(void* cookie, const char* buffer, std::size_t size) {
    auto& stream = *static_cast<Stream*>(cookie);
    std::size_t done = 0;
    while (done < size) {
        if (stream.fd < 0) {
            // A named pipe with no reader yet: opened once one comes.
            stream.fd = ::open(stream.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (stream.fd < 0 && errno != ENXIO) return -1;
        } else {
            const ssize_t n = ::write(stream.fd, buffer + done, size - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) return -1;
        }
        pollfd fd{stream.fd, POLLOUT, 0};
        const Woken woken = stream.fd < 0 ? wait_for(nullptr, 0, 10000) : wait_for(&fd, 1, -1);
        if (woken == Woken::quit || interrupted()) {
            errno = EINTR;
            return -1;
        }
    }
    return static_cast<ssize_t>(size);
}

int close_stream(void* cookie) {
    auto* stream = static_cast<Stream*>(cookie);
    const int result = stream->fd < 0 ? 0 : ::close(stream->fd);
    delete stream;
    return result;
}

// A FILE over a pipe or a device whose reads or writes wait breakably.
std::FILE* breakable_file(Stream* stream, const char* mode, cookie_io_functions_t functions) {
    functions.close = close_stream;
    std::FILE* file = ::fopencookie(stream, mode, functions);
    if (file == nullptr) close_stream(stream);
    return file;
}

}  // namespace

std::FILE* open_input(const std::string& path) {
    // Not blocking: a named pipe opens at once instead of waiting, unbreakably, for its writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return nullptr;
    }
    if (S_ISREG(info.st_mode)) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        std::FILE* file = ::fdopen(fd, "rb");
        if (file == nullptr) ::close(fd);
        return file;
    }
    cookie_io_functions_t functions{};
    functions.read = read_stream;
    return breakable_file(new Stream{fd, S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode), path}, "rb", functions);
}

std::FILE* open_output(const std::string& path) {
    struct stat info {};
    const bool exists = ::stat(path.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return nullptr;
    }
    if (!exists || S_ISREG(info.st_mode)) return std::fopen(path.c_str(), "w");
    // A pipe or a device: not blocking, and without waiting for a reader.
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno != ENXIO) return nullptr;
    cookie_io_functions_t functions{};
    functions.write = write_stream;
    return breakable_file(new Stream{fd, true, path}, "w", functions);
}

}  // namespace platform

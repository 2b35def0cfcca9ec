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

std::string folder_for(const std::string& target) {
    const std::string folder = folder_of(target);
    return folder.empty() ? std::string("./") : folder;
}

namespace {

// As long as a name in a folder may be on the filesystems Linux mounts.
constexpr std::size_t kNameMax = 255;
constexpr std::string_view kTempSuffix = ".vapi-save";

std::string hex64(uint64_t value) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = kHex[value & 0x0F];
    return text;
}

// FNV-1a: a long name cut to fit keeps a mark of the whole.
uint64_t name_hash(std::string_view name) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    return hash;
}

}  // namespace

std::string temp_path(const std::string& target) {
    const std::string name(base_name(target));
    std::string temp = "." + name + std::string(kTempSuffix);
    if (temp.size() > kNameMax) {
        const std::string mark = "." + hex64(name_hash(name)) + std::string(kTempSuffix);
        temp = "." + name.substr(0, kNameMax - 1 - mark.size()) + mark;
    }
    return folder_of(target) + temp;
}

int open_unnamed(const std::string& folder) {
    return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
}

namespace {

bool write_all(int fd, std::string_view data) {
    const char* cursor = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, cursor, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        cursor += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

// The permissions the saved file gets: a replaced file keeps its own (a private dump
// stays private), a new one gets the usual ones.
mode_t mode_for(const std::string& target) {
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) return old.st_mode & 0777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The data, its permissions, and all of it on the disk; the file stays private (0600)
// until it is complete.
bool fill(int fd, std::string_view data, mode_t mode) {
    return write_all(fd, data) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
}

bool close_checked(int fd, bool ok) { return ::close(fd) == 0 && ok; }

// The whole data in a new file at temp. First in an unnamed file, given the name only
// once complete, so that a save killed while it writes leaves nothing; where the
// filesystem has no unnamed files (or /proc cannot name one), temp is written itself.
// False with errno set.
bool write_temp(const std::string& folder, const std::string& temp, std::string_view data, mode_t mode,
                TempKind kind) {
    if (kind == TempKind::unnamed_first) {
        if (const int fd = open_unnamed(folder); fd >= 0) {
            if (!fill(fd, data, mode)) {
                const int error = errno;
                ::close(fd);
                errno = error;
                return false;
            }
            const std::string self = "/proc/self/fd/" + std::to_string(fd);
            const bool linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0;
            ::close(fd);
            if (linked) return true;
        }
    }
    // Exclusive: never through a link that someone put at that name.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const bool ok = fill(fd, data, mode);
    const int error = errno;
    if (close_checked(fd, ok)) return true;
    if (!ok) errno = error;
    ::unlink(temp.c_str());
    return false;
}

// The folder's entry for the renamed file on the disk too, so that after a power cut
// the folder holds the new file, not the old one or none. A filesystem that cannot
// sync a folder (EINVAL) has nothing to do.
bool sync_folder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    const int error = errno;
    ::close(fd);
    if (!synced) errno = error;
    return synced;
}

}  // namespace

bool atomic_replace(const std::string& path, std::string_view data, std::string& error, TempKind kind) {
    const std::optional<std::string> target = save_target(path);
    if (!target) {
        error = std::strerror(errno);
        return false;
    }
    const std::string folder = folder_for(*target);
    const std::string temp = temp_path(*target);
    // What a save of this file that was killed left behind.
    ::unlink(temp.c_str());
    if (!write_temp(folder, temp, data, mode_for(*target), kind)) {
        error = std::strerror(errno);
        return false;
    }
    if (::rename(temp.c_str(), target->c_str()) != 0) {
        error = std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    if (!sync_folder(folder)) {
        error = std::strerror(errno);
        return false;
    }
    return true;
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

// File look-ups by name.
#pragma once

#include <cstdint>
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

// A file read with no wait that a quit cannot break: a named pipe is opened without
// waiting for its writer, and every wait for its bytes ends on a quit signal or key
// (wait.h). Regular files and devices read as usual.
class InputFile {
public:
    static constexpr int kEnd = -1;   // the end of the file (a pipe: its writer closed it)
    static constexpr int kQuit = -2;  // a quit came while waiting, or between two blocks
    static constexpr int kError = -3;

    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // False (errno set) when path cannot be opened for reading or is a folder.
    bool open(const std::string& path);
    void close();
    [[nodiscard]] bool is_open() const { return fd_ >= 0; }
    // The size of a regular file; none for a pipe or a device.
    [[nodiscard]] std::optional<uint64_t> size() const;
    // The next byte, or kEnd, kQuit, kError.
    int get() {
        if (next_ < end_) [[likely]]
            return buffer_[next_++];
        return refill();
    }
    // Up to size bytes; fewer only at the end, on a quit or an error (then status()).
    std::size_t read(unsigned char* out, std::size_t size);
    // kEnd, kQuit or kError once reading stopped short; 0 before.
    [[nodiscard]] int status() const { return status_; }

private:
    int refill();

    int fd_ = -1;
    bool pipe_ = false;
    int status_ = 0;
    std::size_t next_ = 0;
    std::size_t end_ = 0;
    unsigned char buffer_[65536] = {};
};

}  // namespace platform

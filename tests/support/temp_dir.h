#pragma once

#include <string>
#include <string_view>

namespace testing_support {

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] std::string file(std::string_view name) const;
    // Writes (binary) and returns the full path.
    std::string write(std::string_view name, std::string_view content) const;
    [[nodiscard]] std::string read(std::string_view name) const;
    // Makes a named pipe and returns its path.
    std::string fifo(std::string_view name) const;

private:
    std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view content);
// "90 3c 40" -> bytes.
std::string hex_bytes(std::string_view hex);
// bytes -> "90 3c 40".
std::string to_hex(std::string_view bytes);

}  // namespace testing_support

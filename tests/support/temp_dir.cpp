/*
 * Gives a test its own folder and moves raw bytes in and out of it. The folder is made under the
 * system's temporary directory and its path is the only state; the name-based methods join names
 * to that path and pass the work to the free functions. Files are handled in binary, so MIDI bytes
 * and line ends stay as they are.
 */
#include "temp_dir.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vapi-test-XXXXXX").string();
    // mkdtemp replaces the six X's in the buffer itself, so pattern holds the real name
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code form reports failure without throwing, which a destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string TempDir::write(std::string_view name, std::string_view content) const {
    const std::string full = file(name);
    write_file(full, content);
    return full;
}

std::string TempDir::read(std::string_view name) const { return read_file(file(name)); }

std::string TempDir::fifo(std::string_view name) const {
    const std::string full = file(name);
    if (mkfifo(full.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + full);
    return full;
}

std::string read_file(const std::string& path) {
    // A file that cannot be opened reads as an empty string, not as an error.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string hex_bytes(std::string_view hex) {
    std::string out;
    std::istringstream in{std::string(hex)};
    std::string word;
    while (in >> word) out += static_cast<char>(std::stoi(word, nullptr, 16));
    return out;
}

std::string to_hex(std::string_view bytes) {
    std::string out;
    char piece[4];
    // Unsigned, so that 0xf0 prints as "f0" and is not sign-extended to eight digits.
    for (unsigned char byte : bytes) {
        std::snprintf(piece, sizeof piece, "%02x", byte);
        if (!out.empty()) out += ' ';
        out += piece;
    }
    return out;
}

}  // namespace testing_support

// Helpers shared by the dumaro and tossin tests.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace sysex_test {

// A SysEx message of size bytes: F0, a counting run of data bytes, F7.
inline std::string dump_of(std::size_t size) {
    std::string dump(1, '\xF0');
    for (std::size_t i = 1; i + 1 < size; ++i) dump += static_cast<char>(i % 0x80);
    if (size >= 2) dump += '\xF7';
    return dump;
}

// Waits until the program's output holds text (false after timeout_ms).
inline bool wait_for(testing_support::Process& process, const std::string& text, int timeout_ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (process.poll_output(10).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end) return false;
    }
    return true;
}

// The writing end of a named pipe, held open so the reader sees silence, not an end.
class FifoWriter {
public:
    // Waits (at most timeout_ms) for the program to open the reading end.
    explicit FifoWriter(const std::string& path, int timeout_ms = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while ((fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (fd_ >= 0) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    }
    ~FifoWriter() { close(); }
    FifoWriter(const FifoWriter&) = delete;
    FifoWriter& operator=(const FifoWriter&) = delete;
    void write(const std::string& bytes) {
        std::size_t done = 0;
        while (fd_ >= 0 && done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    [[nodiscard]] bool ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// From a driver log (log=FILE): The bytes handed to v1_putw, in packets: a gap of more than
// 5 ms between two starts one (half of tossin's shortest delay between packets, so that a
// pause inside a packet on a loaded machine, or under a sanitizer, does not read as one).
struct Sent {
    std::vector<std::string> packets;
    std::vector<int64_t> starts_us;  // time of each packet's first byte
    int64_t txclear_us = -1;
    bool closed = false;
};

inline Sent read_log(const std::string& path) {
    Sent sent;
    std::istringstream log(testing_support::read_file(path));
    std::string line;
    int64_t last = -1;
    while (std::getline(log, line)) {
        std::istringstream words(line);
        int64_t time = 0;
        std::string op;
        words >> time >> op;
        if (op == "v1_txclear") sent.txclear_us = time;
        if (op == "v1_close") sent.closed = true;
        if (op != "v1_putw") continue;
        std::string port, byte;
        words >> port >> byte;
        if (last < 0 || time - last > 5000) {
            sent.packets.emplace_back();
            sent.starts_us.push_back(time);
        }
        sent.packets.back() += static_cast<char>(std::stoi(byte, nullptr, 16));
        last = time;
    }
    return sent;
}

inline std::vector<std::size_t> sizes(const Sent& sent) {
    std::vector<std::size_t> result;
    for (const auto& packet : sent.packets) result.push_back(packet.size());
    return result;
}

inline std::string joined(const Sent& sent) {
    std::string all;
    for (const auto& packet : sent.packets) all += packet;
    return all;
}

}  // namespace sysex_test

// Byte streams: MIDI character devices, named pipes and regular files.
// in1/in2/out1/out2 give the paths behind ports 0 and 1.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "backend.h"

namespace vapi {
namespace {

constexpr int kPorts = 2;
constexpr std::size_t kChunk = std::size_t{64} * 1024;

struct InPort {
    std::string path;
    int fd = -1;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kChunk);  // unread bytes: rx_window
    bool ended = false;
    bool quiet = false;  // the last wait ended with nothing to read: skip one read
    int failure = 0;     // sticky read error status
};

struct OutPort {
    std::string path;
    int fd = -1;
    std::vector<uint8_t> pending = std::vector<uint8_t>(kChunk);  // queued bytes: up to tx_window.next
    bool reported = false;  // a write error has been reported on stderr
    uint64_t lost = 0;
};

class RawBackend final : public Backend {
public:
    explicit RawBackend(const Options& options) {
        for (int port = 0; port < kPorts; ++port) {
            const std::string n = std::to_string(port + 1);
            if (const auto* p = options.find("in" + n)) in_[port].path = *p;
            if (const auto* p = options.find("out" + n)) out_[port].path = *p;
            empty_output(port);
        }
        static_assert(kPorts <= kWindowPorts);
    }
    ~RawBackend() override { close(); }

    void fill_stats(VXPI_STATS& stats) override {
        stats = {};
        std::snprintf(stats.driver_string, sizeof stats.driver_string, "VAPI raw byte-stream driver");
        std::snprintf(stats.hardware_string, sizeof stats.hardware_string, "byte streams");
        for (int port = 0; port < kPorts; ++port) {
            if (!in_[port].path.empty()) stats.inputs = static_cast<int8_t>(port + 1);
            if (!out_[port].path.empty()) stats.outputs = static_cast<int8_t>(port + 1);
        }
        stats.simul_inout = 1;
        stats.rev_major = 1;
    }

    int open() override { return 0; }

    int rxopen(int port, int /*count*/) override {
        InPort& in = in_[port];
        if (in.path.empty()) return VAPI_BAD_PORT;
        if (in.fd >= 0) ::close(in.fd);
        in = InPort{in.path};
        rx_window[port] = {};
        struct stat info {};
        const bool fifo = ::stat(in.path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
        // A named pipe is opened blocking, so it waits for its writer instead of
        // reading as ended at once; then reads go non-blocking like a device's.
        in.fd = ::open(in.path.c_str(), O_RDONLY | O_CLOEXEC | (fifo ? 0 : O_NONBLOCK));
        if (in.fd < 0) {
            std::fprintf(stderr, "vapi: cannot open MIDI input '%s': %s\n", in.path.c_str(), std::strerror(errno));
            return VAPI_NO_DEVICE;
        }
        if (fifo) ::fcntl(in.fd, F_SETFL, ::fcntl(in.fd, F_GETFL) | O_NONBLOCK);
        if (::fstat(in.fd, &info) == 0 && S_ISDIR(info.st_mode)) {
            std::fprintf(stderr, "vapi: cannot open MIDI input '%s': %s\n", in.path.c_str(), std::strerror(EISDIR));
            ::close(in.fd);
            in.fd = -1;
            return VAPI_NO_DEVICE;
        }
        return 0;
    }

    int txopen(int port) override {
        OutPort& out = out_[port];
        if (out.path.empty()) return VAPI_BAD_PORT;
        if (out.fd >= 0) return 0;
        out.fd = ::open(out.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (out.fd < 0) {
            std::fprintf(stderr, "vapi: cannot open MIDI output '%s': %s\n", out.path.c_str(), std::strerror(errno));
            return VAPI_NO_DEVICE;
        }
        empty_output(port);
        return 0;
    }

    int txclear(int port) override {
        empty_output(port);
        return 0;
    }

    int get(int port) override {
        ByteWindow& unread = rx_window[port];
        if (unread.next < unread.end) [[likely]]
            return *unread.next++;
        return refill(in_[port], unread);
    }

    // The buffer is empty: read what the stream has now.
    [[gnu::noinline]] static int refill(InPort& in, ByteWindow& unread) {
        if (in.fd < 0) return VAPI_PORT_NOT_OPEN;
        if (in.failure != 0) return in.failure;
        if (in.ended) return VAPI_END_OF_INPUT;
        if (in.quiet) {
            in.quiet = false;
            return VAPI_NOTHING;
        }
        const ssize_t got = ::read(in.fd, in.buffer.data(), in.buffer.size());
        if (got > 0) {
            unread = {in.buffer.data() + 1, in.buffer.data() + got};
            return in.buffer[0];
        }
        if (got == 0) {
            in.ended = true;
            return VAPI_END_OF_INPUT;
        }
        if (errno == EAGAIN || errno == EINTR) return VAPI_NOTHING;
        std::fprintf(stderr, "vapi: cannot read MIDI input '%s': %s\n", in.path.c_str(), std::strerror(errno));
        in.failure = errno == ENODEV ? VAPI_DISCONNECTED : VAPI_IO_ERROR;
        return in.failure;
    }

    void wait_input(int port, int max_us) override {
        InPort& in = in_[port];
        if (in.fd < 0 || in.ended) return;
        pollfd fd{in.fd, POLLIN, 0};
        const timespec timeout{0, static_cast<long>(max_us) * 1000};
        in.quiet = ::ppoll(&fd, 1, &timeout, nullptr) == 0;
    }

    int put(int port, uint8_t byte) override {
        ByteWindow& room = tx_window[port];
        *room.next++ = byte;  // never full: a full buffer is written at once
        if (room.next == room.end) [[unlikely]]
            return flush(port);
        return 0;
    }

    [[gnu::noinline]] int flush(int port) override {
        OutPort& out = out_[port];
        const auto queued = static_cast<std::size_t>(tx_window[port].next - out.pending.data());
        if (queued == 0) return 0;
        if (out.fd < 0) {
            empty_output(port);
            return 0;
        }
        std::size_t done = 0;
        int status = 0;
        while (done < queued) {
            // The descriptor blocks, so a device that takes no more makes this wait for room.
            const ssize_t n = ::write(out.fd, out.pending.data() + done, queued - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            const int error = n < 0 ? errno : EIO;
            out.lost += queued - done;
            if (!out.reported) {
                std::fprintf(stderr, "vapi: cannot write MIDI output '%s': %s\n", out.path.c_str(), std::strerror(error));
                out.reported = true;
            }
            status = error == ENODEV ? VAPI_DISCONNECTED : VAPI_IO_ERROR;
            break;
        }
        empty_output(port);
        return status;
    }

    void close() override {
        for (int port = 0; port < kPorts; ++port) {
            OutPort& out = out_[port];
            if (out.fd >= 0) {
                flush(port);
                if (out.lost > 0)
                    std::fprintf(stderr, "vapi: %llu bytes could not be written to MIDI output '%s'\n",
                                 static_cast<unsigned long long>(out.lost), out.path.c_str());
                ::close(out.fd);
                out.fd = -1;
            }
            out.lost = 0;
            out.reported = false;
            InPort& in = in_[port];
            if (in.fd >= 0) ::close(in.fd);
            in.fd = -1;
            rx_window[port] = {};
        }
    }

private:
    void empty_output(int port) {
        uint8_t* start = out_[port].pending.data();
        tx_window[port] = {start, start + kChunk};
    }

    InPort in_[kPorts];
    OutPort out_[kPorts];
};

}  // namespace

std::unique_ptr<Backend> make_raw_backend(const Options& options) { return std::make_unique<RawBackend>(options); }

}  // namespace vapi

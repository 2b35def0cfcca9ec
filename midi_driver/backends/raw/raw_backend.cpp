// Byte streams: MIDI character devices, named pipes and regular files.
// in1/in2/out1/out2 give the paths behind ports 0 and 1.
//
// Every descriptor is non-blocking and every wait goes through platform::wait_for, so a
// quit signal or key ends it: a named pipe is opened without waiting for the other end,
// and a device or pipe that takes no more is waited for in breakable waits. Bytes that
// a quit leaves unwritten are counted and said at close.
//
// Losses: an ALSA raw MIDI device (/dev/snd/midiC*D*) drops what arrives while its
// input buffer is full and counts it; after each read the device is asked (its status
// ioctl, which also clears the count). The buffer drops the newest bytes, so the hole
// lies after everything it held, which that read took: v1_get answers VAPI_OVERRUN
// once those bytes have been handed out, before the next ones.
#include <fcntl.h>
#include <poll.h>
#include <sound/asound.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "backend.h"
#include "platform/wait.h"

namespace vapi {
namespace {

constexpr std::size_t kChunk = std::size_t{64} * 1024;
// The major number of ALSA's character devices.
constexpr unsigned kAlsaMajor = 116;

struct InPort {
    std::string path;
    int port = 0;
    int fd = -1;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kChunk);  // unread bytes: rx_window
    bool pipe = false;   // a named pipe: reading 0 bytes is the end only once its writer has gone
    bool device = false; // an ALSA raw MIDI device, which counts what it dropped
    bool ended = false;
    bool quiet = false;  // the last wait ended with nothing to read: skip one read
    int failure = 0;     // sticky read error status
    uint64_t dropped = 0;  // bytes the device dropped after the bytes being handed out
};

// Bytes an ALSA raw MIDI device dropped since it was last asked (and it forgets them);
// false when fd is no such device.
bool device_dropped(int fd, uint64_t& bytes) {
    snd_rawmidi_status status{};
    status.stream = SNDRV_RAWMIDI_STREAM_INPUT;
    if (::ioctl(fd, SNDRV_RAWMIDI_IOCTL_STATUS, &status) != 0) return false;
    bytes = status.xruns;
    return true;
}

struct OutPort {
    std::string path;
    int fd = -1;
    std::vector<uint8_t> pending = std::vector<uint8_t>(kChunk);  // queued bytes: up to tx_window.next
    bool awaiting_reader = false;  // a named pipe that nobody reads yet: opened when there is output
    bool reported = false;         // a write error has been reported on stderr
    uint64_t lost = 0;
    uint64_t left_at_quit = 0;  // not written because the program was ending
};

class RawBackend final : public Backend {
public:
    explicit RawBackend(const Settings& settings) {
        for (int port = 0; port < kPorts; ++port) {
            in_[port].path = settings.in[port];
            out_[port].path = settings.out[port];
            empty_output(port);
        }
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

    Opened rxopen(int port, int /*count*/) override {
        InPort& in = in_[port];
        if (in.path.empty()) return {VAPI_BAD_PORT, false};
        if (in.fd >= 0) ::close(in.fd);
        in = InPort{in.path, port};
        rx_window[port] = {};
        in.fd = ::open(in.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat info {};
        const int error = in.fd < 0 ? errno : ::fstat(in.fd, &info) == 0 && S_ISDIR(info.st_mode) ? EISDIR : 0;
        if (error != 0) {
            std::fprintf(stderr, "vapi: cannot open MIDI input '%s': %s\n", in.path.c_str(), std::strerror(error));
            if (in.fd >= 0) ::close(in.fd);
            in.fd = -1;
            return {VAPI_NO_DEVICE, false};
        }
        in.pipe = S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode);
        // What the device dropped before we opened it is nobody's loss of ours.
        uint64_t before = 0;
        in.device = S_ISCHR(info.st_mode) && major(info.st_rdev) == kAlsaMajor && device_dropped(in.fd, before);
        return {0, true};
    }

    Opened txopen(int port) override {
        OutPort& out = out_[port];
        if (out.path.empty()) return {VAPI_BAD_PORT, false};
        if (out.fd >= 0 || out.awaiting_reader) return {0, true};
        const int status = open_output(out);
        if (status == 0) empty_output(port);
        return {status, status == 0};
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
        if (in.dropped > 0) return say_dropped(in);
        if (in.quiet) {
            in.quiet = false;
            return VAPI_NOTHING;
        }
        const ssize_t got = ::read(in.fd, in.buffer.data(), in.buffer.size());
        if (got > 0) {
            if (in.device && !device_dropped(in.fd, in.dropped)) in.device = false;
            unread = {in.buffer.data() + 1, in.buffer.data() + got};
            return in.buffer[0];
        }
        if (got == 0 && in.pipe && !writer_gone(in.fd)) return VAPI_NOTHING;  // no writer yet
        if (got == 0) {
            in.ended = true;
            return VAPI_END_OF_INPUT;
        }
        if (errno == EAGAIN || errno == EINTR) return VAPI_NOTHING;
        std::fprintf(stderr, "vapi: cannot read MIDI input '%s': %s\n", in.path.c_str(), std::strerror(errno));
        in.failure = errno == ENODEV ? VAPI_DISCONNECTED : VAPI_IO_ERROR;
        return in.failure;
    }

    static int say_dropped(InPort& in) {
        std::fprintf(stderr, "vapi: %llu bytes received on MIDI input %d were lost: the input buffer of '%s' was full\n",
                     static_cast<unsigned long long>(in.dropped), in.port + 1, in.path.c_str());
        in.dropped = 0;
        return VAPI_OVERRUN;
    }

    // A named pipe reads 0 bytes both before its first writer and after its last one;
    // only the second shows as a hang-up.
    static bool writer_gone(int fd) {
        pollfd probe{fd, POLLIN, 0};
        return ::poll(&probe, 1, 0) > 0 && (probe.revents & POLLIN) == 0 && (probe.revents & POLLHUP) != 0;
    }

    void wait_input(int port, int max_us) override {
        InPort& in = in_[port];
        if (in.fd < 0 || in.ended || in.dropped > 0) return;
        pollfd fd{in.fd, POLLIN, 0};
        in.quiet = platform::wait_for(&fd, 1, max_us) != platform::Woken::ready;
        // A pipe whose writer went says so at once and for good: it reads as ended next.
        if (in.pipe && (fd.revents & POLLHUP) != 0 && (fd.revents & POLLIN) == 0) in.quiet = false;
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
        int status = out.awaiting_reader ? await_reader(out) : 0;
        if (out.fd < 0) {
            if (status == 0) out.left_at_quit += queued;
            else out.lost += queued;
            empty_output(port);
            return status;
        }
        std::size_t done = 0;
        while (done < queued) {
            const ssize_t n = ::write(out.fd, out.pending.data() + done, queued - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                // A device or pipe that takes no more: wait for room, unless the program is ending.
                pollfd fd{out.fd, POLLOUT, 0};
                if (!platform::interrupted() && platform::wait_for(&fd, 1, -1) != platform::Woken::quit) continue;
                out.left_at_quit += queued - done;
                break;
            }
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
            if (out.fd >= 0 || out.awaiting_reader) flush(port);
            if (out.fd >= 0) ::close(out.fd);
            out.fd = -1;
            if (out.lost > 0)
                std::fprintf(stderr, "vapi: %llu bytes could not be written to MIDI output '%s'\n",
                             static_cast<unsigned long long>(out.lost), out.path.c_str());
            if (out.left_at_quit > 0)
                std::fprintf(stderr, "vapi: %llu bytes were not written to MIDI output '%s': it took no more before the program ended\n",
                             static_cast<unsigned long long>(out.left_at_quit), out.path.c_str());
            out.lost = 0;
            out.left_at_quit = 0;
            out.awaiting_reader = false;
            out.reported = false;
            InPort& in = in_[port];
            if (in.fd >= 0) ::close(in.fd);
            in.fd = -1;
            rx_window[port] = {};
        }
    }

private:
    // Opens an output without waiting: a named pipe with no reader yet is opened when
    // the first bytes are flushed.
    static int open_output(OutPort& out) {
        out.fd = ::open(out.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
        if (out.fd >= 0) {
            out.awaiting_reader = false;
            return 0;
        }
        if (errno == ENXIO) {
            out.awaiting_reader = true;
            return 0;
        }
        std::fprintf(stderr, "vapi: cannot open MIDI output '%s': %s\n", out.path.c_str(), std::strerror(errno));
        return VAPI_NO_DEVICE;
    }

    // Waits, breakably, until the named pipe has a reader; 0 also when a quit came first
    // (the bytes then count as left at the end), else the open's failure.
    static int await_reader(OutPort& out) {
        constexpr int64_t kRetryUs = 10000;
        while (out.awaiting_reader) {
            const int status = open_output(out);
            if (status != 0 || out.fd >= 0) return status;
            if (platform::interrupted() || platform::wait_for(nullptr, 0, kRetryUs) == platform::Woken::quit) return 0;
        }
        return 0;
    }

    void empty_output(int port) {
        uint8_t* start = out_[port].pending.data();
        tx_window[port] = {start, start + kChunk};
    }

    InPort in_[kPorts];
    OutPort out_[kPorts];
};

}  // namespace

std::unique_ptr<Backend> make_raw_backend(const Settings& settings) { return std::make_unique<RawBackend>(settings); }

}  // namespace vapi

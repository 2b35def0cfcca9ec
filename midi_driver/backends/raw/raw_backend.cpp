// Byte streams: MIDI character devices, named pipes and regular files.
// in1/in2/out1/out2 give the paths behind ports 0 and 1.
//
// Every descriptor is non-blocking and every wait is a breakable one
// (platform::breakable_wait), so a quit signal or key ends it: a named pipe is opened
// without waiting for the other end, and a device or pipe that takes no more is waited
// for. Bytes that a quit leaves unwritten are counted and said at close.
//
// A MIDI device that goes away (a USB interface unplugged) fails its port for good,
// unless reopen=1: then the port waits for the device's node to come back (inotify on its
// folder, and a look now and then) and opens it again; v1_get or v1_putw answers
// VAPI_PEER_GONE once where it went, and the notes left sounding at an output are ended
// when it is back.
//
// Losses: an ALSA raw MIDI device (/dev/snd/midiC*D*) drops what arrives while its
// input buffer is full and counts it; after each read the device is asked (its status
// ioctl, which also clears the count). The buffer drops the newest bytes, so the hole
// lies after everything it held, which that read took: v1_get answers VAPI_OVERRUN
// once those bytes have been handed out, before the next ones.
#include <fcntl.h>
#include <poll.h>
#include <sound/asound.h>
#include <sys/inotify.h>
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
#include "held_notes.h"
#include "live_wiring.h"
#include "platform/breakable_wait.h"
#include "platform/clock.h"

namespace vapi {
namespace {

constexpr std::size_t kChunk = std::size_t{64} * 1024;
// A device waited for is looked for at least this often, should its folder's
// notifications not tell (the folder itself gone with the last card).
constexpr int64_t kNodeRetryUs = 500000;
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
    bool waiting = false;  // reopen=1: the device went away; its node is waited for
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

// Whether fd is an ALSA raw MIDI device; what it dropped before we opened it is nobody's
// loss of ours, and asking forgets it.
bool counts_drops(int fd) {
    struct stat info {};
    uint64_t before = 0;
    return ::fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && major(info.st_rdev) == kAlsaMajor &&
           device_dropped(fd, before);
}

struct OutPort {
    std::string path;
    int fd = -1;
    std::vector<uint8_t> pending = std::vector<uint8_t>(kChunk);  // queued bytes: up to tx_window.next
    bool awaiting_reader = false;  // a named pipe that nobody reads yet: opened when there is output
    bool reported = false;         // a write error has been reported on stderr
    uint64_t lost = 0;
    uint64_t left_at_quit = 0;  // not written because the program was ending
    bool waiting = false;       // reopen=1: the device went away; its node is waited for
    bool device = false;        // a character device (one that can go away)
    HeldNotes held;             // reopen=1: what was sent, to end what it left sounding
};

uint32_t now_ms() { return static_cast<uint32_t>(platform::monotonic_us() / 1000); }

std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void say_lost(const char* direction, int port, const std::string& path) {
    std::fprintf(stderr, "vapi: MIDI %s %d lost its peer '%s'; waiting for it to come back\n", direction, port + 1,
                 path.c_str());
}

class RawBackend final : public Backend {
public:
    explicit RawBackend(const Settings& settings) : reopen_(settings.reopen) {
        for (int port = 0; port < kPorts; ++port) {
            in_[port].path = settings.in[port];
            out_[port].path = settings.out[port];
            empty_output(port);
        }
    }
    ~RawBackend() override {
        close();
        if (notify_fd_ >= 0) ::close(notify_fd_);
    }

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
            // A device not plugged in yet is waited for, as one that goes away.
            const bool absent = error == ENOENT || error == ENODEV || error == ENXIO;
            if (!reopen_ || !absent) return {VAPI_NO_DEVICE, false};
            in.waiting = true;
            watch_folder(in.path);
            return {VAPI_NO_DEVICE, true};
        }
        in.pipe = S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode);
        in.device = counts_drops(in.fd);
        return {0, true};
    }

    Opened txopen(int port) override {
        OutPort& out = out_[port];
        if (out.path.empty()) return {VAPI_BAD_PORT, false};
        if (out.fd >= 0 || out.awaiting_reader || out.waiting) return {0, true};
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
        return refill(port);
    }

    // The buffer is empty: read what the stream has now.
    [[gnu::noinline]] int refill(int port) {
        InPort& in = in_[port];
        ByteWindow& unread = rx_window[port];
        if (in.waiting) {
            look_for_nodes();
            if (in.waiting) return VAPI_NOTHING;
        }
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
        if (reopen_ && errno == ENODEV) {
            lose_input(port);
            return VAPI_PEER_GONE;
        }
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
        if (!in.waiting && (in.fd < 0 || in.ended || in.dropped > 0)) return;
        InputWait wait;
        if (!in.waiting) wait.fds[wait.count++] = {in.fd, POLLIN, 0};
        // Devices waited for: woken when something appears in their folders.
        const bool looking = any_waiting();
        if (looking && notify_fd_ >= 0) wait.fds[wait.count++] = {notify_fd_, POLLIN, 0};
        watch_outputs(wait);
        const platform::Woken woken = platform::breakable_wait(wait.fds, wait.count, max_us);
        for (int i = wait.first_output; i < wait.count; ++i)
            if ((wait.fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) lose_output(wait.outputs[i - wait.first_output]);
        const bool was_waiting = in.waiting;
        if (looking || any_waiting()) look_for_nodes();
        if (was_waiting) return;
        const short revents = wait.fds[0].revents;
        in.quiet = woken != platform::Woken::ready || revents == 0;
        // A pipe whose writer went says so at once and for good: it reads as ended next.
        if (in.pipe && (revents & POLLHUP) != 0 && (revents & POLLIN) == 0) in.quiet = false;
    }

    // What wait_input polls: the input, the folders of devices waited for, the outputs.
    struct InputWait {
        pollfd fds[2 + kPorts]{};
        int count = 0;
        int first_output = 0;
        int outputs[kPorts] = {};  // the port behind each output's entry
    };

    // reopen=1: an output device that goes away says so in a wait, so its file is closed
    // at once (a card cannot go while its files are open).
    void watch_outputs(InputWait& wait) const {
        wait.first_output = wait.count;
        for (int other = 0; reopen_ && other < kPorts; ++other) {
            if (out_[other].fd < 0 || !out_[other].device) continue;
            wait.outputs[wait.count - wait.first_output] = other;
            wait.fds[wait.count++] = {out_[other].fd, 0, 0};
        }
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
        if (out.waiting) look_for_nodes();
        if (out.waiting) {
            empty_output(port);  // goes nowhere until the device is back, as it went
            return 0;
        }
        const int status = out.awaiting_reader ? await_reader(out) : 0;
        if (out.fd < 0) {
            if (status == 0) out.left_at_quit += queued;
            else out.lost += queued;
            empty_output(port);
            return status;
        }
        return write_pending(port, queued);
    }

    // Writes what is queued, waiting breakably for room; empties the window after, except
    // where the device went (lose_output has seen to it).
    int write_pending(int port, std::size_t queued) {
        OutPort& out = out_[port];
        int status = 0;
        std::size_t done = 0;
        while (done < queued) {
            const ssize_t n = ::write(out.fd, out.pending.data() + done, queued - done);
            if (n > 0) {
                if (reopen_) held(out, out.pending.data() + done, static_cast<std::size_t>(n));
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                if (wait_for_room(out)) continue;
                out.left_at_quit += queued - done;
                break;
            }
            const int error = n < 0 ? errno : EIO;
            if (reopen_ && error == ENODEV) {
                lose_output(port);
                return VAPI_PEER_GONE;
            }
            status = write_failed(out, error, queued - done);
            break;
        }
        empty_output(port);
        return status;
    }

    // A device or pipe that takes no more: waits for room, unless the program is ending.
    static bool wait_for_room(const OutPort& out) {
        pollfd fd{out.fd, POLLOUT, 0};
        return !platform::wait_broken() && platform::breakable_wait(&fd, 1, -1) != platform::Woken::quit;
    }

    // The system refused the bytes left: counted, said once.
    static int write_failed(OutPort& out, int error, std::size_t left) {
        out.lost += left;
        if (!out.reported) {
            std::fprintf(stderr, "vapi: cannot write MIDI output '%s': %s\n", out.path.c_str(), std::strerror(error));
            out.reported = true;
        }
        return error == ENODEV ? VAPI_DISCONNECTED : VAPI_IO_ERROR;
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
            out.waiting = false;
            InPort& in = in_[port];
            if (in.fd >= 0) ::close(in.fd);
            in.fd = -1;
            in.waiting = false;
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
            out.device = is_device(out.fd);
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
            if (platform::wait_broken() || platform::breakable_wait(nullptr, 0, kRetryUs) == platform::Woken::quit) return 0;
        }
        return 0;
    }

    void empty_output(int port) {
        uint8_t* start = out_[port].pending.data();
        tx_window[port] = {start, start + kChunk};
    }

    static bool is_device(int fd) {
        struct stat info {};
        return ::fstat(fd, &info) == 0 && S_ISCHR(info.st_mode);
    }

    static void held(OutPort& out, const uint8_t* bytes, std::size_t size) {
        const uint32_t now = now_ms();
        for (std::size_t i = 0; i < size; ++i) out.held.sent_byte(bytes[i], now);
    }

    [[nodiscard]] bool any_waiting() const {
        for (int port = 0; port < kPorts; ++port)
            if (in_[port].waiting || out_[port].waiting) return true;
        return false;
    }

    // reopen=1: the device went away; its port waits for it to come back.
    void lose_input(int port) {
        InPort& in = in_[port];
        ::close(in.fd);
        in.fd = -1;
        in.waiting = true;
        say_lost("input", port, in.path);
        watch_folder(in.path);
    }
    void lose_output(int port) {
        OutPort& out = out_[port];
        ::close(out.fd);
        out.fd = -1;
        out.waiting = true;
        out.held.peer_gone(now_ms(), live::kHeldNotesWindowMs);
        say_lost("output", port, out.path);
        watch_folder(out.path);
        empty_output(port);
    }

    void watch_folder(const std::string& path) {
        if (notify_fd_ < 0) notify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (notify_fd_ >= 0)
            ::inotify_add_watch(notify_fd_, folder_of(path).c_str(), IN_CREATE | IN_ATTRIB | IN_MOVED_TO);
        next_look_us_ = 0;
    }

    // Opens again each device waited for whose node is there, when its folder changed
    // or a while has passed.
    void look_for_nodes() {
        alignas(inotify_event) char events[4096];
        bool changed = false;
        while (notify_fd_ >= 0 && ::read(notify_fd_, events, sizeof events) > 0) changed = true;
        const int64_t now = platform::monotonic_us();
        if (!changed && now < next_look_us_) return;
        next_look_us_ = now + kNodeRetryUs;
        for (int port = 0; port < kPorts; ++port) {
            if (in_[port].waiting) reopen_input(port);
            if (out_[port].waiting) reopen_output(port);
        }
    }

    void reopen_input(int port) {
        InPort& in = in_[port];
        const int fd = ::open(in.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return;  // not there yet, or not yet ours to open
        in.fd = fd;
        in.waiting = false;
        in.quiet = false;
        in.device = counts_drops(fd);
        in.dropped = 0;
        std::fprintf(stderr, "vapi: MIDI input %d connected to '%s'\n", port + 1, in.path.c_str());
    }

    // Never created: a file in the device's place would keep the device from coming back.
    void reopen_output(int port) {
        OutPort& out = out_[port];
        const int fd = ::open(out.path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return;
        out.fd = fd;
        out.waiting = false;
        out.device = is_device(fd);
        std::fprintf(stderr, "vapi: MIDI output %d connected to '%s'\n", port + 1, out.path.c_str());
        // What it left sounding ends first.
        uint8_t offs[3 * 64];
        std::size_t have = 0;
        for (;;) {
            const bool more = out.held.next_release(offs + have);
            if (more) have += 3;
            if ((!more || have == sizeof offs) && have > 0) {
                (void)!::write(out.fd, offs, have);
                have = 0;
            }
            if (!more) break;
        }
    }

    InPort in_[kPorts];
    OutPort out_[kPorts];
    const bool reopen_;
    int notify_fd_ = -1;        // inotify on the folders of the devices waited for
    int64_t next_look_us_ = 0;  // when to look for them again regardless
};

}  // namespace

std::unique_ptr<Backend> make_raw_backend(const Settings& settings) { return std::make_unique<RawBackend>(settings); }

}  // namespace vapi

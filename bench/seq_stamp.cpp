// The delay across an ALSA sequencer link (aseqnet, qmidinet), with or without a program
// on the far side: a sender and a receiver client in one process, each noting the time
// of every note on the monotonic clock.
//
//   seq_stamp NOTES GAP_MS TO FROM...
//
// connects its sender to TO and each FROM to a receiving port of its own (addresses as
// aconnect takes them, "128:0" or "korval:1"), sends NOTES note-ons (98 k%128 40) GAP_MS
// apart, waits up to 3 seconds for the last, and prints for each FROM, in one run (so that a
// link alone and a program behind it see the same sends):
//   FROM sent N received R delay median A max B us
#include <alsa/asoundlib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Stamps {
    std::vector<int64_t> received;  // the receiver's thread: the k-th note-on's arrival
    std::atomic<std::size_t> count{0};
};

// The receiver's thread: note-ons, in order, each port's apart, until stop is set.
void receive(snd_seq_t* seq, std::vector<Stamps>& ports, const std::atomic<bool>& stop) {
    std::vector<pollfd> fds(static_cast<std::size_t>(snd_seq_poll_descriptors_count(seq, POLLIN)));
    snd_seq_poll_descriptors(seq, fds.data(), static_cast<unsigned>(fds.size()), POLLIN);
    while (!stop.load()) {
        if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
        snd_seq_event_t* event = nullptr;
        while (snd_seq_event_input(seq, &event) >= 0 && event != nullptr) {
            if (event->type != SND_SEQ_EVENT_NOTEON || event->dest.port >= ports.size()) continue;
            Stamps& stamps = ports[event->dest.port];
            const std::size_t k = stamps.count.load();
            if (k < stamps.received.size()) {
                stamps.received[k] = now_us();
                stamps.count.store(k + 1);
            }
        }
    }
}

constexpr unsigned int kType = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;

// The sender's port 0, connected to `to`.
bool open_sender(snd_seq_t* out, const char* to) {
    snd_seq_set_client_name(out, "stamp sender");
    snd_seq_create_simple_port(out, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, kType);
    snd_seq_addr_t addr{};
    return snd_seq_parse_address(out, &addr, to) >= 0 && snd_seq_connect_to(out, 0, addr.client, addr.port) >= 0;
}

// A receiving port for each of `from`, port i connected from from[i]; false with the one that failed.
bool open_receivers(snd_seq_t* in, const std::vector<const char*>& from, std::vector<Stamps>& ports, std::size_t notes) {
    snd_seq_set_client_name(in, "stamp receiver");
    snd_seq_set_client_pool_input(in, 2000);  // what the kernel holds while we are not scheduled
    for (std::size_t i = 0; i < from.size(); ++i) {
        const int port = snd_seq_create_simple_port(in, from[i], SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE, kType);
        snd_seq_addr_t addr{};
        if (port != static_cast<int>(i) || snd_seq_parse_address(in, &addr, from[i]) < 0 ||
            snd_seq_connect_from(in, port, addr.client, addr.port) < 0) {
            std::fprintf(stderr, "seq_stamp: cannot connect from %s\n", from[i]);
            return false;
        }
        ports[i].received.assign(notes, 0);
    }
    return true;
}

// The notes, gap_ms apart; when each left.
std::vector<int64_t> send_notes(snd_seq_t* out, std::size_t notes, int gap_ms) {
    std::vector<int64_t> sent(notes, 0);
    for (std::size_t k = 0; k < notes; ++k) {
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        snd_seq_ev_set_noteon(&event, 8, static_cast<unsigned char>(k % 128), 0x40);
        snd_seq_ev_set_source(&event, 0);
        snd_seq_ev_set_subs(&event);
        snd_seq_ev_set_direct(&event);
        sent[k] = now_us();
        snd_seq_event_output_direct(out, &event);
        std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
    }
    return sent;
}

void report(const char* from, const std::vector<int64_t>& sent, const Stamps& port) {
    const std::size_t received = port.count.load();
    std::vector<int64_t> delays;
    for (std::size_t k = 0; k < received; ++k) delays.push_back(port.received[k] - sent[k]);
    std::sort(delays.begin(), delays.end());
    const int64_t median = delays.empty() ? -1 : delays[delays.size() / 2];
    const int64_t most = delays.empty() ? -1 : delays.back();
    std::printf("%s sent %zu received %zu delay median %lld max %lld us\n", from, sent.size(), received,
                static_cast<long long>(median), static_cast<long long>(most));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: seq_stamp NOTES GAP_MS TO FROM...\n");
        return 2;
    }
    const auto notes = static_cast<std::size_t>(std::strtoul(argv[1], nullptr, 10));
    const std::vector<const char*> from(argv + 4, argv + argc);
    snd_seq_t* out = nullptr;
    snd_seq_t* in = nullptr;
    if (snd_seq_open(&out, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0 ||
        snd_seq_open(&in, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) {
        std::fprintf(stderr, "seq_stamp: no ALSA sequencer\n");
        return 1;
    }
    std::vector<Stamps> ports(from.size());
    if (!open_sender(out, argv[3])) {
        std::fprintf(stderr, "seq_stamp: cannot connect to %s\n", argv[3]);
        return 1;
    }
    if (!open_receivers(in, from, ports, notes)) return 1;
    std::atomic<bool> stop{false};
    std::thread receiver([&] { receive(in, ports, stop); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::vector<int64_t> sent = send_notes(out, notes, std::atoi(argv[2]));
    const auto all_in = [&] {
        return std::all_of(ports.begin(), ports.end(), [&](const Stamps& port) { return port.count.load() >= notes; });
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!all_in() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop.store(true);
    receiver.join();
    for (std::size_t i = 0; i < ports.size(); ++i) report(from[i], sent, ports[i]);
    snd_seq_close(out);
    snd_seq_close(in);
    return 0;
}

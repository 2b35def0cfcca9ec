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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: seq_stamp NOTES GAP_MS TO FROM...\n");
        return 2;
    }
    const auto notes = static_cast<std::size_t>(std::strtoul(argv[1], nullptr, 10));
    const int gap_ms = std::atoi(argv[2]);
    snd_seq_t* out = nullptr;
    snd_seq_t* in = nullptr;
    if (snd_seq_open(&out, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0 ||
        snd_seq_open(&in, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) {
        std::fprintf(stderr, "seq_stamp: no ALSA sequencer\n");
        return 1;
    }
    snd_seq_set_client_name(out, "stamp sender");
    snd_seq_set_client_name(in, "stamp receiver");
    snd_seq_set_client_pool_input(in, 2000);  // what the kernel holds while we are not scheduled
    snd_seq_create_simple_port(out, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                               SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    snd_seq_addr_t to{};
    if (snd_seq_parse_address(out, &to, argv[3]) < 0 || snd_seq_connect_to(out, 0, to.client, to.port) < 0) {
        std::fprintf(stderr, "seq_stamp: cannot connect to %s\n", argv[3]);
        return 1;
    }
    std::vector<Stamps> ports(static_cast<std::size_t>(argc - 4));
    for (int i = 4; i < argc; ++i) {
        const int port = snd_seq_create_simple_port(in, argv[i], SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                                    SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        snd_seq_addr_t from{};
        if (port != i - 4 || snd_seq_parse_address(in, &from, argv[i]) < 0 ||
            snd_seq_connect_from(in, port, from.client, from.port) < 0) {
            std::fprintf(stderr, "seq_stamp: cannot connect from %s\n", argv[i]);
            return 1;
        }
        ports[static_cast<std::size_t>(port)].received.assign(notes, 0);
    }
    std::vector<int64_t> sent(notes, 0);
    std::atomic<bool> stop{false};
    std::thread receiver([&] { receive(in, ports, stop); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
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
    const auto all_in = [&] {
        for (const Stamps& port : ports)
            if (port.count.load() < notes) return false;
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!all_in() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop.store(true);
    receiver.join();
    for (std::size_t p = 0; p < ports.size(); ++p) {
        const std::size_t received = ports[p].count.load();
        std::vector<int64_t> delays;
        for (std::size_t k = 0; k < received; ++k) delays.push_back(ports[p].received[k] - sent[k]);
        std::sort(delays.begin(), delays.end());
        const int64_t median = delays.empty() ? -1 : delays[delays.size() / 2];
        const int64_t most = delays.empty() ? -1 : delays.back();
        std::printf("%s sent %zu received %zu delay median %lld max %lld us\n", argv[4 + p], notes, received,
                    static_cast<long long>(median), static_cast<long long>(most));
    }
    snd_seq_close(out);
    snd_seq_close(in);
    return 0;
}

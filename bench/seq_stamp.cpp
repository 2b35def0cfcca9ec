// The delay across an ALSA sequencer link (aseqnet, qmidinet) or through a processor: a
// sender and a receiver client in one process, each noting the time of every note on the
// monotonic clock, from the sender's snd_seq_event_output_direct to the receiver's
// snd_seq_event_input.
//
//   seq_stamp [-p SILENCE_MS] NOTES GAP_MS TO FROM...
//
// connects its sender to TO and each FROM to a receiving port of its own (addresses as
// aconnect takes them, "128:0" or "korval:1"; TO "direct" wires the sender straight to
// the one receiving port, FROM then "direct" too), sends NOTES note-ons on channel 9 GAP_MS
// apart, waits up to 3 seconds for the last, and prints for each FROM, in one run (so
// that a link alone and a program behind it see the same sends):
//   FROM sent N received R delay median A max B p99 C us
// With -p (a processor's run) the steady notes are framed: a first note on its own as
// soon as the wiring stands (the processor's first event), and a last one after
// SILENCE_MS of silence; each note-on is followed halfway to the next by its note-off (a
// processor that tidies the stream, as midish does, drops a note-on of a key already
// down). The line then ends "... us first F after_silence S us shift T" (-1: lost; T the
// transposition the notes came with), and N, R and the figures count the steady notes
// alone.
//
// Notes are matched by key (16 + k % 96 for the k-th, so that a transposition by up to
// +12 stays in range; the receiver learns a port's shift from its first note), so a lost
// note costs only itself.
#include <alsa/asoundlib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int key_of(std::size_t k) { return 16 + static_cast<int>(k % 96); }

struct Stamps {
    std::vector<int64_t> received;  // the receiver's thread: the k-th note-on's arrival, 0 before it
    std::size_t expect = 0;         // the receiver's thread: the next k looked for
    int shift = 0;                  // the receiver's thread: the port's transposition
    bool shifted = false;
    std::atomic<std::size_t> count{0};
};

// The receiver's thread: the note-on with `key` on `stamps`' port, at `at`.
void arrived(Stamps& stamps, int key, int64_t at) {
    if (!stamps.shifted) {
        stamps.shift = key - key_of(stamps.expect);
        stamps.shifted = true;
    }
    std::size_t k = stamps.expect;
    while (k < stamps.received.size() && key_of(k) + stamps.shift != key) ++k;
    if (k >= stamps.received.size()) return;  // none of ours
    stamps.received[k] = at;
    stamps.expect = k + 1;
    stamps.count.fetch_add(1);
}

// The receiver's thread: note-ons, each port's apart, until stop is set.
void receive(snd_seq_t* seq, std::vector<Stamps>& ports, const std::atomic<bool>& stop) {
    std::vector<pollfd> fds(static_cast<std::size_t>(snd_seq_poll_descriptors_count(seq, POLLIN)));
    snd_seq_poll_descriptors(seq, fds.data(), static_cast<unsigned>(fds.size()), POLLIN);
    while (!stop.load()) {
        if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
        snd_seq_event_t* event = nullptr;
        while (snd_seq_event_input(seq, &event) >= 0 && event != nullptr) {
            const int64_t at = now_us();
            if (event->type != SND_SEQ_EVENT_NOTEON || event->data.note.velocity == 0 || event->dest.port >= ports.size())
                continue;
            arrived(ports[event->dest.port], event->data.note.note, at);
        }
    }
}

constexpr unsigned int kType = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;

// The sender's port 0, connected to `to` (not yet for "direct").
bool open_sender(snd_seq_t* out, const char* to) {
    snd_seq_set_client_name(out, "stamp sender");
    snd_seq_create_simple_port(out, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, kType);
    if (std::strcmp(to, "direct") == 0) return true;
    snd_seq_addr_t addr{};
    return snd_seq_parse_address(out, &addr, to) >= 0 && snd_seq_connect_to(out, 0, addr.client, addr.port) >= 0;
}

// A receiving port for each of `from`, port i connected from from[i] ("direct": from the
// sender's port); false with the one that failed.
bool open_receivers(snd_seq_t* in, snd_seq_t* out, const std::vector<const char*>& from, std::vector<Stamps>& ports,
                    std::size_t notes) {
    snd_seq_set_client_name(in, "stamp receiver");
    snd_seq_set_client_pool_input(in, 2000);  // what the kernel holds while we are not scheduled
    for (std::size_t i = 0; i < from.size(); ++i) {
        const int port = snd_seq_create_simple_port(in, from[i], SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE, kType);
        snd_seq_addr_t addr{static_cast<unsigned char>(snd_seq_client_id(out)), 0};
        if (port != static_cast<int>(i) ||
            (std::strcmp(from[i], "direct") != 0 && snd_seq_parse_address(in, &addr, from[i]) < 0) ||
            snd_seq_connect_from(in, port, addr.client, addr.port) < 0) {
            std::fprintf(stderr, "seq_stamp: cannot connect from %s\n", from[i]);
            return false;
        }
        ports[i].received.assign(notes, 0);
    }
    return true;
}

void send_note(snd_seq_t* out, std::size_t k, bool on) {
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    const auto key = static_cast<unsigned char>(key_of(k));
    if (on) snd_seq_ev_set_noteon(&event, 8, key, 0x40);
    else snd_seq_ev_set_noteoff(&event, 8, key, 0x40);
    snd_seq_ev_set_source(&event, 0);
    snd_seq_ev_set_subs(&event);
    snd_seq_ev_set_direct(&event);
    snd_seq_event_output_direct(out, &event);
}

struct Plan {
    std::size_t notes = 0;  // all the note-ons sent, framing ones included
    int gap_ms = 0;
    int silence_ms = -1;    // -1: no framing, no note-offs
};

// The notes of the plan, each note-on's time of sending kept.
std::vector<int64_t> send_notes(snd_seq_t* out, const Plan& plan) {
    std::vector<int64_t> sent(plan.notes, 0);
    const bool framed = plan.silence_ms >= 0;
    const auto half = std::chrono::microseconds(plan.gap_ms * 500);
    for (std::size_t k = 0; k < plan.notes; ++k) {
        if (framed && k + 1 == plan.notes) std::this_thread::sleep_for(std::chrono::milliseconds(plan.silence_ms));
        sent[k] = now_us();
        send_note(out, k, true);
        std::this_thread::sleep_for(half);
        if (framed) send_note(out, k, false);
        std::this_thread::sleep_for(framed && k == 0 ? std::chrono::milliseconds(100) : half);
    }
    return sent;
}

long long delay_of(const std::vector<int64_t>& sent, const Stamps& port, std::size_t k) {
    return port.received[k] == 0 ? -1 : static_cast<long long>(port.received[k] - sent[k]);
}

// The figures of the notes first..last-1.
void report(const char* from, const std::vector<int64_t>& sent, const Stamps& port, std::size_t first, std::size_t last) {
    std::vector<int64_t> delays;
    for (std::size_t k = first; k < last; ++k)
        if (port.received[k] != 0) delays.push_back(port.received[k] - sent[k]);
    std::sort(delays.begin(), delays.end());
    const auto at = [&](double share) {
        return delays.empty() ? -1LL : static_cast<long long>(delays[std::min(delays.size() - 1, static_cast<std::size_t>(share * delays.size()))]);
    };
    std::printf("%s sent %zu received %zu delay median %lld max %lld p99 %lld us", from, last - first, delays.size(),
                at(0.5), delays.empty() ? -1LL : static_cast<long long>(delays.back()), at(0.99));
}

}  // namespace

int main(int argc, char** argv) {
    Plan plan;
    int arg = 1;
    if (argc > 2 && std::strcmp(argv[1], "-p") == 0) {
        plan.silence_ms = std::atoi(argv[2]);
        arg = 3;
    }
    if (argc - arg < 4) {
        std::fprintf(stderr, "usage: seq_stamp [-p SILENCE_MS] NOTES GAP_MS TO FROM...\n");
        return 2;
    }
    const bool framed = plan.silence_ms >= 0;
    const auto steady = static_cast<std::size_t>(std::strtoul(argv[arg], nullptr, 10));
    plan.notes = steady + (framed ? 2 : 0);
    plan.gap_ms = std::atoi(argv[arg + 1]);
    const std::vector<const char*> from(argv + arg + 3, argv + argc);
    snd_seq_t* out = nullptr;
    snd_seq_t* in = nullptr;
    if (snd_seq_open(&out, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0 ||
        snd_seq_open(&in, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) {
        std::fprintf(stderr, "seq_stamp: no ALSA sequencer\n");
        return 1;
    }
    std::vector<Stamps> ports(from.size());
    if (!open_sender(out, argv[arg + 2])) {
        std::fprintf(stderr, "seq_stamp: cannot connect to %s\n", argv[arg + 2]);
        return 1;
    }
    if (!open_receivers(in, out, from, ports, plan.notes)) return 1;
    std::atomic<bool> stop{false};
    std::thread receiver([&] { receive(in, ports, stop); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::vector<int64_t> sent = send_notes(out, plan);
    const auto all_in = [&] {
        return std::all_of(ports.begin(), ports.end(), [&](const Stamps& port) { return port.count.load() >= plan.notes; });
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!all_in() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop.store(true);
    receiver.join();
    for (std::size_t i = 0; i < ports.size(); ++i) {
        report(from[i], sent, ports[i], framed ? 1 : 0, framed ? plan.notes - 1 : plan.notes);
        if (framed)
            std::printf(" first %lld after_silence %lld us shift %d", delay_of(sent, ports[i], 0),
                        delay_of(sent, ports[i], plan.notes - 1), ports[i].shift);
        std::printf("\n");
    }
    snd_seq_close(out);
    snd_seq_close(in);
    return 0;
}

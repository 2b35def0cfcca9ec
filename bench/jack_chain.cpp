// The delay through a program in a chain: a sender client and a receiver client in one
// process, the program under test wired between them, so that the graph has no loop
// (a loop costs a period that a chain does not; jack_midi_latency_test measures a loop).
//
//   jack_chain NOTES PER_CYCLE [--beside] direct          sender -> receiver
//   jack_chain NOTES PER_CYCLE [--beside] echo            sender -> an in-callback echo -> receiver
//   jack_chain NOTES PER_CYCLE [--beside] IN_PORT OUT_PORT sender -> IN_PORT ... OUT_PORT -> receiver
//
// The sender writes note-ons on channel 9 (0x98, which every_transform.KVF changes only
// in velocity) at random offsets, PER_CYCLE in each cycle, note number k % 128 for the
// k-th, and keeps the frame time of each. The receiver notes the frame time each one
// arrives at. With --beside, through echo or a program, the receiver also has a port
// "beside" wired straight from the sender: what it misses there JACK lost outside the
// program (a cycle the server skipped hits every client). (The thread sanitizer, which
// does not see how jackd orders two clients of one process, reports the sender's writes
// and the receiver's reads of that one buffer as a race: the tests leave it out.) At the end (NOTES sent, then a second for the
// last to arrive) it prints
//   sent N received R lost L delay min A median B p99 C max D frames late E xruns X
//   beside S only_beside O
// (one line) where the delay is the arrival's frame time less the sending's, late counts
// notes that took a frame or more, S counts the notes the beside port had (-1 without
// it) and O those of them that did not come through: lost on the way through alone.
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Chain {
    jack_client_t* sender = nullptr;
    jack_client_t* receiver = nullptr;
    jack_client_t* echo = nullptr;
    jack_port_t* out = nullptr;
    jack_port_t* in = nullptr;
    jack_port_t* beside = nullptr;  // straight from the sender, when a program is between
    jack_port_t* echo_in = nullptr;
    jack_port_t* echo_out = nullptr;
    std::size_t notes = 0;
    std::atomic<std::size_t> limit{0};  // the sender sends while sent < limit: 0 until wired
    int per_cycle = 1;
    std::vector<uint32_t> sent_at;     // sender's thread writes, then publishes sent
    std::vector<int64_t> delay;        // receiver's thread only
    std::atomic<std::size_t> sent{0};
    std::atomic<std::size_t> received{0};
    std::atomic<std::size_t> lost{0};
    std::atomic<int> xruns{0};
    std::size_t expect = 0;         // receiver's thread: the next k it looks for
    std::size_t expect_beside = 0;  // the same for the beside port
    std::vector<uint8_t> came_through, came_beside;  // receiver's thread; read once it stopped
    std::mt19937 random{12345};  // sender's thread only
};
Chain chain;

// JACK process thread of the sender: PER_CYCLE notes at distinct random offsets.
int on_send(jack_nframes_t frames, void* /*arg*/) {
    void* buffer = jack_port_get_buffer(chain.out, frames);
    jack_midi_clear_buffer(buffer);
    std::size_t k = chain.sent.load(std::memory_order_relaxed);
    const std::size_t limit = chain.limit.load(std::memory_order_relaxed);
    if (k >= limit) return 0;
    const uint32_t start = jack_last_frame_time(chain.sender);
    uint32_t offsets[16];
    const int count = std::min<int>(chain.per_cycle, std::min<int>(16, static_cast<int>(frames)));
    for (int i = 0; i < count; ++i) offsets[i] = static_cast<uint32_t>(chain.random() % frames);
    std::sort(offsets, offsets + count);
    const int distinct = static_cast<int>(std::unique(offsets, offsets + count) - offsets);
    for (int i = 0; i < distinct && k < limit; ++i, ++k) {
        const jack_midi_data_t note[3] = {0x98, static_cast<jack_midi_data_t>(k % 128), 64};
        if (jack_midi_event_write(buffer, offsets[i], note, 3) != 0) break;
        chain.sent_at[k] = start + offsets[i];
    }
    chain.sent.store(k, std::memory_order_release);
    return 0;
}

// Receiver's thread: each of our notes in a port's buffer, with the index of the sent
// note it stands for (the next expected or one a little later when some were lost on
// the way); `expect` moves past it.
template <typename Seen>
void each_note(void* buffer, std::size_t& expect, std::size_t sent, Seen seen) {
    const uint32_t count = jack_midi_get_event_count(buffer);
    for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0 || event.size != 3 || (event.buffer[0] & 0xF0) != 0x90) continue;
        std::size_t k = expect;
        while (k < sent && k % 128 != event.buffer[1]) ++k;
        if (k >= sent) continue;  // not one of ours
        seen(k, event);
        expect = k + 1;
    }
}

// JACK process thread of the receiver.
int on_receive(jack_nframes_t frames, void* /*arg*/) {
    const uint32_t start = jack_last_frame_time(chain.receiver);
    const std::size_t sent = chain.sent.load(std::memory_order_acquire);
    each_note(jack_port_get_buffer(chain.in, frames), chain.expect, sent, [&](std::size_t k, const jack_midi_event_t& event) {
        chain.lost.fetch_add(k - chain.expect, std::memory_order_relaxed);
        chain.delay.push_back(static_cast<int32_t>(start + event.time - chain.sent_at[k]));
        chain.came_through[k] = 1;
        chain.received.fetch_add(1, std::memory_order_relaxed);
    });
    if (chain.beside != nullptr)
        each_note(jack_port_get_buffer(chain.beside, frames), chain.expect_beside, sent,
                  [](std::size_t k, const jack_midi_event_t& /*event*/) { chain.came_beside[k] = 1; });
    return 0;
}

// JACK process thread of the echo: every event to its output at its own offset.
int on_echo(jack_nframes_t frames, void* /*arg*/) {
    void* in = jack_port_get_buffer(chain.echo_in, frames);
    void* out = jack_port_get_buffer(chain.echo_out, frames);
    jack_midi_clear_buffer(out);
    const uint32_t count = jack_midi_get_event_count(in);
    for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, in, i) == 0) jack_midi_event_write(out, event.time, event.buffer, event.size);
    }
    return 0;
}

// A client of exactly that name: the chain wires its ports by their names, and a renamed
// client (another chain on the same server) would wire someone else's.
jack_client_t* open_client(const char* name) {
    jack_status_t status{};
    jack_client_t* client =
        jack_client_open(name, static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
    if (client == nullptr) {
        if ((status & JackNameNotUnique) != 0)
            std::fprintf(stderr, "jack_chain: the server has a client named %s already (another chain?)\n", name);
        else
            std::fprintf(stderr, "jack_chain: no JACK server\n");
        std::exit(1);
    }
    jack_set_xrun_callback(
        client,
        [](void*) {
            chain.xruns.fetch_add(1, std::memory_order_relaxed);
            return 0;
        },
        nullptr);
    return client;
}

bool wire(const std::string& from, const std::string& to) {
    for (int i = 0; i < 100; ++i) {
        const int rc = jack_connect(chain.sender, from.c_str(), to.c_str());
        if (rc == 0 || rc == EEXIST) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "jack_chain: cannot connect '%s' to '%s'\n", from.c_str(), to.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const bool with_beside = argc > 3 && std::strcmp(argv[3], "--beside") == 0;
    const int first = with_beside ? 4 : 3;  // the mode, or the program's ports
    if (argc <= first) {
        std::fprintf(stderr, "usage: jack_chain NOTES PER_CYCLE [--beside] direct|echo|IN_PORT OUT_PORT\n");
        return 2;
    }
    chain.notes = std::strtoul(argv[1], nullptr, 10);
    chain.per_cycle = std::max(1, std::atoi(argv[2]));
    chain.sent_at.resize(chain.notes);
    chain.came_through.assign(chain.notes, 0);
    chain.came_beside.assign(chain.notes, 0);
    chain.delay.reserve(chain.notes);
    const std::string mode = argv[first];

    chain.receiver = open_client("chain_recv");
    chain.in = jack_port_register(chain.receiver, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (with_beside && mode != "direct")
        chain.beside = jack_port_register(chain.receiver, "beside", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(chain.receiver, on_receive, nullptr);
    chain.sender = open_client("chain_send");
    chain.out = jack_port_register(chain.sender, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(chain.sender, on_send, nullptr);
    if (mode == "echo") {
        chain.echo = open_client("chain_echo");
        chain.echo_in = jack_port_register(chain.echo, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        chain.echo_out = jack_port_register(chain.echo, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(chain.echo, on_echo, nullptr);
    }
    const std::size_t notes = chain.notes;
    for (jack_client_t* client : {chain.receiver, chain.sender, chain.echo})
        if (client != nullptr && jack_activate(client) != 0) return 1;
    bool wired = false;
    if (mode == "direct") wired = wire("chain_send:out", "chain_recv:in");
    else if (mode == "echo") wired = wire("chain_send:out", "chain_echo:in") && wire("chain_echo:out", "chain_recv:in");
    else if (argc > first + 1) wired = wire("chain_send:out", argv[first]) && wire(argv[first + 1], "chain_recv:in");
    if (wired && chain.beside != nullptr) wired = wire("chain_send:out", "chain_recv:beside");
    if (!wired) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the graph settles
    chain.limit.store(notes);  // the sender begins in its next cycle
    // A client that JACK stopped calling (it may throw out one that overran) sends no more:
    // after a while without progress the figures are what they are.
    std::size_t last = 0;
    auto progressed = std::chrono::steady_clock::now();
    while (chain.sent.load() < notes && std::chrono::steady_clock::now() - progressed < std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (const std::size_t now = chain.sent.load(); now != last) {
            last = now;
            progressed = std::chrono::steady_clock::now();
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    jack_deactivate(chain.sender);
    jack_deactivate(chain.receiver);
    if (chain.echo != nullptr) jack_deactivate(chain.echo);

    std::vector<int64_t> delay = chain.delay;
    std::sort(delay.begin(), delay.end());
    const std::size_t received = delay.size();
    auto at = [&](double share) { return delay.empty() ? -1 : delay[std::min(received - 1, static_cast<std::size_t>(share * received))]; };
    const auto late = static_cast<std::size_t>(std::count_if(delay.begin(), delay.end(), [](int64_t d) { return d > 0; }));
    long long beside = -1;
    std::size_t only_beside = 0;
    if (chain.beside != nullptr) {
        beside = std::count(chain.came_beside.begin(), chain.came_beside.end(), 1);
        for (std::size_t k = 0; k < chain.notes; ++k) only_beside += chain.came_beside[k] != 0 && chain.came_through[k] == 0;
    }
    std::printf("sent %zu received %zu lost %zu delay min %lld median %lld p99 %lld max %lld frames late %zu xruns %d "
                "beside %lld only_beside %zu\n",
                chain.sent.load(), received, chain.sent.load() - received, static_cast<long long>(at(0)), static_cast<long long>(at(0.5)),
                static_cast<long long>(at(0.99)), static_cast<long long>(delay.empty() ? -1 : delay.back()), late,
                chain.xruns.load(), beside, only_beside);
    jack_client_close(chain.sender);
    jack_client_close(chain.receiver);
    if (chain.echo != nullptr) jack_client_close(chain.echo);
    return 0;
}

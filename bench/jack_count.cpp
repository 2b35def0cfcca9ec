// A JACK MIDI sink that only counts, for the flood benchmark (jack_midi_dump prints every
// event and drops what its printing thread cannot take). jack_count NAME: port NAME:input;
// at the end of standard input it prints "events N bytes M xruns X". jack_count NAME echo also
// copies every event to NAME:output at its own offset, in the same process callback: the
// least delay any client can have in a loop with jack_midi_latency_test.
#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>

namespace {
jack_port_t* port = nullptr;
jack_port_t* echo = nullptr;
std::atomic<unsigned long long> events{0};
std::atomic<unsigned long long> bytes{0};
std::atomic<unsigned long long> xruns{0};

// JACK's process thread: counts and nothing else.
int on_process(jack_nframes_t frames, void* /*arg*/) {
    void* buffer = jack_port_get_buffer(port, frames);
    void* out = echo != nullptr ? jack_port_get_buffer(echo, frames) : nullptr;
    if (out != nullptr) jack_midi_clear_buffer(out);
    const uint32_t count = jack_midi_get_event_count(buffer);
    unsigned long long size = 0;
    for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0) continue;
        size += event.size;
        if (out != nullptr) jack_midi_event_write(out, event.time, event.buffer, event.size);
    }
    events.fetch_add(count, std::memory_order_relaxed);
    bytes.fetch_add(size, std::memory_order_relaxed);
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    const char* name = argc > 1 ? argv[1] : "jack_count";
    jack_client_t* client = jack_client_open(name, JackNoStartServer, nullptr);
    if (client == nullptr) {
        std::fprintf(stderr, "jack_count: no JACK server\n");
        return 1;
    }
    port = jack_port_register(client, "input", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (argc > 2 && std::string(argv[2]) == "echo")
        echo = jack_port_register(client, "output", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client, on_process, nullptr);
    // JACK's notification thread: cycles the server missed, in which JACK itself may drop MIDI.
    jack_set_xrun_callback(
        client,
        [](void*) {
            xruns.fetch_add(1, std::memory_order_relaxed);
            return 0;
        },
        nullptr);
    if (port == nullptr || jack_activate(client) != 0) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    jack_deactivate(client);
    std::printf("events %llu bytes %llu xruns %llu\n", events.load(), bytes.load(), xruns.load());
    jack_client_close(client);
    return 0;
}

// The delay across a link between two JACK servers (netjack2), whose clients must live in
// processes of their own (libjack serves one server per process): a sender on one side
// and a receiver on the other each note the time of every event on the machine's clock.
//
//   jack_stamp send NAME NOTES EVERY     port NAME:out; after a line on standard input,
//                                        a note-on (98 k%128 40) every EVERY cycles
//   jack_stamp receive NAME NOTES        port NAME:in
//
// Each prints "k MICROSECONDS" for every note it sent or received (the receiver's k that
// of the note sent, by its key), once it is done (the receiver: NOTES received, or its
// standard input closed): the time its process callback
// ran on the monotonic clock both servers share (jack_get_time). The two servers' frame
// times cannot be compared: the far one's are its own estimate, whose phase against the
// near one's changes from run to run.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

jack_client_t* client = nullptr;
jack_port_t* port = nullptr;
std::size_t notes = 0;
int every = 1;
std::atomic<bool> going{false};
std::vector<jack_time_t> stamps;  // the process thread writes, then publishes done
std::atomic<std::size_t> done{0};
int cycle = 0;           // process thread only
std::size_t expect = 0;  // the receiver's process thread: the next k it looks for

// JACK process thread of the sender: one note at offset 0 every `every` cycles.
int on_send(jack_nframes_t frames, void* /*arg*/) {
    void* buffer = jack_port_get_buffer(port, frames);
    jack_midi_clear_buffer(buffer);
    const std::size_t k = done.load(std::memory_order_relaxed);
    if (!going.load(std::memory_order_relaxed) || k >= notes || cycle++ % every != 0) return 0;
    const jack_midi_data_t note[3] = {0x98, static_cast<jack_midi_data_t>(k % 128), 0x40};
    if (jack_midi_event_write(buffer, 0, note, 3) != 0) return 0;
    stamps[k] = jack_get_time();
    done.store(k + 1, std::memory_order_release);
    return 0;
}

// JACK process thread of the receiver: the time of every note-on's frame, kept as the
// k-th sent's, k found from its key (k % 128), so that one lost on the way costs only itself.
int on_receive(jack_nframes_t frames, void* /*arg*/) {
    void* buffer = jack_port_get_buffer(port, frames);
    const uint32_t count = jack_midi_get_event_count(buffer);
    for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0 || event.size != 3 || (event.buffer[0] & 0xF0) != 0x90) continue;
        std::size_t k = expect;
        while (k < notes && k % 128 != event.buffer[1]) ++k;
        if (k >= notes) continue;
        stamps[k] = jack_get_time();
        expect = k + 1;
        done.store(done.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: jack_stamp send NAME NOTES EVERY | receive NAME NOTES\n");
        return 2;
    }
    const bool sender = std::strcmp(argv[1], "send") == 0;
    notes = std::strtoul(argv[3], nullptr, 10);
    every = sender && argc > 4 ? std::max(1, std::atoi(argv[4])) : 1;
    stamps.assign(notes, 0);
    client = jack_client_open(argv[2], JackNoStartServer, nullptr);
    if (client == nullptr) {
        std::fprintf(stderr, "jack_stamp: no JACK server\n");
        return 1;
    }
    port = jack_port_register(client, sender ? "out" : "in", JACK_DEFAULT_MIDI_TYPE,
                              sender ? JackPortIsOutput : JackPortIsInput, 0);
    jack_set_process_callback(client, sender ? on_send : on_receive, nullptr);
    if (port == nullptr || jack_activate(client) != 0) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    if (sender) {
        std::getline(std::cin, line);
        going.store(true);
        while (done.load(std::memory_order_acquire) < notes) ::usleep(10000);
    } else {
        while (done.load(std::memory_order_acquire) < notes && std::getline(std::cin, line)) {
        }
    }
    jack_deactivate(client);
    for (std::size_t k = 0; k < notes; ++k)
        if (stamps[k] != 0) std::printf("%zu %llu\n", k, static_cast<unsigned long long>(stamps[k]));
    std::printf("end\n");
    jack_client_close(client);
    return 0;
}

// SysEx and notes through a program faster than it can take them: what arrives must be
// whole messages or none. A sender and a receiver client in one process, the program
// under test wired between them (or the direct wire).
//
//   jack_overload SECONDS EVERY NOTES direct
//   jack_overload SECONDS EVERY NOTES IN_PORT OUT_PORT
//
// The sender sends one SysEx of 32,000 bytes (F0, data i % 128, F7) as one event at the
// start of every EVERY-th cycle, and NOTES note-ons (channel 1, velocity 100) with their
// note-offs in every cycle, for SECONDS seconds. The receiver follows the SysEx pieces
// as they come and counts, at the end:
//   sysex S whole W cut C false F (L in late cycles) notes N received R invented I
//   late K xruns X
// whole: F0 to F7 with every byte in place; cut: ended without its F7 by another status
// byte (MIDI's way to end an unfinished SysEx); false: ended with an F7 but not the SysEx
// that was sent (bytes after a hole joined to those before it), L of them while the
// receiver itself was late (a gap in its frame times, or the server moved on during its
// callback: it may then read a buffer that the program is rewriting, which is JACK's
// loss, not the program's); invented: note-ons that were not sent (SysEx data read as
// notes); late: the receiver's late cycles.
#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kSysex = 32000;
constexpr uint8_t kVelocity = 100;

struct Overload {
    jack_client_t* sender = nullptr;
    jack_client_t* receiver = nullptr;
    jack_port_t* out = nullptr;
    jack_port_t* in = nullptr;
    int every = 3;
    int notes = 2;
    std::vector<uint8_t> sysex;
    std::atomic<bool> sending{false};
    std::atomic<long> cycles{0};
    std::atomic<long> sysex_sent{0};
    std::atomic<long> notes_sent{0};
    std::atomic<int> xruns{0};
    // Receiver's thread only.
    bool open = false;  // a SysEx in progress
    std::size_t have = 0;
    bool intact = true;  // every byte so far where it belongs
    bool in_late = false;  // the receiver was late while it came
    bool have_cycle = false;
    uint32_t next_frame = 0;
    long late_cycles = 0, false_in_late = 0;
    long whole = 0, cut = 0, false_whole = 0, received = 0, invented = 0;
};
Overload run;

// JACK process thread of the sender.
int on_send(jack_nframes_t frames, void* /*arg*/) {
    void* buffer = jack_port_get_buffer(run.out, frames);
    jack_midi_clear_buffer(buffer);
    if (!run.sending.load(std::memory_order_relaxed)) return 0;
    const long cycle = run.cycles.fetch_add(1, std::memory_order_relaxed);
    if (cycle % run.every == 0 && jack_midi_event_write(buffer, 0, run.sysex.data(), run.sysex.size()) == 0)
        run.sysex_sent.fetch_add(1, std::memory_order_relaxed);
    for (int i = 0; i < run.notes; ++i) {
        const auto at = static_cast<jack_nframes_t>((i + 1) * frames / static_cast<jack_nframes_t>(run.notes + 1));
        const auto note = static_cast<uint8_t>(36 + (cycle + i) % 48);
        const uint8_t on[3] = {0x90, note, kVelocity};
        const uint8_t off[3] = {0x80, note, 0x40};
        if (jack_midi_event_write(buffer, at, on, 3) != 0) break;
        run.notes_sent.fetch_add(1, std::memory_order_relaxed);
        jack_midi_event_write(buffer, at, off, 3);
    }
    return 0;
}

void end_sysex(bool by_f7) {
    if (!run.open) return;
    if (!by_f7) ++run.cut;
    else if (run.intact && run.have == kSysex) ++run.whole;
    else {
        ++run.false_whole;
        if (run.in_late) ++run.false_in_late;
    }
    run.open = false;
}

// One SysEx byte received at position have of the SysEx in progress.
void sysex_byte(uint8_t byte) {
    if (run.have >= kSysex || byte != run.sysex[run.have]) run.intact = false;
    ++run.have;
}

void short_message(const uint8_t* data, std::size_t size) {
    if (data[0] >= 0xF8) return;  // real-time: SysEx goes on around it
    end_sysex(false);
    if (size == 3 && (data[0] & 0xF0) == 0x90 && data[2] != 0) {
        ++run.received;
        if (data[0] != 0x90 || data[2] != kVelocity || data[1] < 36 || data[1] >= 84) ++run.invented;
    }
}

// JACK process thread of the receiver.
int on_receive(jack_nframes_t frames, void* /*arg*/) {
    const uint32_t frame = jack_last_frame_time(run.receiver);
    const bool gap = run.have_cycle && frame != run.next_frame;
    run.have_cycle = true;
    run.next_frame = frame + frames;
    if (gap) {
        ++run.late_cycles;
        run.in_late = true;
    }
    void* buffer = jack_port_get_buffer(run.in, frames);
    const uint32_t count = jack_midi_get_event_count(buffer);
    for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0) continue;
        const uint8_t first = event.buffer[0];
        if (first == 0xF0) {
            end_sysex(false);
            run.open = true;
            run.have = 0;
            run.intact = true;
            run.in_late = false;
        } else if (first >= 0x80 && first != 0xF7) {
            short_message(event.buffer, event.size);
            continue;
        } else if (!run.open) {
            continue;  // data with no SysEx: a receiver drops it
        }
        for (std::size_t k = 0; k < event.size; ++k) sysex_byte(event.buffer[k]);
        if (event.buffer[event.size - 1] == 0xF7) end_sysex(true);
    }
    if (jack_last_frame_time(run.receiver) != frame) {
        ++run.late_cycles;
        run.in_late = true;
    }
    return 0;
}

jack_client_t* open_client(const char* name) {
    jack_client_t* client = jack_client_open(name, JackNoStartServer, nullptr);
    if (client == nullptr) {
        std::fprintf(stderr, "jack_overload: no JACK server\n");
        std::exit(1);
    }
    jack_set_xrun_callback(
        client,
        [](void*) {
            run.xruns.fetch_add(1, std::memory_order_relaxed);
            return 0;
        },
        nullptr);
    return client;
}

bool wire(const std::string& from, const std::string& to) {
    for (int i = 0; i < 100; ++i) {
        const int rc = jack_connect(run.sender, from.c_str(), to.c_str());
        if (rc == 0 || rc == EEXIST) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "jack_overload: cannot connect '%s' to '%s'\n", from.c_str(), to.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: jack_overload SECONDS EVERY NOTES direct|IN_PORT OUT_PORT\n");
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    run.every = std::max(1, std::atoi(argv[2]));
    run.notes = std::max(0, std::atoi(argv[3]));
    run.sysex.push_back(0xF0);
    for (std::size_t i = 1; i + 1 < kSysex; ++i) run.sysex.push_back(static_cast<uint8_t>((i - 1) % 128));
    run.sysex.push_back(0xF7);
    const std::string mode = argv[4];

    run.receiver = open_client("overload_recv");
    run.in = jack_port_register(run.receiver, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(run.receiver, on_receive, nullptr);
    run.sender = open_client("overload_send");
    run.out = jack_port_register(run.sender, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(run.sender, on_send, nullptr);
    if (jack_activate(run.receiver) != 0 || jack_activate(run.sender) != 0) return 1;
    const bool wired = mode == "direct" ? wire("overload_send:out", "overload_recv:in")
                                        : argc > 5 && wire("overload_send:out", argv[4]) && wire(argv[5], "overload_recv:in");
    if (!wired) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the graph settles
    run.sending.store(true);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    run.sending.store(false);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // what is in flight arrives
    jack_deactivate(run.sender);
    jack_deactivate(run.receiver);
    std::printf("sysex %ld whole %ld cut %ld false %ld (%ld in late cycles) notes %ld received %ld invented %ld late %ld xruns %d\n",
                run.sysex_sent.load(), run.whole, run.cut + (run.open ? 1 : 0), run.false_whole, run.false_in_late,
                run.notes_sent.load(), run.received, run.invented, run.late_cycles, run.xruns.load());
    jack_client_close(run.sender);
    jack_client_close(run.receiver);
    return 0;
}

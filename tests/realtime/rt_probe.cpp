// The real-time checker's own test: a JACK client whose process callback does one thing
// in every cycle, named on its command line, for the checker to catch or let pass:
//
//   rt_probe clean | eventfd | allocates | frees | locks | waits | sleeps | opens | prints | blocks
//
// It runs 50 cycles on the default server, closes and exits 0 (1: no server).
#include <fcntl.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

namespace {

std::string mode;
jack_port_t* port = nullptr;
int signal_fd = -1;
int pipe_fds[2] = {-1, -1};
pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t condition = PTHREAD_COND_INITIALIZER;
void* volatile kept = nullptr;  // so that the compiler keeps the allocation
std::atomic<int> cycles{0};

// JACK's process thread.
int on_process(jack_nframes_t frames, void* /*arg*/) {
    jack_midi_clear_buffer(jack_port_get_buffer(port, frames));
    if (mode == "eventfd") {
        const uint64_t one = 1;
        (void)!::write(signal_fd, &one, sizeof one);
    } else if (mode == "allocates") {
        kept = std::malloc(16);
    } else if (mode == "frees") {
        std::free(kept);
        kept = nullptr;
    } else if (mode == "locks") {
        pthread_mutex_lock(&mutex);
        pthread_mutex_unlock(&mutex);
    } else if (mode == "waits") {
        timespec past{};  // long gone: the wait returns at once
        pthread_mutex_lock(&mutex);
        pthread_cond_timedwait(&condition, &mutex, &past);
        pthread_mutex_unlock(&mutex);
    } else if (mode == "sleeps") {
        const timespec none{};
        nanosleep(&none, nullptr);
    } else if (mode == "opens") {
        ::close(::open("/dev/null", O_RDONLY));
    } else if (mode == "prints") {
        std::fprintf(stderr, "%d", 0);
    } else if (mode == "blocks") {
        char byte = 0;
        (void)!::read(pipe_fds[0], &byte, 1);  // empty and non-blocking: returns at once
    }
    cycles.fetch_add(1);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    mode = argc > 1 ? argv[1] : "clean";
    signal_fd = eventfd(0, EFD_NONBLOCK);
    if (::pipe2(pipe_fds, O_NONBLOCK) != 0) return 1;
    if (mode == "frees") kept = std::malloc(16);
    jack_client_t* client = jack_client_open("rt_probe", JackNoStartServer, nullptr);
    if (client == nullptr) {
        std::fprintf(stderr, "rt_probe: no JACK server\n");
        return 1;
    }
    port = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client, on_process, nullptr);
    if (jack_activate(client) != 0) return 1;
    for (int waited = 0; cycles.load() < 50 && waited < 5000; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    jack_client_close(client);
    return 0;
}

// How soon a program's standing rule (in1=) connects a port after it appears.
//
//   wiring_delay alsa|jack TRIES PORT [--peer] -- PROGRAM ARGS...
//
// Makes a client "wprobe" with a sending port "keys" and starts PROGRAM (its VAPI_DRIVER
// from the environment: alsa:in1=wprobe:keys, jack:in1=wprobe:keys), whose input port is
// PORT ("korval:in 1"); once the rule has connected it, TRIES times: removes the port,
// waits, makes it again and times how long until it is connected to PORT again (from just
// before the call that makes it to the service's word that the connection exists). With
// --peer the program has no rule (VAPI_DRIVER=alsa or jack): the peer tool (aconnect,
// jack_connect) is started as the port appears and makes the connection, as a script run
// on a device's arrival would. Prints "median M ms worst W ms over N tries".
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

pid_t spawn(const std::vector<std::string>& words, int stdin_fd = -1, const char* err = "/dev/null") {
    std::vector<char*> argv;
    for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err, O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void reap(pid_t pid) {
    if (pid > 0) ::waitpid(pid, nullptr, 0);
}

// One service's side of the measurement.
class Service {
public:
    virtual ~Service() = default;
    // Makes the port; true once made.
    virtual bool make() = 0;
    virtual void remove() = 0;
    // Waits (at most timeout_ms) until the port is connected to the program's: when that was.
    virtual bool wait_connected(int timeout_ms, Clock::time_point& at) = 0;
    // What the peer tool is given to connect the port to the program's.
    virtual std::vector<std::string> peer_command(const std::string& program_port) = 0;
};

class Alsa final : public Service {
public:
    Alsa() {
        if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return;
        snd_seq_set_client_name(seq_, "wprobe");
        const int listener = snd_seq_create_simple_port(seq_, "announcements", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                                        SND_SEQ_PORT_TYPE_APPLICATION);
        snd_seq_connect_from(seq_, listener, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
    }
    ~Alsa() override {
        if (seq_ != nullptr) snd_seq_close(seq_);
    }
    [[nodiscard]] bool ready() const { return seq_ != nullptr; }
    bool make() override {
        drain();
        port_ = snd_seq_create_simple_port(seq_, "keys", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                           SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        return port_ >= 0;
    }
    void remove() override { snd_seq_delete_simple_port(seq_, port_); }
    bool wait_connected(int timeout_ms, Clock::time_point& at) override {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        const int me = snd_seq_client_id(seq_);
        std::vector<pollfd> fds(static_cast<std::size_t>(snd_seq_poll_descriptors_count(seq_, POLLIN)));
        snd_seq_poll_descriptors(seq_, fds.data(), static_cast<unsigned>(fds.size()), POLLIN);
        while (Clock::now() < deadline) {
            ::poll(fds.data(), fds.size(), 10);
            snd_seq_event_t* event = nullptr;
            while (snd_seq_event_input(seq_, &event) >= 0 && event != nullptr) {
                if (event->type == SND_SEQ_EVENT_PORT_SUBSCRIBED && event->data.connect.sender.client == me &&
                    event->data.connect.sender.port == port_) {
                    at = Clock::now();
                    return true;
                }
            }
        }
        return false;
    }
    std::vector<std::string> peer_command(const std::string& program_port) override {
        return {"aconnect", std::to_string(snd_seq_client_id(seq_)) + ":" + std::to_string(port_), program_port};
    }

private:
    void drain() {
        snd_seq_event_t* event = nullptr;
        while (snd_seq_event_input(seq_, &event) >= 0 && event != nullptr) {
        }
    }
    snd_seq_t* seq_ = nullptr;
    int port_ = -1;
};

class Jack final : public Service {
public:
    Jack() {
        client_ = jack_client_open("wprobe", JackNoStartServer, nullptr);
        if (client_ == nullptr) return;
        // JACK's notification thread: the time a connection of the port appears.
        jack_set_port_connect_callback(
            client_,
            [](jack_port_id_t a, jack_port_id_t b, int connect, void* arg) {
                auto* self = static_cast<Jack*>(arg);
                jack_port_t* ours = self->port_.load();
                if (connect == 0 || ours == nullptr) return;
                if (jack_port_by_id(self->client_, a) == ours || jack_port_by_id(self->client_, b) == ours)
                    self->connected_at_.store(Clock::now().time_since_epoch().count());
            },
            this);
        jack_activate(client_);
    }
    ~Jack() override {
        if (client_ != nullptr) jack_client_close(client_);
    }
    [[nodiscard]] bool ready() const { return client_ != nullptr; }
    bool make() override {
        connected_at_.store(0);
        port_.store(jack_port_register(client_, "keys", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0));
        return port_.load() != nullptr;
    }
    void remove() override {
        jack_port_t* port = port_.exchange(nullptr);
        if (port != nullptr) jack_port_unregister(client_, port);
    }
    bool wait_connected(int timeout_ms, Clock::time_point& at) override {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (Clock::now() < deadline) {
            if (const auto when = connected_at_.load(); when != 0) {
                at = Clock::time_point(Clock::duration(when));
                return true;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return false;
    }
    std::vector<std::string> peer_command(const std::string& program_port) override {
        return {"jack_connect", "wprobe:keys", program_port};
    }

private:
    jack_client_t* client_ = nullptr;
    std::atomic<jack_port_t*> port_{nullptr};
    std::atomic<Clock::rep> connected_at_{0};
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: wiring_delay alsa|jack TRIES PORT [--peer] -- PROGRAM ARGS...\n");
        return 2;
    }
    const std::string service_name = argv[1];
    const int tries = std::atoi(argv[2]);
    const std::string program_port = argv[3];
    int arg = 4;
    const bool peer = std::strcmp(argv[arg], "--peer") == 0;
    if (peer) ++arg;
    if (std::strcmp(argv[arg++], "--") != 0) return 2;
    std::vector<std::string> program(argv + arg, argv + argc);

    Alsa* alsa = nullptr;
    Jack* jack = nullptr;
    std::unique_ptr<Service> service;
    if (service_name == "alsa") service.reset(alsa = new Alsa());
    else service.reset(jack = new Jack());
    if ((alsa != nullptr && !alsa->ready()) || (jack != nullptr && !jack->ready())) {
        std::fprintf(stderr, "wiring_delay: %s cannot be reached\n", service_name.c_str());
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    int keys[2];
    if (::pipe(keys) != 0) return 1;
    service->make();
    // WIRING_DELAY_ERRORS=FILE keeps what the program says on its standard error.
    const char* errors = std::getenv("WIRING_DELAY_ERRORS");
    const pid_t pid = spawn(program, keys[0], errors != nullptr ? errors : "/dev/null");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Clock::time_point at;
    if (peer) reap(spawn(service->peer_command(program_port)));
    if (!service->wait_connected(10000, at)) {
        std::fprintf(stderr, "wiring_delay: %s was never connected\n", program_port.c_str());
        ::kill(pid, SIGTERM);
        return 1;
    }
    std::vector<double> delays;
    for (int i = 0; i < tries; ++i) {
        service->remove();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the program hears of the loss
        const auto before = Clock::now();
        service->make();
        const pid_t tool = peer ? spawn(service->peer_command(program_port)) : -1;
        const bool connected = service->wait_connected(5000, at);
        reap(tool);
        if (!connected) {
            std::fprintf(stderr, "wiring_delay: try %d was never connected\n", i + 1);
            continue;
        }
        delays.push_back(ms_between(before, at));
    }
    ::kill(pid, SIGTERM);
    reap(pid);
    if (delays.empty()) return 1;
    std::sort(delays.begin(), delays.end());
    std::printf("median %.2f ms worst %.2f ms over %zu tries\n", delays[delays.size() / 2], delays.back(), delays.size());
    return delays.size() == static_cast<std::size_t>(tries) ? 0 : 1;
}

/*
 * Records and sends MIDI over the ALSA sequencer for the live tests, and looks up ports and
 * subscriptions by name or number. A reader thread takes events from one client handle and appends
 * bytes and arrival times under a mutex, which the waiting calls poll from the test's thread.
 * Sending uses a second handle and runs in the caller, so a blocked send does not stop the
 * reading. The lookups walk the sequencer afresh on each call and cache nothing, so the waits
 * simply repeat them until their deadline.
 */
#include "seq_fixture.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "support/given_time.h"
#include "support/temp_dir.h"

namespace alsa_testing {

namespace {

// Installed as ALSA's error handler, so that the library prints nothing among a test's output.
void quiet(const char*, int, const char*, int, const char*, ...) {}

// Gives false at once when the deadline has passed, without sleeping, so a loop that tests its
// condition first always tests it at least once.
bool sleep_until(const std::chrono::steady_clock::time_point& deadline) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return true;
}

// The same for a wait on a program's doing (given_time.h).
bool sleep_until(testing_support::GivenDeadline& deadline) {
    if (deadline.passed()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return true;
}

// The trailing %c catches leftovers: "20:0" converts two fields and passes, "20:0x" converts three
// and fails, and a name such as "src:out" converts none. On failure addr is left as it was.
bool parse_address(const std::string& text, snd_seq_addr_t& addr) {
    int client = -1;
    int port = -1;
    char rest = 0;
    if (std::sscanf(text.c_str(), "%d:%d%c", &client, &port, &rest) != 2) return false;
    addr.client = static_cast<unsigned char>(client);
    addr.port = static_cast<unsigned char>(port);
    return true;
}

}  // namespace

bool have_sequencer() { return ::access("/dev/snd/seq", R_OK | W_OK) == 0; }

std::string join_hex(const std::vector<Event>& events) {
    std::string all;
    for (const auto& event : events) all += (all.empty() ? "" : " ") + event.hex;
    return all;
}

// length counts F0, data and F7 but not the clocks. With length 6 and every 2 the result is f0 00
// f8 01 02 f8 03 f7: eight bytes, the clocks standing before positions 2 and 4. every must not be
// 0, and the F7 needs a length of at least 2.
std::string sysex_with_clock(std::size_t length, std::size_t every) {
    std::string bytes(1, '\xF0');
    for (std::size_t i = 1; i < length; ++i) {
        if (i % every == 0) bytes += '\xF8';
        bytes += i + 1 == length ? '\xF7' : static_cast<char>((i - 1) % 128);
    }
    return testing_support::to_hex(bytes);
}

// If a handle cannot be opened the test is marked failed and the reader is never started; the
// object can still be used and destroyed, since the other methods check their handle for null.
Recorder::Recorder(const std::string& name, int input_pool) {
    snd_lib_error_set_handler(quiet);
    // The reader's handle is non-blocking because loop() reads until nothing is left and must then
    // get an error back instead of waiting.
    if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0 ||
        snd_seq_open(&out_, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0) {
        ADD_FAILURE() << "the ALSA sequencer cannot be opened";
        return;
    }
    snd_seq_set_client_name(seq_, name.c_str());
    snd_seq_set_client_name(out_, (name + " out").c_str());
    // Room for a flood: what the kernel holds for us while the reader is not scheduled.
    snd_seq_set_client_pool_input(seq_, input_pool);
    snd_seq_set_input_buffer_size(seq_, 64 * 1024);
    client_ = snd_seq_client_id(seq_);
    out_client_ = snd_seq_client_id(out_);
    // The first port of a client gets number 0. Both addresses, the subscriptions and the reader's
    // check of the destination rely on that, so another port must not be created before these.
    snd_seq_create_simple_port(seq_, "record", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                               SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    snd_seq_create_simple_port(out_, "play", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                               SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    // Started last: the thread uses seq_ and stop_fd_ from its first lines.
    reader_ = std::thread([this] { loop(); });
}

// Wakes the reader and joins it before closing anything, because it polls stop_fd_ and reads seq_
// until it ends.
Recorder::~Recorder() {
    if (reader_.joinable()) {
        const uint64_t one = 1;
        (void)!::write(stop_fd_, &one, sizeof one);  // an eventfd write fails only on overflow
        reader_.join();
    }
    if (stop_fd_ >= 0) ::close(stop_fd_);
    for (snd_seq_t* seq : {seq_, out_})
        if (seq != nullptr) snd_seq_close(seq);
}

bool Recorder::listen_to(const std::string& address) {
    snd_seq_addr_t from{};
    return seq_ != nullptr && parse_address(address, from) && snd_seq_connect_from(seq_, 0, from.client, from.port) >= 0;
}

bool Recorder::send_to(const std::string& address) {
    snd_seq_addr_t to{};
    return out_ != nullptr && parse_address(address, to) && snd_seq_connect_to(out_, 0, to.client, to.port) >= 0;
}

// Splits the stream in two: SysEx bytes gather in a buffer, everything else goes through the
// encoder. With piece 2, "f0 01 02 f8 03 f7" leaves as f0 01, then 02, then the clock f8, then 03
// f7, and after_piece gets 1, 2 and 3.
void Recorder::send(const std::string& hex, std::size_t piece, int pause_us,
                    const std::function<void(std::size_t)>& after_piece) {
    if (out_ == nullptr) return;
    const std::string bytes = testing_support::hex_bytes(hex);
    snd_midi_event_t* encoder = nullptr;
    // 16 bytes are enough, as only short messages reach the encoder.
    snd_midi_event_new(16, &encoder);
    // Addressed to whoever subscribes to port 0, and sent past both the queues and the library's
    // output buffer, so events leave in call order with no drain needed.
    const auto output = [&](snd_seq_event_t& event) {
        snd_seq_ev_set_source(&event, 0);
        snd_seq_ev_set_subs(&event);
        snd_seq_ev_set_direct(&event);
        snd_seq_event_output_direct(out_, &event);
    };
    // SysEx goes as pieces of its own: a real-time byte inside it first sends what came
    // before, so every byte keeps its place (an encoder would hold those back).
    std::string sysex;
    std::size_t pieces = 0;
    const auto send_sysex = [&] {
        if (sysex.empty()) return;
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        // The event only points at the buffer, so it may be cleared only after output().
        snd_seq_ev_set_sysex(&event, static_cast<unsigned>(sysex.size()), sysex.data());
        output(event);
        sysex.clear();
        if (after_piece) after_piece(++pieces);
        if (pause_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
    };
    bool in_sysex = false;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0xF0) in_sysex = true;
        // Bytes from F8 up are real-time and may stand inside SysEx without ending it; F7 still
        // belongs to the message and is added before the state changes.
        if (in_sysex && byte < 0xF8) {
            sysex += c;
            if (byte == 0xF7) in_sysex = false;
            if (!in_sysex || sysex.size() == piece) send_sysex();
            continue;
        }
        // Sends the unfinished piece ahead of a real-time byte. Outside SysEx the buffer is
        // already empty and this does nothing.
        send_sysex();
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        // The encoder answers 1 only on the byte that completes a message: for 90 3c 40, the
        // third.
        if (snd_midi_event_encode_byte(encoder, byte, &event) == 1) output(event);
    }
    // SysEx that stops without an F7 still goes out.
    send_sysex();
    snd_midi_event_free(encoder);
}

void Recorder::loop() {
    snd_midi_event_t* decoder = nullptr;
    snd_midi_event_new(16, &decoder);
    // Without this the decoder would use running status, and a second note-on after 90 3c 40 would
    // be recorded as 3e 40 without its 90.
    snd_midi_event_no_status(decoder, 1);
    const int count = snd_seq_poll_descriptors_count(seq_, POLLIN);
    std::vector<pollfd> fds(static_cast<std::size_t>(count) + 1);
    // Slot 0 is the stop signal and the sequencer's descriptors follow, so polling one entry while
    // held leaves the sequencer out.
    fds[0] = {stop_fd_, POLLIN, 0};
    snd_seq_poll_descriptors(seq_, fds.data() + 1, static_cast<unsigned>(count), POLLIN);
    for (;;) {
        // Held, only the stop is looked at, once a millisecond.
        const bool held = held_.load();
        if (::poll(fds.data(), held ? 1 : fds.size(), held ? 1 : -1) < 0 || (fds[0].revents & POLLIN) != 0) break;
        if (held) continue;
        // Reads until an error such as "nothing there". One read can bring several events into the
        // library's buffer, where poll does not see them, so stopping early could strand some.
        for (;;) {
            snd_seq_event_t* event = nullptr;
            const int rc = snd_seq_event_input(seq_, &event);
            if (rc == -ENOSPC) {
                overruns_.fetch_add(1);  // the kernel dropped events for us: the test's own loss
                continue;
            }
            if (rc < 0) break;
            if (event == nullptr || event->dest.port != 0) continue;
            unsigned char buffer[16];
            const unsigned char* data = buffer;
            long size = 0;
            if (event->type == SND_SEQ_EVENT_SYSEX) {
                // Points into the library's own buffer, good only until the next read, so the
                // bytes are copied below before the loop goes round.
                data = static_cast<const unsigned char*>(event->data.ext.ptr);
                size = static_cast<long>(event->data.ext.len);
            } else {
                size = snd_midi_event_decode(decoder, buffer, sizeof buffer, event);
            }
            // Events with no MIDI form, such as subscription notices, decode to an error and are
            // passed over.
            if (size <= 0) continue;
            const std::lock_guard<std::mutex> lock(mutex_);
            bytes_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
            // Stored as a running total: two three-byte events end at 3 and 6. Both containers
            // change under one lock, so an end never points past the bytes.
            arrivals_.push_back({bytes_.size(), std::chrono::steady_clock::now()});
        }
    }
    snd_midi_event_free(decoder);
}

// Returns everything recorded since construction, not just what is new, and possibly more than
// count. A second call therefore counts the earlier bytes too.
std::vector<Event> Recorder::events(std::size_t count, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::size_t have = 0;
    auto quiet_since = std::chrono::steady_clock::now();
    for (;;) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (bytes_.size() >= count) break;
            if (bytes_.size() != have) {
                have = bytes_.size();
                // The two-second silence counts only once something has come; with nothing
                // received the wait runs to its full timeout.
                quiet_since = std::chrono::steady_clock::now();
            } else if (have > 0 && std::chrono::steady_clock::now() - quiet_since > std::chrono::seconds(2)) {
                break;
            }
        }
        if (!sleep_until(deadline)) break;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Event> events;
    std::size_t start = 0;
    for (const Arrival& arrival : arrivals_) {
        events.push_back({testing_support::to_hex(std::string_view(bytes_).substr(start, arrival.end - start)), arrival.at});
        start = arrival.end;
    }
    return events;
}

std::string Recorder::received(std::size_t count, int timeout_ms) { return join_hex(events(count, timeout_ms)); }

void Sequencer::SetUp() {
    if (!have_sequencer()) GTEST_SKIP() << "no ALSA sequencer (/dev/snd/seq) on this machine";
    snd_lib_error_set_handler(quiet);
    ASSERT_GE(snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, 0), 0);
    snd_seq_set_client_name(seq_, "test probe");
}

// Runs after a skipped or failed SetUp too, when seq_ may still be null.
void Sequencer::TearDown() {
    if (seq_ != nullptr) snd_seq_close(seq_);
    seq_ = nullptr;
}

namespace {

// Each port of the sequencer: its client's name and number, its name and number.
struct SeenPort {
    std::string client;
    int client_id;
    std::string name;
    int port_id;
};

std::vector<SeenPort> every_port(snd_seq_t* seq) {
    std::vector<SeenPort> seen;
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    // The queries give the next number above the one set, so -1 starts from 0. The port number is
    // put back to -1 for each client for the same reason.
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) >= 0) {
        const int id = snd_seq_client_info_get_client(client);
        snd_seq_port_info_set_client(port, id);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) >= 0) {
            // As aconnect -l shows them: a port that hides itself (a program's own port for
            // the sequencer's announcements) is no port to wire.
            if ((snd_seq_port_info_get_capability(port) & SND_SEQ_PORT_CAP_NO_EXPORT) != 0) continue;
            seen.push_back({snd_seq_client_info_get_name(client), id, snd_seq_port_info_get_name(port),
                            snd_seq_port_info_get_port(port)});
        }
    }
    return seen;
}

}  // namespace

std::vector<std::string> Sequencer::ports_of(const std::string& client_name) const {
    std::vector<std::string> names;
    for (const SeenPort& p : every_port(seq_))
        if (p.client == client_name) names.push_back(p.name);
    return names;
}

// A numeric address comes back unchanged, without a look whether such a port exists; port_exists
// answers that. Of several ports with the same full name the first found wins.
std::string Sequencer::address_of(const std::string& wanted) const {
    snd_seq_addr_t addr{};
    if (parse_address(wanted, addr)) return wanted;
    for (const SeenPort& p : every_port(seq_))
        if (p.client + ":" + p.name == wanted) return std::to_string(p.client_id) + ":" + std::to_string(p.port_id);
    return "";
}

bool Sequencer::port_exists(const std::string& address) const {
    snd_seq_addr_t addr{};
    if (!parse_address(address, addr)) return false;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_port_info_alloca(&port);
    return snd_seq_get_any_port_info(seq_, addr.client, addr.port, port) >= 0;
}

// Takes a name or an address; a name that matches no port gives an empty list.
std::vector<std::string> Sequencer::receivers_of(const std::string& address) const {
    std::vector<std::string> found;
    snd_seq_addr_t root{};
    if (!parse_address(address_of(address), root)) return found;
    snd_seq_query_subscribe_t* query = nullptr;
    snd_seq_query_subscribe_alloca(&query);
    snd_seq_query_subscribe_set_root(query, &root);
    snd_seq_query_subscribe_set_type(query, SND_SEQ_QUERY_SUBS_READ);
    snd_seq_query_subscribe_set_index(query, 0);
    while (snd_seq_query_port_subscribers(seq_, query) >= 0) {
        const snd_seq_addr_t* to = snd_seq_query_subscribe_get_addr(query);
        found.push_back(std::to_string(to->client) + ":" + std::to_string(to->port));
        // Each query answers for one index and fails past the last subscriber, which ends the
        // loop.
        snd_seq_query_subscribe_set_index(query, snd_seq_query_subscribe_get_index(query) + 1);
    }
    return found;
}

bool Sequencer::wait_for_connection(const std::string& from, const std::string& to, int timeout_ms) const {
    testing_support::GivenDeadline deadline(timeout_ms);
    do {
        // Looked up again each round, since the program may not have created its port yet.
        const std::string target = address_of(to);
        for (const auto& address : receivers_of(from))
            if (!target.empty() && address == target) return true;
    } while (sleep_until(deadline));
    return false;
}

bool Sequencer::wait_for_port(const std::string& port, int timeout_ms) const {
    testing_support::GivenDeadline deadline(timeout_ms);
    do {
        if (!address_of(port).empty()) return true;
    } while (sleep_until(deadline));
    return false;
}

testing_support::RunOptions Sequencer::program_options(const std::string& driver, const std::string& cwd) {
    testing_support::RunOptions options;
    options.env = {"VAPI_DRIVER=" + driver};
    options.cwd = cwd;
    return options;
}

}  // namespace alsa_testing

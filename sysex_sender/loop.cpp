// The send: finds the start of the dump in the file and sends it in paced packets.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/program.h"
#include "platform/scope_exit.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "platform/wait.h"
#include "texts.h"
#include "tossin.h"

namespace tossin {

namespace {

using platform::screen_printf;

int16_t transmission_error(int16_t status) {
    state.progress.clear();
    screen_printf(texts::kTransmissionError, status);
    state.failed = true;
    return 0;
}

int16_t aborted() {
    state.progress.clear();
    screen_printf("%s", texts::kAborted);
    // The reader of the screen left (tossin | head): the send stops as on ESC, but it was
    // not finished, which the exit code says.
    if (platform::screen_closed()) state.failed = true;
    return -1;
}

// A quit signal, or a quit key that broke off a wait for a pipe's bytes, is no end of
// the file. (ESC typed ahead is read between packets, as ever.)
bool broken_off(std::FILE* file) {
    return platform::quit_requested() || (std::ferror(file) != 0 && platform::interrupted());
}

}  // namespace

int64_t next_deadline(PacketTime last, int16_t delay_value) {
    const int64_t delay_us = static_cast<int64_t>(delay_value) * 1000;
    return std::max(last.deadline_us + delay_us, last.sent_us + delay_us - kSlackUs);
}

bool find_start(std::FILE* file) {
    // Everything before the first F0 is dropped. A huge file takes a while: a quit
    // signal ends the search, and the count stops at 0 (a stream of unknown size may
    // hold more than it can count).
    for (;;) {
        if (platform::quit_requested()) return false;
        if (state.sized && state.bytes_left > 0) {
            const auto want = static_cast<std::size_t>(std::min<int64_t>(state.bytes_left, kSeekBlock));
            const std::size_t got = std::fread(state.seek_buf, 1, want, file);
            const auto* start = static_cast<const unsigned char*>(std::memchr(state.seek_buf, 0xF0, got));
            if (start == nullptr) {
                state.bytes_left -= static_cast<int64_t>(got);
                if (got < want) return false;
                continue;
            }
            const auto used = static_cast<std::size_t>(start - state.seek_buf) + 1;
            state.bytes_left -= static_cast<int64_t>(used);
            // The bytes read after the F0 belong to the packets: back to just after it.
            return used == got || std::fseek(file, -static_cast<long>(got - used), SEEK_CUR) == 0;
        }
        const int data = std::fgetc(file);
        if (data == EOF) return false;
        if (state.bytes_left > 0) --state.bytes_left;
        if (data == 0xF0) return true;
    }
}

int16_t read_packet(std::FILE* file, bool& message_ended) {
    auto push = static_cast<int16_t>(std::clamp<int64_t>(state.bytes_left, 0, kPacket));
    state.bytes_left -= push;
    const std::size_t got = push == 0 ? 0 : std::fread(state.sbuf, 1, static_cast<std::size_t>(push), file);
    // A stream of unknown size ends where it ends: its last bytes still go.
    if (!state.sized && got > 0) push = static_cast<int16_t>(got);
    if (got == 0 || got != static_cast<std::size_t>(push)) return 0;
    // One message per send: the first F7 ends it.
    message_ended = false;
    if (const auto* end = std::find(state.sbuf, state.sbuf + push, 0xF7); end != state.sbuf + push) {
        message_ended = true;
        push = static_cast<int16_t>(end - state.sbuf + 1);
    }
    return push;
}

std::string progress_text(const Progress& progress) {
    const auto [sent, total, delay_value] = progress;
    char text[96];
    if (total <= 0) {
        std::snprintf(text, sizeof text, texts::kProgressSent, static_cast<long long>(sent));
        return text;
    }
    const int64_t left = std::max<int64_t>(total - sent, 0);
    const int64_t packets = (left + kPacket - 1) / kPacket;
    const int64_t ms = packets * delay_value;
    std::snprintf(text, sizeof text, texts::kProgressOf,
                  static_cast<long long>(sent), static_cast<long long>(total),
                  static_cast<long long>(std::min<int64_t>(sent, total) * 100 / total), static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000 / 100));
    return text;
}

namespace {

// What a phase of the send ended with: nothing while the send goes on, else its result.
using Ending = std::optional<int16_t>;

void open_output() {
    int16_t result = v1_open(0, 0, state.vapi_stack, sizeof state.vapi_stack);
    if (result != 0 && result != VAPI_ALREADY_OPEN) screen_printf(texts::kOpenError, result);
    result = v1_txopen(state.out_port, state.buf, kTxEntries);
    if (result != 0) screen_printf(texts::kTxOpenError, result);
    result = v1_txclear(state.out_port);
    if (result != 0) screen_printf(texts::kTxClearError, result);
}

// The file's first F0 found and sent on its own.
Ending start_sent(std::FILE* file) {
    state.bytes_left = state.sized ? state.file_size : INT64_MAX;
    if (!find_start(file)) {
        if (broken_off(file)) return aborted();
        screen_printf("%s", texts::kEndOfFile1);
        state.failed = true;
        return -1;
    }
    screen_printf("%s", texts::kStartDetected);
    platform::screen_flush();
    state.sysex_bytes = 1;
    int16_t result = v1_putw(state.out_port, 0xF0);
    if (result != 0) return transmission_error(result);
    result = v1_flush(state.out_port);
    if (result != 0) return transmission_error(result);
    return std::nullopt;
}

// The packet's bytes to the output; it leaves now, as a packet, before the next pause.
// 0, or the first failure's status.
int16_t put_packet(int16_t push) {
    for (int16_t i = 0; i < push; ++i) {
        const int16_t result = v1_putw(state.out_port, state.sbuf[i]);
        if (result != 0) return result;
        ++state.sysex_bytes;
    }
    return v1_flush(state.out_port);
}

// One packet: read from the file, the pause before it, sent; then the progress line and
// a look at the keys.
Ending packet_sent(std::FILE* file, PacketTime& last, const Progress& plan) {
    bool message_ended = false;
    const int16_t push = read_packet(file, message_ended);
    if (push == 0 && broken_off(file)) return aborted();
    if (push == 0) {
        state.progress.clear();
        screen_printf("%s", texts::kEndOfFile2);
        state.failed = true;
        return -1;
    }

    last.deadline_us = next_deadline(last, plan.delay_value);
    platform::sleep_until_us(last.deadline_us);
    if (platform::quit_requested()) return aborted();
    last.sent_us = platform::monotonic_us();
    if (const int16_t result = put_packet(push); result != 0) return transmission_error(result);

    if (message_ended) {
        state.progress.clear();
        screen_printf(texts::kCompleted, static_cast<long long>(state.sysex_bytes));
        screen_printf("%s", texts::kTransmitted);
        return 0;
    }
    if (state.progress.due()) state.progress.show(progress_text({state.sysex_bytes, plan.total, plan.delay_value}));
    if (platform::quit_asked(1)) return aborted();
    return std::nullopt;
}

}  // namespace

int16_t send_sysex(std::FILE* file, int16_t delay_value) {
    open_output();
    // The driver closes on every way out, after the send's last line; then the screen
    // shows it all.
    const platform::ScopeExit close_driver{[] {
        v1_close();
        platform::screen_flush();
    }};
    if (const Ending ending = start_sent(file)) return *ending;
    // Counted to the end of the file; a message that ends before it simply finishes early.
    const Progress plan{0, state.sized ? state.sysex_bytes + state.bytes_left : -1, delay_value};
    PacketTime last{platform::monotonic_us(), platform::monotonic_us()};
    for (;;) {
        if (const Ending ending = packet_sent(file, last, plan)) return *ending;
    }
}

}  // namespace tossin

// The capture: waits for one dump, receives it into the buffers and, on the user's key,
// saves it.
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <string>

#include "dumaro.h"
#include "dump_files.h"
#include "platform/console.h"
#include "platform/reasons.h"
#include "platform/scope_exit.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "platform/visible.h"
#include "platform/wait.h"
#include "texts.h"

namespace dumaro {

namespace {

using platform::screen_printf;

constexpr int32_t kRxCount = kHalf;  // the whole receive buffer, 64,000 words

// A zero-filled block of count entries, or null when the memory is not there.
template <typename T>
std::unique_ptr<T[]> obtain(int32_t count) {
    const auto bytes = static_cast<int64_t>(sizeof(T)) * count;
    if (state.memory_left >= 0) {
        if (state.memory_left < bytes) return nullptr;
        state.memory_left -= bytes;
    }
    return std::unique_ptr<T[]>(new (std::nothrow) T[static_cast<std::size_t>(count)]());
}

}  // namespace

void store(int16_t value) {
    const auto byte = static_cast<unsigned char>(value & 0xFF);
    if (state.sysex_bytes < kHalf) state.first_half[static_cast<std::size_t>(state.sysex_bytes)] = byte;
    else state.second_half[static_cast<std::size_t>(state.second_half_bytes++)] = byte;
    ++state.sysex_bytes;
}

std::string stored_dump() {
    std::string dump;
    dump.reserve(static_cast<std::size_t>(state.sysex_bytes));
    for (int32_t position = 0; position < state.sysex_bytes; ++position) {
        dump += static_cast<char>(position < kHalf ? state.first_half[static_cast<std::size_t>(position)]
                                                   : state.second_half[static_cast<std::size_t>(position - kHalf)]);
    }
    return dump;
}

namespace {

// Every this many bytes, and whenever the input is idle, the progress line may be redrawn.
constexpr int32_t kProgressEvery = 1024;

void show_progress() {
    if (!state.progress.due()) return;
    char text[48];
    std::snprintf(text, sizeof text, texts::kProgress, static_cast<long>(state.sysex_bytes));
    state.progress.show(text);
}

bool is_real_time(int16_t value) { return value >= 0xF8 && value <= 0xFF; }

int16_t aborted_by_signal() {
    state.progress.clear();
    screen_printf("%s", texts::kNothingRetained);
    // The reader of the screen left (dumaro | head): stopped as by a quit, but nothing
    // was saved, which the exit code says.
    if (platform::screen_closed()) state.failed = true;
    return CAPTURE_ABORTED;
}

// The save prompt's answer: 'F' or ESC. A quit signal, or an input that can bring no
// more keys, answers ESC.
int save_prompt_key() {
    for (;;) {
        if (platform::quit_requested()) return platform::KEY_ESC;
        if (platform::key_waiting()) {
            const int flag = platform::read_key();
            if (flag == 'F' || flag == 'f') return 'F';
            if (flag == platform::KEY_ESC) return flag;
            continue;
        }
        if (platform::input_ended()) return platform::KEY_ESC;
        platform::wait_for(nullptr, 0, -1, platform::kBreakOnSignals | platform::kBreakOnInput);
    }
}

}  // namespace

bool save(const std::string& path, std::string_view data) {
    std::string reason;
    if (sysex_files::save_file(path, data, reason)) return true;
    screen_printf(texts::kWriteError, platform::visible(path).c_str());
    platform::say_cannot("save", path, reason);
    return false;
}

namespace {

// What a phase of the capture ended with: nothing while the capture goes on, else the
// capture's result.
using Ending = std::optional<int16_t>;

// The receive buffer lent to the driver and the two halves of the dump. False after
// the message that says which could not be had.
bool buffers_obtained() {
    state.buf = obtain<int16_t>(kHalf);
    if (!state.buf) {
        screen_printf("%s", texts::kNoMemoryMain);
        return false;
    }
    state.first_half = obtain<unsigned char>(kHalf);
    if (!state.first_half) {
        screen_printf("%s", texts::kNoMemory1);
        return false;
    }
    state.second_half = obtain<unsigned char>(kHalf);
    if (!state.second_half) {
        screen_printf("%s", texts::kNoMemory2);
        return false;
    }
    return true;
}

void open_input() {
    int16_t result = v1_open(0, 0, state.vapi_stack, sizeof state.vapi_stack);
    if (result != 0 && result != VAPI_ALREADY_OPEN) screen_printf(texts::kOpenError, result);
    // The driver takes a signed 16-bit count: lend it as much of buf as that can say.
    result = v1_rxopen(state.channel, state.buf.get(), kRxCount);
    if (result != 0) {
        screen_printf(texts::kRxOpenError, result);
        state.failed = true;  // a capture that ends without a dump then ends with 1
    }
    platform::screen_flush();
}

// Waiting for the start, up to and with the F0: real-time bytes may come at any time and
// end nothing.
Ending wait_for_start() {
    // Where input was lost while waiting, what follows up to an F7 may be the rest of a
    // dump whose start is gone: said once, and the wait goes on for one that starts whole.
    bool after_loss = false;
    bool loss_said = false;
    for (;;) {
        if (platform::quit_requested()) return aborted_by_signal();
        const int16_t data = v1_get(state.channel);
        if (data == VAPI_NOTHING || is_real_time(data)) continue;
        // A peer that went away before the dump began is waited for (the driver says so).
        if (data == VAPI_OVERRUN || data == VAPI_PEER_GONE) {
            after_loss = true;
            loss_said = false;
            continue;
        }
        if (after_loss && (data < 0x80 || data == 0xF7)) {
            if (!loss_said) {
                screen_printf("%s", texts::kLostStart);
                platform::screen_flush();
            }
            loss_said = true;
            after_loss = data != 0xF7;
            continue;
        }
        if (data < 0) {
            screen_printf(texts::kGetError, data);
            state.failed = true;
            return CAPTURE_ABORTED;
        }
        if (data == 0xF0) return std::nullopt;
        if (data >= 0x80) {
            screen_printf("%s", texts::kNoData);
            return CAPTURE_ABORTED;
        }
    }
}

// Receiving, after the F0, up to and with the F7: nothing here but taking, testing and
// storing.
Ending receive_dump() {
    for (;;) {
        if (platform::quit_requested()) return aborted_by_signal();
        int16_t data = v1_get(state.channel);
        if (data == VAPI_NOTHING) {
            show_progress();
            continue;
        }
        if (is_real_time(data)) continue;
        if (data < 0 || data >= 0x80) state.progress.clear();
        if (data >= 0x80 && data != 0xF7) {
            screen_printf("%s", texts::kAddingEnd);
            data = 0xF7;
        } else if (data < 0) {
            // VAPI_OVERRUN and VAPI_PEER_GONE too: a dump with a hole is no dump.
            screen_printf(texts::kGetError, data);
            screen_printf("%s", texts::kNothingRetained);
            state.failed = true;
            return CAPTURE_ABORTED;
        }
        if (state.sysex_bytes >= kMaxDump) {
            state.progress.clear();
            screen_printf("%s", texts::kTooLong);
            state.failed = true;
            return CAPTURE_ABORTED;
        }
        store(data);
        if (data == 0xF7) return std::nullopt;
        if (state.sysex_bytes % kProgressEvery == 0) show_progress();
    }
}

// The save prompt, shown once the keys typed so far are forgotten: a key typed while
// the dump came in (or while a save failed) must not answer it; one typed once it shows
// must. True on F.
bool save_asked() {
    platform::discard_type_ahead();
    screen_printf("%s", texts::kPressKey);
    platform::screen_flush();
    return save_prompt_key() == 'F';
}

// The dump held: saved to file on F. A save that fails keeps the dump and asks again,
// so the user can make room and save it; ESC, or when no key can come, saves nothing.
int16_t offer_save(const std::string& file) {
    screen_printf(texts::kCompleted, static_cast<long>(state.sysex_bytes));
    bool a_save_failed = false;
    while (save_asked()) {
        screen_printf("%s", texts::kWriting);
        platform::screen_flush();
        if (save(file, stored_dump())) {
            screen_printf("%s", texts::kSaved);
            return CAPTURE_SAVED;
        }
        a_save_failed = true;
    }
    screen_printf("%s", texts::kNotSaved);
    if (platform::screen_closed()) state.failed = true;
    return a_save_failed ? CAPTURE_WRITE_FAILED : CAPTURE_NOT_SAVED;
}

}  // namespace

int16_t get_sysex(const std::string& file) {
    if (!buffers_obtained()) {
        state.failed = true;
        return CAPTURE_ABORTED;
    }
    open_input();
    // The driver closes on every way out from here, after the capture's last line.
    const platform::ScopeExit close_driver{[] { v1_close(); }};

    state.sysex_bytes = 0;
    state.second_half_bytes = 0;
    if (const Ending ending = wait_for_start()) return *ending;
    screen_printf("%s", texts::kStarted);
    platform::screen_flush();
    store(0xF0);
    if (const Ending ending = receive_dump()) return *ending;
    return offer_save(file);
}

}  // namespace dumaro

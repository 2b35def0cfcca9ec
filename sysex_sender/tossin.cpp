#include "tossin.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>

#include "dump_files.h"
#include "platform/clock.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "platform/wait.h"

namespace tossin {

State state;

namespace {

using platform::screen_printf;

constexpr const char* kVersion = "1.1";
constexpr const char* kUsageLine = "   Usage:     TOSSIN [filename] [d] [-options]\n";
constexpr int16_t kMinDelay = 10;
constexpr int16_t kMaxDelay = 10000;

void print_usage() {
    screen_printf("* Supports V22/V24/MPU401/PAIA/Sound Blaster MIDI interfaces with ");
    screen_printf("appropriate\n");
    screen_printf("  driver installed - Default: MIDI Output Port 1 - No byte maximum\n\n");
    screen_printf("%s\n", kUsageLine);
    screen_printf("   filename:  File extension used is '.SYX' -> 'FILE1.SYX'\n");
    screen_printf("              Do not supply a file extension.\n");
    screen_printf("   d:         Delay between sends. Default is 10 msec every\n");
    screen_printf("              128 bytes. If you need a slower transfer, choose\n");
    screen_printf("              a number higher than this (in msec); You cannot\n");
    screen_printf("              set the value less than 10 msec. Some MIDI devices\n");
    screen_printf("              cannot manage MASSIVE SYSEX data fast enough.\n");
    screen_printf("   options:   x  =  Use MIDI Port # 2 (if available).\n\n");
    screen_printf("   Examples:  C:SYSEX>tossin b:mmt8dmp1      %s\n", "D:STUDIO>tossin mx8_def -x");
    screen_printf("              F:SEQDUMPS>tossin esq1_05 30  %s\n\n", "D:STUDIO>tossin waldorf 100 -x");
    screen_printf("   NOTE:      Transmitted file size may be less than total size.\n");
    screen_printf("              ESC aborts SYSEX transmission.\n");
}

void print_order_error() {
    screen_printf("++ Error: Filename/Delay/Options out of order\n\n");
    screen_printf("%s", kUsageLine);
}

int16_t finish(int16_t result) {
    v1_close();
    platform::screen_flush();
    return result;
}

int16_t transmission_error(int16_t status) {
    state.progress.clear();
    screen_printf("    +++ Vapi MIDI transmission error -> %d\n", status);
    state.failed = true;
    return finish(0);
}

int16_t aborted() {
    state.progress.clear();
    screen_printf("    SYSEX data send aborted by user\n");
    return finish(-1);
}

// A quit signal, or a quit key that broke off a wait for a pipe's bytes, is no end of
// the file. (ESC typed ahead is read between packets, as ever.)
bool broken_off(std::FILE* file) {
    return platform::quit_requested() || (std::ferror(file) != 0 && platform::interrupted());
}

int run(int argc, char** argv);

}  // namespace

int16_t set_filter(const std::string& word) {
    if (word.empty() || word[0] != '-') return -1;
    if (word.find('x') != std::string::npos) state.out_port = 1;
    return 0;
}

int16_t delay_from(std::string_view delay_time) {
    std::size_t i = 0;
    while (i < delay_time.size() && std::isspace(static_cast<unsigned char>(delay_time[i])) != 0) ++i;
    if (i < delay_time.size() && delay_time[i] == '+') ++i;
    long value = 0;
    for (; i < delay_time.size() && std::isdigit(static_cast<unsigned char>(delay_time[i])) != 0; ++i)
        value = std::min<long>(value * 10 + (delay_time[i] - '0'), kMaxDelay + 1L);
    return static_cast<int16_t>(std::clamp<long>(value, kMinDelay, kMaxDelay));
}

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
        if (state.sized && state.whats_left > 0) {
            const auto want = static_cast<std::size_t>(std::min<int64_t>(state.whats_left, kSeekBlock));
            const std::size_t got = std::fread(state.seek_buf, 1, want, file);
            const auto* start = static_cast<const unsigned char*>(std::memchr(state.seek_buf, 0xF0, got));
            if (start == nullptr) {
                state.whats_left -= static_cast<int64_t>(got);
                if (got < want) return false;
                continue;
            }
            const auto used = static_cast<std::size_t>(start - state.seek_buf) + 1;
            state.whats_left -= static_cast<int64_t>(used);
            // The bytes read after the F0 belong to the packets: back to just after it.
            return used == got || std::fseek(file, -static_cast<long>(got - used), SEEK_CUR) == 0;
        }
        const int data = std::fgetc(file);
        if (data == EOF) return false;
        if (state.whats_left > 0) --state.whats_left;
        if (data == 0xF0) return true;
    }
}

int16_t read_packet(std::FILE* file, bool& sysex_flag) {
    auto push = static_cast<int16_t>(std::clamp<int64_t>(state.whats_left, 0, kPacket));
    state.whats_left -= push;
    const std::size_t got = push == 0 ? 0 : std::fread(state.sbuf, 1, static_cast<std::size_t>(push), file);
    // A stream of unknown size ends where it ends: its last bytes still go.
    if (!state.sized && got > 0) push = static_cast<int16_t>(got);
    if (got == 0 || got != static_cast<std::size_t>(push)) return 0;
    // One message per send: the first F7 ends it.
    sysex_flag = false;
    if (const auto* end = std::find(state.sbuf, state.sbuf + push, 0xF7); end != state.sbuf + push) {
        sysex_flag = true;
        push = static_cast<int16_t>(end - state.sbuf + 1);
    }
    return push;
}

std::string progress_text(const Progress& progress) {
    const auto [sent, total, delay_value] = progress;
    char text[96];
    if (total <= 0) {
        std::snprintf(text, sizeof text, "   >> %lld bytes sent", static_cast<long long>(sent));
        return text;
    }
    const int64_t left = std::max<int64_t>(total - sent, 0);
    const int64_t packets = (left + kPacket - 1) / kPacket;
    const int64_t ms = packets * delay_value;
    std::snprintf(text, sizeof text, "   >> %lld of %lld bytes sent (%lld%%), %lld.%lld s left",
                  static_cast<long long>(sent), static_cast<long long>(total),
                  static_cast<long long>(std::min<int64_t>(sent, total) * 100 / total), static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000 / 100));
    return text;
}

int16_t send_sysex(std::FILE* file, int16_t delay_value) {
    int16_t result = v1_open(0, 0, state.vapi_stack, sizeof state.vapi_stack);
    if (result != 0 && result != VAPI_ALREADY_OPEN) screen_printf("vapi v1_open Error-> %d\n", result);
    result = v1_txopen(state.out_port, state.buf, kTxEntries);
    if (result != 0) screen_printf("vapi Tx open Error -> %d\n", result);
    result = v1_txclear(state.out_port);
    if (result != 0) screen_printf("vapi Tx clear Error -> %d\n", result);

    state.whats_left = state.sized ? state.ff_fsize : INT64_MAX;
    if (!find_start(file)) {
        if (broken_off(file)) return aborted();
        screen_printf("   +++ Unexpected End Of File Encountered (1)");
        state.failed = true;
        return finish(-1);
    }
    screen_printf("   >> SYSEX start detected; Transfer initiated\n");
    platform::screen_flush();
    state.sysex_bytes = 1;
    // Counted to the end of the file; a message that ends before it simply finishes early.
    const int64_t total = state.sized ? state.sysex_bytes + state.whats_left : -1;
    result = v1_putw(state.out_port, 0xF0);
    if (result != 0) return transmission_error(result);
    result = v1_flush(state.out_port);
    if (result != 0) return transmission_error(result);

    PacketTime last{platform::monotonic_us(), platform::monotonic_us()};
    for (;;) {
        bool sysex_flag = false;
        const int16_t push = read_packet(file, sysex_flag);
        if (push == 0 && broken_off(file)) return aborted();
        if (push == 0) {
            state.progress.clear();
            screen_printf("    +++ Unexpected End Of File Encountered (2)\n");
            state.failed = true;
            return finish(-1);
        }

        last.deadline_us = next_deadline(last, delay_value);
        platform::sleep_until_us(last.deadline_us);
        if (platform::quit_requested()) return aborted();
        last.sent_us = platform::monotonic_us();

        for (int16_t i = 0; i < push; ++i) {
            result = v1_putw(state.out_port, state.sbuf[i]);
            if (result != 0) return transmission_error(result);
            ++state.sysex_bytes;
        }
        // The packet leaves now, as a packet, before the next pause.
        result = v1_flush(state.out_port);
        if (result != 0) return transmission_error(result);

        if (sysex_flag) {
            state.progress.clear();
            screen_printf("   >> MIDI SYSEX transmission completed: %lld bytes ",
                          static_cast<long long>(state.sysex_bytes));
            screen_printf("transmitted.\n");
            return finish(0);
        }
        if (state.progress.due()) state.progress.show(progress_text({state.sysex_bytes, total, delay_value}));
        if (platform::quit_requested()) return aborted();
        if (platform::key_waiting() && platform::read_key() == platform::KEY_ESC) return aborted();
    }
}

namespace {

int run(int argc, char** argv) {
    int16_t delay_value = kMinDelay;
    // Before the driver is looked for, and before "--help" could be taken for a file name.
    if (platform::word_given(argc, argv, "--version")) {
        screen_printf("MIDI SYSEX Sender - MSDOS version %s - (c) 1992\n", kVersion);
        return 0;
    }
    const bool help = platform::word_given(argc, argv, "--help");
    screen_printf("\nMIDI SYSEX Sender - MSDOS version %s - ", kVersion);
    screen_printf("(c) 1992\n");
    if (help) {
        screen_printf("%s\n", std::string(75, '-').c_str());
        print_usage();
        screen_printf("\n   MIDI ports: tossin writes MIDI output 1 (2 with -x) of the driver that VAPI_DRIVER\n"
                      "              chooses (see 'man 7 vapi'); 'vapi ports' lists the ports there are.\n");
        return 0;
    }
    if (vapi_id() == nullptr) {
        screen_printf("Error: no Vapi driver found\n");
        screen_printf("Please run the appropriate .COM file for your interface, then ");
        screen_printf("restart\n");
        return 1;
    }
    vxpi_stats(&state.driver_stats);
    if (state.driver_stats.outputs <= state.out_port && vxpi_sound_enquire(state.out_port) == nullptr) {
        screen_printf("Error: Output port %d is not valid for device.\n", state.out_port + 1);
        return 1;
    }
    screen_printf("%s\n", std::string(75, '-').c_str());

    const int args = argc - 1;
    if (args == 0) {
        print_usage();
        return 0;
    }
    const std::string argument = argv[1];
    if (set_filter(argument) == 0) {
        print_order_error();
        return 0;
    }
    const std::string filename = sysex_files::dump_path(argument);
    const std::optional<uint64_t> found = platform::file_size(filename);
    if (found) screen_printf("   SYSEX File Total Size = %lld bytes\n", static_cast<long long>(*found));
    std::FILE* ptr = sysex_files::open_dump(filename);
    if (ptr == nullptr) {
        screen_printf("+++ Cannot open requested file: %s\n", argument.c_str());
        return 1;
    }
    // A file the search does not list (a pipe, a device) is sized from the open file.
    const std::optional<uint64_t> size = found ? found : sysex_files::opened_size(ptr);
    state.sized = size.has_value();
    state.ff_fsize = static_cast<int64_t>(size.value_or(0));
    state.file_flag = 1;

    if (args >= 2 && set_filter(argv[2]) == -1) {
        delay_value = delay_from(argv[2]);
        screen_printf("** Delay between 128 byte packets set to: %d msec\n", delay_value);
    }
    if (args == 3 && set_filter(argv[3]) == -1) {
        print_order_error();
        std::fclose(ptr);
        return 0;
    }
    screen_printf("** Using MIDI output port %d.\n", state.out_port + 1);
    platform::screen_flush();
    send_sysex(ptr, delay_value);
    std::fclose(ptr);
    return state.failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    platform::install_quit_signals();
    platform::open_keys("\x1b");
    const int code = run(argc, argv);
    platform::screen_flush();
    platform::restore_terminal();
    return code;
}

}  // namespace tossin

#include "dumaro.h"

#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

#include "dump_files.h"
#include "platform/clock.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "platform/wait.h"

namespace dumaro {

State state;

namespace {

using platform::screen_printf;

constexpr const char* kVersion = "1.1";
constexpr const char* kUsageLine = "   Usage:      DUMARO [filename] [-options]\n\n";
constexpr int32_t kRxCount = kHalf;  // the whole receive buffer, 64,000 words

void print_usage() {
    screen_printf(" * Supports V22/V24/MPU401/PAIA/Sound Blaster MIDI interfaces with\n");
    screen_printf("   appropriate VAPI/SAPI/TAPI driver installed. %s\n\n", "Default = MIDI port 1");
    screen_printf("%s", kUsageLine);
    screen_printf("   filename:   Do not supply a file extension. DUMARO will\n");
    screen_printf("               append file extensions to files\n");
    screen_printf("   options:    x   =  Select MIDI port 2 (if available).\n\n");
    screen_printf("   Examples:   C:/SYSEX>dumaro b:mmt8dmp1      %s\n", "F:/SEQ/DUMPS>dumaro esq1_05");
    screen_printf("               D:/STUDIO>dumaro mx8_norm -x\n\n");
    screen_printf("   This utility creates 2 files. a SYSEX and a description (SDATA)\n");
    screen_printf("   file. The SDATA file (Text) is used by the BRAVIK utility.\n");
    screen_printf("   File extension '.SYX' is used for SYSEX files -> 'FILE1.SYX'\n");
    screen_printf("   File extension '.SDT' is used for SDATA files -> 'FILE1.SDT'\n\n");
    screen_printf("   NOTE: This ultility may require a 286 or faster processor.\n");
    screen_printf("         User must initiate the SYSEX dump from the MIDI device.\n");
    screen_printf("         128K byte total maximum dump size.\n");
    screen_printf("         Any major MIDI event can be used to abort DUMARO.\n");
}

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
    if (state.sysex_bytes < kHalf) state.sbuf1[static_cast<std::size_t>(state.sysex_bytes)] = byte;
    else state.sbuf2[static_cast<std::size_t>(state.sysex_bytes2++)] = byte;
    ++state.sysex_bytes;
}

std::string stored_dump() {
    std::string dump;
    dump.reserve(static_cast<std::size_t>(state.sysex_bytes));
    for (int32_t sysex_ptr = 0; sysex_ptr < state.sysex_bytes; ++sysex_ptr) {
        dump += static_cast<char>(sysex_ptr < kHalf ? state.sbuf1[static_cast<std::size_t>(sysex_ptr)]
                                                    : state.sbuf2[static_cast<std::size_t>(sysex_ptr - kHalf)]);
    }
    return dump;
}

namespace {

// Every this many bytes, and whenever the input is idle, the progress line may be redrawn.
constexpr int32_t kProgressEvery = 1024;

void show_progress() {
    if (!state.progress.due()) return;
    char text[48];
    std::snprintf(text, sizeof text, "   >> %ld bytes received", static_cast<long>(state.sysex_bytes));
    state.progress.show(text);
}

bool is_real_time(int16_t value) { return value >= 0xF8 && value <= 0xFF; }

int16_t aborted_by_signal() {
    state.progress.clear();
    screen_printf("SYSEX Get aborted - no data retained\n");
    v1_close();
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

int run(int argc, char** argv);

}  // namespace

int16_t set_filter(const std::string& word) {
    if (word.empty() || word[0] != '-') return -1;
    if (word.find('x') != std::string::npos) state.channel = 1;
    return 0;
}

int16_t get_sysex(const std::string& file) {
    state.buf = obtain<int16_t>(kHalf);
    if (!state.buf) {
        screen_printf("Fatal Error: Not Enough Memory Main MIDI buffer\n\n");
        state.failed = true;
        return CAPTURE_ABORTED;
    }
    state.sbuf1 = obtain<unsigned char>(kHalf);
    if (!state.sbuf1) {
        screen_printf("Fatal Error: Not Enough Memory for SYSEX buffer 1\n\n");
        state.failed = true;
        return CAPTURE_ABORTED;
    }
    state.sbuf2 = obtain<unsigned char>(kHalf);
    if (!state.sbuf2) {
        screen_printf("Fatal Error: Not Enough Memory for SYSEX buffer 2\n\n");
        state.failed = true;
        return CAPTURE_ABORTED;
    }

    int16_t result = v1_open(0, 0, state.vapi_stack, sizeof state.vapi_stack);
    if (result != 0 && result != VAPI_ALREADY_OPEN) screen_printf("vapi v1_open Error-> %d\n", result);
    // The driver takes a signed 16-bit count: lend it as much of buf as that can say.
    result = v1_rxopen(state.channel, state.buf.get(), kRxCount);
    if (result != 0) screen_printf("vapi Rx open Error -> %d\n", result);
    platform::screen_flush();

    state.sysex_bytes = 0;
    state.sysex_bytes2 = 0;
    int16_t data = 0;
    // Waiting for the start: real-time bytes may come at any time and end nothing.
    for (;;) {
        if (platform::quit_requested()) return aborted_by_signal();
        data = v1_get(state.channel);
        // What was lost before the dump began is nothing of the dump.
        if (data == VAPI_NOTHING || data == VAPI_OVERRUN || is_real_time(data)) continue;
        if (data < 0) {
            screen_printf("v1_get Error -> %d\n", data);
            state.failed = true;
            v1_close();
            return CAPTURE_ABORTED;
        }
        if (data == 0xF0) break;
        if (data >= 0x80) {
            screen_printf("** Aborting DUMARO - No data recieved.\n");
            v1_close();
            return CAPTURE_ABORTED;
        }
    }
    screen_printf(">> SYSEX started... \n");
    platform::screen_flush();
    store(data);

    // Receiving: nothing here but taking, testing and storing.
    for (;;) {
        if (platform::quit_requested()) return aborted_by_signal();
        data = v1_get(state.channel);
        if (data == VAPI_NOTHING) {
            show_progress();
            continue;
        }
        if (is_real_time(data)) continue;
        if (data < 0 || data >= 0x80) state.progress.clear();
        if (data >= 0x80 && data != 0xF7) {
            screen_printf("** Aborting DUMARO - Adding SYSEX END (f7) to file\n");
            data = 0xF7;
        } else if (data < 0) {
            // VAPI_OVERRUN too: a dump with a hole is no dump.
            screen_printf("v1_get Error -> %d\n", data);
            screen_printf("SYSEX Get aborted - no data retained\n");
            state.failed = true;
            v1_close();
            return CAPTURE_ABORTED;
        }
        if (state.sysex_bytes >= kMaxDump) {
            state.progress.clear();
            screen_printf("** Aborting DUMARO - SYSEX dump larger than 128000 bytes, no data retained\n");
            state.failed = true;
            v1_close();
            return CAPTURE_ABORTED;
        }
        store(data);
        if (data == 0xF7) break;
        if (state.sysex_bytes % kProgressEvery == 0) show_progress();
    }

    screen_printf(">> SYSEX completed - Number of Bytes : %ld\n", static_cast<long>(state.sysex_bytes));
    screen_printf("   Press either F (file write) or ESC (abort) to finish\n");
    platform::screen_flush();
    // A key typed while the dump came in must not answer the prompt.
    platform::discard_type_ahead();

    if (save_prompt_key() != 'F') {
        screen_printf("Exiting - No file saved\n");
        v1_close();
        return CAPTURE_NOT_SAVED;
    }
    screen_printf("   >> Please Wait, Writing File.... ");
    platform::screen_flush();
    if (!sysex_files::save_file(file, stored_dump())) {
        screen_printf("+++ Error writing file: %s\n", file.c_str());
        v1_close();
        return CAPTURE_WRITE_FAILED;
    }
    screen_printf("Exiting - File saved\n");
    v1_close();
    return CAPTURE_SAVED;
}

namespace {

int run(int argc, char** argv) {
    // Before the driver is looked for, and before "--help" could be taken for a file name.
    if (platform::word_given(argc, argv, "--version")) {
        screen_printf("MIDI SYSEX Dumper - MSDOS version %s - (c) 1992\n", kVersion);
        return 0;
    }
    screen_printf("MIDI SYSEX Dumper - MSDOS version %s - ", kVersion);
    screen_printf("(c) 1992\n");
    screen_printf("%s\n", std::string(73, '-').c_str());
    if (platform::word_given(argc, argv, "--help")) {
        print_usage();
        screen_printf("\n   MIDI ports: dumaro reads MIDI input 1 (2 with -x) of the driver that VAPI_DRIVER\n"
                      "   chooses (see 'man 7 vapi'); 'vapi ports' lists the ports there are.\n");
        return 0;
    }

    if (vapi_id() == nullptr) {
        screen_printf("Error: no VAPI driver found\n");
        screen_printf("Please run the appropriate .COM file for your interface, then ");
        screen_printf("restart\n");
        return 1;
    }
    vxpi_stats(&state.driver_stats);
    if (state.driver_stats.inputs <= state.in_port) {
        screen_printf("Error: Input port %d is not valid for device.\n", state.in_port + 1);
        return 1;
    }
    if (argc < 2) {
        print_usage();
        return 0;
    }
    const std::string argument = argv[1];
    if (set_filter(argument) == 0) {
        screen_printf("++ Error: File name missing, or options out of order.\n\n");
        screen_printf("%s", kUsageLine);
        return 0;
    }
    if (argc == 3) set_filter(argv[2]);
    screen_printf("** Using INPUT Port %d. Any MAJOR MIDI event will abort action.\n", state.channel + 1);

    const sysex_files::DumpNames names = sysex_files::form_names(argument);
    if (names.extension_removed) screen_printf("\n++ Supplied File Extension Removed ++\n");
    // The dump file is only tried here; what it holds stays until a save replaces it.
    if (!sysex_files::can_save(names.filename)) {
        screen_printf("+++ Cannot open SYSEX output file: %s\n", argument.c_str());
        return 1;
    }
    state.file_flag = 1;

    screen_printf("** Please Initiate SYSEX Dump on the remote MIDI hardware\n");
    platform::screen_flush();
    const int16_t vret = get_sysex(names.filename);
    if (vret == CAPTURE_WRITE_FAILED) return 1;
    if (vret != CAPTURE_SAVED) return state.failed ? 1 : 0;
    // From here on a quit signal leaves a saved dump without its description: said once.
    if (platform::quit_requested()) {
        sysex_files::description_not_written(names);
        return 0;
    }

    platform::discard_type_ahead();  // an Enter typed after the F is no answer
    screen_printf("\n>> Do you want to create a .SDT file ? (Y/N) : ");
    platform::screen_flush();
    std::string answer;
    platform::read_line(answer);
    if (platform::quit_requested()) {
        sysex_files::description_not_written(names);
        return 0;
    }
    if (answer.empty() || (answer[0] != 'Y' && answer[0] != 'y')) return 0;
    if (!sysex_files::can_save(names.alt_filename)) {
        screen_printf("+++ Cannot open additional info file: %s\n", argument.c_str());
        return 1;
    }
    state.file_flag = 2;

    std::string description;
    sysex_files::add_text_line(description, "SYSEX-FILE-NAME: %s\n", names.mod_filename);
    // A quit signal during the questions leaves any earlier description as it was.
    if (!sysex_files::get_alt_info(description)) {
        sysex_files::description_not_written(names);
        return 0;
    }
    if (!sysex_files::save_file(names.alt_filename, description)) {
        screen_printf("+++ Error writing file: %s\n", names.alt_filename.c_str());
        return 1;
    }
    screen_printf("\n>> Files created are: %s, %s\n", names.filename.c_str(), names.alt_filename.c_str());
    screen_printf("DUMARO finished\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    platform::install_quit_signals();
    // Raw keys from the start; no key ends the capture (a quit signal does).
    platform::open_keys("");
    const int code = run(argc, argv);
    platform::screen_flush();
    platform::restore_terminal();
    return code;
}

}  // namespace dumaro

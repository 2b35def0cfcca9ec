// The frame of tossin: banner, driver check, usage, arguments, send.
#include "tossin.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/command_line.h"
#include "platform/files.h"
#include "platform/program.h"
#include "platform/reasons.h"
#include "platform/screen.h"
#include "platform/visible.h"
#include "sysex_capture/dump_files.h"
#include "texts.h"

namespace tossin {

State state;

namespace {

using platform::screen_printf;

void rule() { screen_printf(texts::kRule, std::string(texts::kRuleLength, '-').c_str()); }

void usage() {
    for (const char* line : {texts::kSupports, texts::kAppropriate, texts::kDriverNeeded})
        screen_printf("%s", line);
    screen_printf("%s\n", texts::kUsage);
    for (const char* line : {texts::kUsageFilename1, texts::kUsageFilename2, texts::kUsageDelay1, texts::kUsageDelay2,
                             texts::kUsageDelay3, texts::kUsageDelay4, texts::kUsageDelay5, texts::kUsageOptions})
        screen_printf("%s", line);
    screen_printf(texts::kExamples1, texts::kExamples1Argument);
    screen_printf(texts::kExamples2, texts::kExamples2Argument);
    screen_printf("%s%s", texts::kNote1, texts::kNote2);
}

void order_error() { screen_printf("%s%s", texts::kOutOfOrder, texts::kUsage); }

// The driver and its output port: false after the message that says which is missing.
bool output_usable() {
    if (vapi_id() == nullptr) {
        screen_printf("%s%s%s", texts::kNoDriver, texts::kRunCom, texts::kRestart);
        return false;
    }
    vxpi_stats(&state.driver_stats);
    if (state.driver_stats.outputs <= state.out_port && vxpi_sound_enquire(state.out_port) == nullptr) {
        screen_printf(texts::kBadOutput, state.out_port + 1);
        vapi_port_missing(false, state.out_port);
        return false;
    }
    return true;
}

// The dump file opened and sized, its size said; null after the message.
std::FILE* opened_dump(const std::string& argument) {
    const std::string filename = sysex_files::dump_path(argument);
    const std::optional<uint64_t> found = platform::file_size(filename);
    if (found) screen_printf(texts::kTotalSize, static_cast<long long>(*found));
    std::FILE* ptr = sysex_files::open_dump(filename);
    if (ptr == nullptr) {
        const int error = errno;
        screen_printf(texts::kCannotOpen, platform::visible(argument).c_str());
        platform::say_not_opened(argument, ".SYX", error);
        return nullptr;
    }
    // A file the search does not list (a pipe, a device) is sized from the open file.
    const std::optional<uint64_t> size = found ? found : sysex_files::opened_size(ptr);
    state.sized = size.has_value();
    state.file_size = static_cast<int64_t>(size.value_or(0));
    state.dump_open = true;
    return ptr;
}

// The words after the file's name (the delay, the port), then the send: the exit code.
int send_file(std::FILE* ptr, int args, char** argv) {
    int16_t delay_value = kMinDelay;
    if (args >= 2 && set_filter(argv[2]) == -1) {
        delay_value = delay_from(argv[2]);
        screen_printf(texts::kDelay, delay_value);
    }
    if (args == 3 && set_filter(argv[3]) == -1) {
        order_error();
        return 0;
    }
    screen_printf(texts::kUsingPort, state.out_port + 1);
    platform::screen_flush();
    send_sysex(ptr, delay_value);
    return state.failed ? 1 : 0;
}

int run(int argc, char** argv) {
    // Before the driver is looked for, and before "--help" could be taken for a file name.
    if (platform::word_given(argc, argv, "--version")) {
        screen_printf(texts::kBanner + 1, texts::kVersion, texts::kMark);
        return 0;
    }
    screen_printf(texts::kBanner, texts::kVersion, texts::kMark);
    if (platform::word_given(argc, argv, "--help")) {
        rule();
        usage();
        screen_printf("%s", texts::kDriverHelp);
        return 0;
    }
    if (!output_usable()) return 1;
    rule();

    const int args = argc - 1;
    if (args == 0) {
        usage();
        return 0;
    }
    const std::string argument = argv[1];
    if (set_filter(argument) == 0) {
        order_error();
        return 0;
    }
    std::FILE* ptr = opened_dump(argument);
    if (ptr == nullptr) return 1;
    const int code = send_file(ptr, args, argv);
    std::fclose(ptr);
    return code;
}

}  // namespace

int main(int argc, char** argv) { return platform::run_program(argc, argv, {platform::kQuitOnEsc, run}); }

}  // namespace tossin

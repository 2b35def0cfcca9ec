// The frame of pellix: banner, driver check, arguments, log file, port checks,
// monitoring, trailer.
#include "pellix.h"

#include <string>

#include "platform/command_line.h"
#include "platform/files.h"
#include "platform/program.h"
#include "platform/screen.h"
#include "texts.h"

namespace pellix {

State state;

namespace {

using platform::screen_printf;

// The banner and the usage, shown at every start.
void banner() {
    screen_printf(texts::kBanner, texts::kVersion, texts::kMark);
    screen_printf(texts::kSupports, texts::kInterfacesWith);
    for (const char* line : {texts::kDriverNeeded, texts::kUsage, texts::kOptionsAre, texts::kOptionA, texts::kOptionC,
                             texts::kOptionR, texts::kOptionX, texts::kExamples, texts::kExample1, texts::kExample2,
                             texts::kNote, texts::kNoteEnd, texts::kOverflow})
        screen_printf("%s", line);
}

// A file-name argument: the new log file, with its header lines.
bool open_log(const std::string& name) {
    if (state.log != nullptr && !close_log()) {
        screen_printf(texts::kWriteError, state.filename.c_str());
        return false;
    }
    state.filename = name;
    state.log_failed = false;
    state.log = platform::open_output(state.filename);
    if (state.log == nullptr) {
        screen_printf(texts::kCannotOpen, state.filename.c_str());
        return false;
    }
    state.file_flag = 1;
    // The maker's mark follows the title's "-" after a blank, as in the banner.
    log_printf(texts::kLogTitle, texts::kVersion);
    log_printf(texts::kLogTitleMark, texts::kMark, texts::kLogTitleEnd);
    log_printf(texts::kLogFile, state.filename.c_str(), texts::kLogFileDashes);
    return true;
}

void option_summary() {
    if (state.show_clock == 0) {
        screen_printf("%s", texts::kClockScreen);
        log_printf("%s", texts::kClockLog);
    }
    if (state.raw_mode == 1) {
        screen_printf("%s%s", texts::kRawScreen1, texts::kRawScreen2);
        log_printf(texts::kRawLogFormat, texts::kRawLog1, texts::kRawLog2);
    }
    if (state.channel == 1) {
        screen_printf("%s", texts::kPort2Screen);
        log_printf("%s", texts::kPort2Log);
    } else {
        log_printf("%s", texts::kPort1Log);
    }
}

int run(int argc, char** argv) {
    // Before anything else is read: "--help" would otherwise be the option letters h, e, l, p.
    if (platform::word_given(argc, argv, "--version")) {
        screen_printf(texts::kBanner + 1, texts::kVersion, texts::kMark);  // without its blank line
        return 0;
    }
    banner();
    if (platform::word_given(argc, argv, "--help")) {
        screen_printf("%s", texts::kDriverHelp);
        return 0;
    }

    state.drv_str = vapi_id();
    if (state.drv_str == nullptr) {
        screen_printf("%s", texts::kNoDriver);
        screen_printf("%s%s", texts::kRunCom, texts::kRestart);
        return 1;
    }

    for (int i = 1; i < argc; ++i) {
        state.xinfo = argv[i];
        if (state.xinfo.empty() || state.xinfo.front() != '-') {
            if (!open_log(state.xinfo)) return 1;
        } else {
            set_filter(state.xinfo);
        }
    }
    option_summary();

    if (state.channel == 1) {
        ++state.in_port;
        ++state.out_port;
    }
    vxpi_stats(&state.driver_stats);
    if (!(state.in_port < state.driver_stats.inputs)) {
        screen_printf(texts::kBadInput, state.in_port + 1);
        screen_printf("%s", texts::kOnePort);
        log_printf("%s", texts::kLogBadInput);
        return 1;
    }
    if (!(state.out_port < state.driver_stats.outputs)) {
        state.drv_str = vxpi_sound_enquire(state.out_port);
        if (state.drv_str == nullptr) {
            screen_printf(texts::kBadOutput, state.out_port + 1);
            screen_printf("%s", texts::kOnePort);
            log_printf("%s", texts::kLogBadOutput);
            return 1;
        }
    }

    // Header and option lines reach the file before monitoring, so a log that cannot
    // be written is said before any MIDI is missed in it.
    if (!flush_log()) return 1;

    screen_printf(texts::kStarting, texts::kStartingBefore, texts::kStartingAfter);
    loop_function(state.log);
    if (state.log_failed) return 1;

    if (state.file_flag == 1) {
        log_printf(texts::kFinished, texts::kFinishedDashes, texts::kFinishedDashes);
        if (!close_log()) return 1;
        screen_printf(texts::kSeeFile, state.filename.c_str());
    }
    return state.failed ? 1 : 0;
}

// A log still open is closed; if it could not be written in full the user hears so and
// the run fails.
int close_log_at_exit(int code) {
    if (close_log()) return code;
    screen_printf(texts::kWriteError, state.filename.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    return platform::run_program(argc, argv, {platform::kQuitOnEscOrQ, run, close_log_at_exit});
}

}  // namespace pellix

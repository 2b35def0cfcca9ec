// The frame of pellix: banner, driver check, arguments, log file, port checks,
// monitoring, trailer.
#include "pellix.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/command_line.h"
#include "platform/files.h"
#include "platform/program.h"
#include "platform/reasons.h"
#include "platform/screen.h"
#include "platform/visible.h"
#include "texts.h"

namespace pellix {

Settings settings;
Program program;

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

// The log file, with its header lines.
bool open_log(const std::string& name) {
    program.filename = name;
    program.log = platform::open_output(program.filename);
    if (program.log == nullptr) {
        const int error = errno;
        screen_printf(texts::kCannotOpen, platform::visible(program.filename).c_str());
        platform::say_cannot("open", program.filename, std::strerror(error));
        return false;
    }
    program.logging = true;
    // The maker's mark follows the title's "-" after a blank, as in the banner.
    log_printf(texts::kLogTitle, texts::kVersion);
    log_printf(texts::kLogTitleMark, texts::kMark, texts::kLogTitleEnd);
    log_printf(texts::kLogFile, program.filename.c_str(), texts::kLogFileDashes);
    return true;
}

void option_summary() {
    if (settings.show_clock == 0) {
        screen_printf("%s", texts::kClockScreen);
        log_printf("%s", texts::kClockLog);
    }
    if (settings.raw_mode == 1) {
        screen_printf("%s%s", texts::kRawScreen1, texts::kRawScreen2);
        log_printf(texts::kRawLogFormat, texts::kRawLog1, texts::kRawLog2);
    }
    if (settings.channel == 1) {
        screen_printf("%s", texts::kPort2Screen);
        log_printf("%s", texts::kPort2Log);
    } else {
        log_printf("%s", texts::kPort1Log);
    }
}

// The words before the banner, the banner, and the driver: an exit code when the run
// ends there, else -1.
int start(int argc, char** argv) {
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
    if (vapi_id() == nullptr) {
        screen_printf("%s", texts::kNoDriver);
        screen_printf("%s%s", texts::kRunCom, texts::kRestart);
        return 1;
    }
    return -1;
}

bool is_file_name(const std::string& argument) { return argument.empty() || argument.front() != '-'; }

// A file name given before the last one: neither created nor emptied (a command line
// typed wrong must not destroy a user's file), and said on stderr.
void leave_alone(const std::string& name, const std::string& log) {
    if (name == log) return;
    platform::screen_flush();
    std::fprintf(stderr, texts::kLeftAlone, platform::visible(name).c_str(), platform::visible(log).c_str());
}

// Option words in order, and the log: the last file name given. False after a log that
// could not be opened.
bool read_arguments(int argc, char** argv) {
    int last_name = 0;
    for (int i = 1; i < argc; ++i)
        if (is_file_name(argv[i])) last_name = i;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (!is_file_name(argument)) set_filter(argument);
        else if (i != last_name) leave_alone(argument, argv[last_name]);
        else if (!open_log(argument)) return false;
    }
    return true;
}

// The ports the options chose exist (an output may also be a sound device); false
// after saying which does not.
bool ports_usable() {
    if (settings.channel == 1) {
        ++settings.in_port;
        ++settings.out_port;
    }
    vxpi_stats(&program.driver_stats);
    if (!(settings.in_port < program.driver_stats.inputs)) {
        screen_printf(texts::kBadInput, settings.in_port + 1);
        screen_printf("%s", texts::kOnePort);
        log_printf("%s", texts::kLogBadInput);
        vapi_port_missing(true, settings.in_port);
        return false;
    }
    if (!(settings.out_port < program.driver_stats.outputs)) {
        if (vxpi_sound_enquire(settings.out_port) == nullptr) {
            screen_printf(texts::kBadOutput, settings.out_port + 1);
            screen_printf("%s", texts::kOnePort);
            log_printf("%s", texts::kLogBadOutput);
            vapi_port_missing(false, settings.out_port);
            return false;
        }
    }
    return true;
}

// Monitoring, then the log's trailer; the exit code.
int monitor() {
    screen_printf(texts::kStarting, texts::kStartingBefore, texts::kStartingAfter);
    loop_function(program.log);
    if (program.logging) {
        log_printf(texts::kFinished, texts::kFinishedDashes, texts::kFinishedDashes);
        if (close_log()) screen_printf(texts::kSeeFile, platform::visible(program.filename).c_str());
    }
    return program.failed || program.log_failed ? 1 : 0;
}

int run(int argc, char** argv) {
    if (const int code = start(argc, argv); code >= 0) return code;
    if (!read_arguments(argc, argv)) return 1;
    option_summary();
    if (!ports_usable()) return 1;
    // Header and option lines reach the file before monitoring, so a log that cannot
    // be written is said before any MIDI is missed in it.
    if (!flush_log()) return 1;
    return monitor();
}

// A log still open is closed; if it could not be written in full the user hears so
// (unless already told) and the run fails.
int close_log_at_exit(int code) {
    close_log();
    drop_failed_log();
    return program.log_failed ? 1 : code;
}

}  // namespace

int main(int argc, char** argv) {
    return platform::run_program(argc, argv, {platform::kQuitOnEscOrQ, run, close_log_at_exit});
}

}  // namespace pellix

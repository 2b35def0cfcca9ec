// The frame of korval: banner, usage, driver check, arguments, summary, loop.
#include "korval.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/command_line.h"
#include "platform/files.h"
#include "platform/program.h"
#include "platform/reasons.h"
#include "platform/screen.h"
#include "platform/visible.h"
#include "platform/wait.h"
#include "texts.h"

namespace korval {

// Turns the command line into filled-in settings and one processing run. run answers the version
// and help requests, checks for the driver, resets the tables, then takes the words from left to
// right, reading definition files and option letters into the same shared settings. Only after
// that are the ports checked, the random offsets drawn and the summary printed, since all three
// depend on the final settings. The loop then works from settings and program, and leaves its
// failure mark in program.failed for the exit code.
Settings settings;
Program program;

namespace {

using platform::screen_printf;

void banner() {
    screen_printf(texts::kBanner, texts::kVersion, texts::kMark);
    screen_printf(texts::kSupports, texts::kInterfacesWith);
    screen_printf("%s", texts::kDriverNeeded);
}

void usage() {
    for (const char* line : {texts::kUsage, texts::kUsageFilename, texts::kUsageVelocity, texts::kUsageSmall,
                             texts::kUsageMedium, texts::kUsageLarge, texts::kUsageActive, texts::kUsageClock,
                             texts::kUsageDisplay, texts::kUsageThru, texts::kExamples, texts::kExample1,
                             texts::kExample2})
        screen_printf("%s", line);
    screen_printf(texts::kNote, texts::kNoteArgument);
    screen_printf(texts::kNoteEnd, texts::kNoteEndArgument);
}

// False after the fatal message.
bool take_file_word(const std::string& word, std::string& filename) {
    // Only the last path component is tested, so "v1.0/show" passes while "show.1" is refused.
    if (platform::base_name(word).find('.') != std::string_view::npos) {
        screen_printf(texts::kHasExtension, platform::visible(word).c_str());
        screen_printf("%s", texts::kRestartWithoutDot);
        return false;
    }
    filename = platform::with_extension(word, texts::kExtension);
    std::FILE* ptr = platform::open_input(filename);
    if (ptr == nullptr) {
        // Kept before anything is printed, because a later library call may overwrite errno.
        const int error = errno;
        screen_printf(texts::kCannotOpen, platform::visible(filename).c_str());
        platform::say_not_opened(word, texts::kExtension, error);
        return false;
    }
    settings.from_file = true;
    read_definition_file(ptr);
    std::fclose(ptr);
    return true;
}

// Port numbers count from 0 and are shown from 1: in_port 0 needs at least one input, and is
// called 1 in the message. An output beyond the driver's count still passes if vxpi_sound_enquire
// knows it.
bool ports_usable() {
    vxpi_stats(&program.driver_stats);
    if (!(program.driver_stats.inputs > settings.in_port)) {
        screen_printf(texts::kBadInput, settings.in_port + 1);
        screen_printf("%s", texts::kOnePort);
        vapi_port_missing(true, settings.in_port);
        return false;
    }
    if (!(program.driver_stats.outputs > settings.out_port) && vxpi_sound_enquire(settings.out_port) == nullptr) {
        screen_printf(texts::kBadOutput, settings.out_port + 1);
        screen_printf("%s", texts::kOnePort);
        vapi_port_missing(false, settings.out_port);
        return false;
    }
    return true;
}

int run(int argc, char** argv) {
    // Long options are looked for first, so "--help" is not read as the option letters l, p.
    if (platform::word_given(argc, argv, "--version")) {
        // Skips the first character of the banner's format.
        screen_printf(texts::kBanner + 1, texts::kVersion, texts::kMark);
        return 0;
    }
    banner();
    if (argc < 2 || platform::word_given(argc, argv, "--help")) {
        usage();
        if (argc >= 2) screen_printf("%s", texts::kDriverHelp);
        return 0;
    }
    // Comes after the help, so that the usage can be read without a driver.
    if (vapi_id() == nullptr) {
        screen_printf("%s%s%s", texts::kNoDriver, texts::kRunCom, texts::kRestart);
        return 1;
    }
    // Must precede the words: it overwrites the remap and split tables with their defaults, and
    // would wipe out definitions already read.
    init_globals();
    std::string filename;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // An empty word counts as a file name; testing for it first also keeps set_filter to words
        // with a dash.
        if (word.empty() || word[0] != '-') {
            if (!take_file_word(word, filename)) return 1;
        } else {
            set_filter(word);
        }
        // A quit request makes read_definition_file stop early, so without this look the run would
        // go on with half a definition.
        if (platform::interrupted()) {
            // Asked to quit while reading the definitions: as the quit key does later.
            quit_message();
            return 0;
        }
    }
    // With several files their definitions add up in settings, but filename holds just the last
    // one.
    if (settings.from_file) screen_printf(texts::kFinishedParsing, platform::visible(filename).c_str());
    if (!ports_usable()) return 1;
    // Needs the final random_span, and does nothing while that is -1.
    set_random();
    screen_printf(texts::kStarting, texts::kStartingBefore, texts::kStartingAfter);
    print_summary();
    screen_printf(texts::kProcessing, texts::kProcessingBefore, texts::kProcessingAfter);
    loop_function();
    return program.failed ? 1 : 0;
}

}  // namespace

void print_summary() {
    screen_printf("%s", texts::kDeclared);
    if (settings.thru) screen_printf("%s", texts::kThruMode);
    if (settings.trace) screen_printf(texts::kDisplayMode, texts::kSlowThroughput);
    // Entries from bump_count on keep their -1 defaults and would print as channel 0.
    for (int i = 0; i < settings.bump_count; ++i)
        screen_printf(texts::kChannelBump, settings.bumps[i].from + 1, settings.bumps[i].to + 1);
    if (!settings.show_active) screen_printf("%s", texts::kActiveRemoved);
    if (!settings.show_clock) screen_printf("%s", texts::kClockRemoved);
    if (settings.notes_remapped) screen_printf("%s", texts::kNotesRemapped);
    if (settings.controllers_remapped) screen_printf(texts::kControllersRemapped, settings.controller_remap_count);
    if (settings.split) screen_printf(texts::kSplits, settings.split_count, settings.split_channel + 1);
    // Channel -1 stands for no filter; a channel without pressure or pitch chosen prints nothing
    // either.
    if (settings.filter_channel != -1 && (settings.filter_pressure || settings.filter_pitch)) {
        screen_printf("%s", texts::kFilterOut);
        if (settings.filter_pressure) screen_printf("%s", texts::kFilterAfter);
        if (settings.filter_pitch) screen_printf("%s", texts::kFilterPitch);
        screen_printf(texts::kFilterChannel, settings.filter_channel + 1);
    }
    if (settings.transposing) screen_printf(texts::kTranspose, settings.transpose_by, settings.transpose_channel + 1);
    if (settings.velocity_channel != -1) screen_printf(texts::kVelocityChannel, settings.velocity_channel + 1);
    if (settings.velocity != -1) {
        screen_printf(texts::kVelocityCentre, settings.velocity);
        // Turns the span back into a distance from the centre: 9 prints 4, 17 prints 8, 33 prints
        // 16.
        if (settings.random_span != -1) screen_printf(texts::kVelocityRandom, (settings.random_span - 1) / 2);
    }
}

// Being inside the namespace, this is an ordinary function and not the process's entry point.
int main(int argc, char** argv) { return platform::run_program(argc, argv, {platform::kQuitOnEscOrQ, run}); }

}  // namespace korval

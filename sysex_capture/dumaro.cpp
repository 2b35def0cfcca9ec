// The frame of dumaro: banner, driver check, usage, arguments, capture, description.
#include "dumaro.h"

#include <string>

#include "dump_files.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/program.h"
#include "platform/reasons.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "platform/visible.h"
#include "texts.h"

namespace dumaro {

State state;

namespace {

using platform::screen_printf;

void banner() {
    screen_printf(texts::kBanner, texts::kVersion, texts::kMark);
    screen_printf(texts::kRule, std::string(texts::kRuleLength, '-').c_str());
}

void usage() {
    screen_printf("%s", texts::kSupports);
    screen_printf(texts::kDriverNeeded, texts::kDefaultPort);
    for (const char* line : {texts::kUsage, texts::kUsageFilename1, texts::kUsageFilename2, texts::kUsageOptions})
        screen_printf("%s", line);
    screen_printf(texts::kExamples1, texts::kExamples1Argument);
    for (const char* line : {texts::kExamples2, texts::kCreates1, texts::kCreates2, texts::kSyxExtension,
                             texts::kSdtExtension, texts::kNote1, texts::kNote2, texts::kNote3, texts::kNote4})
        screen_printf("%s", line);
}

// After a saved dump: the question, the dialogue and the description file.
int describe(const std::string& argument, const sysex_files::DumpNames& names) {
    // From here on a quit signal leaves a saved dump without its description: said once.
    if (platform::quit_requested()) {
        sysex_files::description_not_written(names);
        return 0;
    }
    platform::discard_type_ahead();  // an Enter typed after the F is no answer
    screen_printf("%s", texts::kAskSdt);
    platform::screen_flush();
    std::string answer;
    platform::read_line(answer);
    if (platform::quit_requested()) {
        sysex_files::description_not_written(names);
        return 0;
    }
    if (answer.empty() || (answer[0] != 'Y' && answer[0] != 'y')) return 0;
    if (std::string reason; !sysex_files::can_save(names.alt_filename, reason)) {
        screen_printf(texts::kCannotOpenSdt, platform::visible(argument).c_str());
        platform::say_cannot("save", names.alt_filename, reason);
        return 1;
    }
    state.files = Files::dump_and_description;

    std::string description;
    sysex_files::add_text_line(description, texts::kFileName, names.mod_filename);
    // A quit signal during the questions leaves any earlier description as it was; a
    // reader of the screen that left leaves the description asked for unsaved: a failure.
    if (!sysex_files::get_alt_info(description)) {
        sysex_files::description_not_written(names);
        return platform::screen_closed() ? 1 : 0;
    }
    if (!save(names.alt_filename, description)) return 1;
    screen_printf(texts::kFilesCreated, platform::visible(names.filename).c_str(),
                  platform::visible(names.alt_filename).c_str());
    screen_printf("%s", texts::kFinished);
    return 0;
}

int run(int argc, char** argv) {
    // Before the driver is looked for, and before "--help" could be taken for a file name.
    if (platform::word_given(argc, argv, "--version")) {
        screen_printf(texts::kBanner, texts::kVersion, texts::kMark);
        return 0;
    }
    banner();
    if (platform::word_given(argc, argv, "--help")) {
        usage();
        screen_printf("%s", texts::kDriverHelp);
        return 0;
    }
    if (vapi_id() == nullptr) {
        screen_printf("%s%s%s", texts::kNoDriver, texts::kRunCom, texts::kRestart);
        return 1;
    }
    vxpi_stats(&state.driver_stats);
    if (state.driver_stats.inputs <= state.in_port) {
        screen_printf(texts::kBadInput, state.in_port + 1);
        vapi_port_missing(true, state.in_port);
        return 1;
    }
    if (argc < 2) {
        usage();
        return 0;
    }
    const std::string argument = argv[1];
    if (set_filter(argument) == 0) {
        screen_printf("%s%s", texts::kOutOfOrder, texts::kUsage);
        return 0;
    }
    if (argc == 3) set_filter(argv[2]);
    screen_printf(texts::kUsingPort, state.channel + 1);

    const sysex_files::DumpNames names = sysex_files::form_names(argument);
    if (names.extension_removed) screen_printf("%s", texts::kExtensionRemoved);
    // The dump file is only tried here; what it holds stays until a save replaces it.
    if (std::string reason; !sysex_files::can_save(names.filename, reason)) {
        screen_printf(texts::kCannotOpenDump, platform::visible(argument).c_str());
        platform::say_cannot("save", names.filename, reason);
        return 1;
    }
    state.files = Files::dump;

    screen_printf("%s", texts::kInitiate);
    platform::screen_flush();
    const int16_t capture = get_sysex(names.filename);
    if (capture == CAPTURE_WRITE_FAILED) return 1;
    if (capture != CAPTURE_SAVED) return state.failed ? 1 : 0;
    return describe(argument, names);
}

}  // namespace

// No key ends the capture (a quit signal does).
int main(int argc, char** argv) { return platform::run_program(argc, argv, {platform::kNoQuitKeys, run}); }

}  // namespace dumaro

// The frame of korval: banner, usage, driver check, arguments, summary, loop.
#include "korval.h"

#include <cstdio>
#include <string>

#include "platform/command_line.h"
#include "platform/files.h"
#include "platform/program.h"
#include "platform/screen.h"
#include "platform/wait.h"
#include "texts.h"

namespace korval {

State state;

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
bool take_file_word(const std::string& xinfo, std::string& filename) {
    if (platform::base_name(xinfo).find('.') != std::string_view::npos) {
        screen_printf(texts::kHasExtension, xinfo.c_str());
        screen_printf("%s", texts::kRestartWithoutDot);
        return false;
    }
    filename = platform::with_extension(xinfo, texts::kExtension);
    std::FILE* ptr = platform::open_input(filename);
    if (ptr == nullptr) {
        screen_printf(texts::kCannotOpen, filename.c_str());
        return false;
    }
    state.file_flag = 1;
    read_definition_file(ptr);
    std::fclose(ptr);
    return true;
}

bool ports_usable() {
    vxpi_stats(&state.driver_stats);
    if (!(state.driver_stats.inputs > state.in_port)) {
        screen_printf(texts::kBadInput, state.in_port + 1);
        screen_printf("%s", texts::kOnePort);
        return false;
    }
    if (!(state.driver_stats.outputs > state.out_port) && vxpi_sound_enquire(state.out_port) == nullptr) {
        screen_printf(texts::kBadOutput, state.out_port + 1);
        screen_printf("%s", texts::kOnePort);
        return false;
    }
    return true;
}

int run(int argc, char** argv) {
    // Long options are looked for first, so "--help" is not read as the option letters l, p.
    if (platform::word_given(argc, argv, "--version")) {
        screen_printf(texts::kBanner + 1, texts::kVersion, texts::kMark);
        return 0;
    }
    banner();
    if (argc < 2 || platform::word_given(argc, argv, "--help")) {
        usage();
        if (argc >= 2) screen_printf("%s", texts::kDriverHelp);
        return 0;
    }
    if (vapi_id() == nullptr) {
        screen_printf("%s%s%s", texts::kNoDriver, texts::kRunCom, texts::kRestart);
        return 1;
    }
    init_globals();
    std::string filename;
    for (int i = 1; i < argc; ++i) {
        const std::string xinfo = argv[i];
        if (xinfo.empty() || xinfo[0] != '-') {
            if (!take_file_word(xinfo, filename)) return 1;
        } else {
            set_filter(xinfo);
        }
        if (platform::interrupted()) {
            // Asked to quit while reading the definitions: as the quit key does later.
            quit_message();
            return 0;
        }
    }
    if (state.file_flag == 1) screen_printf(texts::kFinishedParsing, filename.c_str());
    if (!ports_usable()) return 1;
    set_random();
    screen_printf(texts::kStarting, texts::kStartingBefore, texts::kStartingAfter);
    print_summary();
    screen_printf(texts::kProcessing, texts::kProcessingBefore, texts::kProcessingAfter);
    loop_function();
    return state.failed ? 1 : 0;
}

}  // namespace

void print_summary() {
    screen_printf("%s", texts::kDeclared);
    if (state.thru_flag == 1) screen_printf("%s", texts::kThruMode);
    if (state.xdebug == 1) screen_printf(texts::kDisplayMode, texts::kSlowThroughput);
    for (int i = 0; i <= state.cb_cnt; ++i) screen_printf(texts::kChannelBump, state.cb[i].ichan + 1, state.cb[i].ochan + 1);
    if (state.show_active == 0) screen_printf("%s", texts::kActiveRemoved);
    if (state.show_clock == 0) screen_printf("%s", texts::kClockRemoved);
    if (state.remap_flag == 1) screen_printf("%s", texts::kNotesRemapped);
    if (state.cremap_flag == 1) screen_printf(texts::kControllersRemapped, state.cr_cnt + 1);
    if (state.split_flag == 1) screen_printf(texts::kSplits, state.sp_cnt + 1, state.sp_chan + 1);
    if (state.filt_chan != -1 && (state.filt_after == 1 || state.filt_pitch == 1)) {
        screen_printf("%s", texts::kFilterOut);
        if (state.filt_after == 1) screen_printf("%s", texts::kFilterAfter);
        if (state.filt_pitch == 1) screen_printf("%s", texts::kFilterPitch);
        screen_printf(texts::kFilterChannel, state.filt_chan + 1);
    }
    if (state.trans_flag == 1) screen_printf(texts::kTranspose, state.tr_val, state.tr_chan + 1);
    if (state.vel_chan != -1) screen_printf(texts::kVelocityChannel, state.vel_chan + 1);
    if (state.velocity != -1) {
        screen_printf(texts::kVelocityCentre, state.velocity);
        if (state.xrandom != -1) screen_printf(texts::kVelocityRandom, (state.xrandom - 1) / 2);
    }
}

int main(int argc, char** argv) { return platform::run_program(argc, argv, {platform::kQuitOnEscOrQ, run}); }

}  // namespace korval

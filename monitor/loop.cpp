// The monitor loop: every received byte goes on to the output unchanged, then the
// decoder shows it.
#include <cstdio>

#include "midi_driver/in_cycle.h"
#include "pellix.h"
#include "platform/console.h"
#include "platform/program.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "platform/wait.h"
#include "texts.h"

namespace pellix {

namespace {

// The thru handed to the driver: every byte goes on where it arrives (on JACK in the
// same cycle), whatever the display is doing, whole messages or none; a copy stays for
// the display.
using HandOff = vapi::InCycle<Thru>;

constexpr platform::CutTexts kCutTexts{texts::kSysexCut, texts::kSysexCutShort, texts::kBytesDropped, texts::kMoreCuts};

void say_thru_error(int16_t status) {
    platform::screen_printf(texts::kOutputError, status);
    program.failed = true;
}

// What the thru posted since the last look.
void say_thru_reports(ThruReports& reports) {
    if (const uint64_t missed = vapi::drain(reports.errors, say_thru_error); missed > 0)
        platform::screen_printf(texts::kMoreOutputErrors, static_cast<unsigned long long>(missed));
    program.cut_report.say_posted(reports.cuts, kCutTexts);
}

void open_ports() {
    int16_t result = v1_open(0, 0, program.vapi_stack, 256);
    if (result != 0) platform::screen_printf(texts::kOpenError, result);
    program.failed = program.failed || result != 0;
    result = v1_rxopen(settings.in_port, program.buf, 10000);
    if (result != 0) platform::screen_printf(texts::kRxOpenError, result);
    program.failed = program.failed || result != 0;
    result = v1_txopen(settings.out_port, program.buf2, 256);
    if (result != 0) platform::screen_printf(texts::kTxOpenError, result);
    program.failed = program.failed || result != 0;
}

// The end of monitoring: the thru comes back to this thread, and what it held goes out;
// then its last reports: a cut still open, and the sum of the cuts not said one by one.
void finish_loop(HandOff& hand_off, ThruReports& reports) {
    Thru& thru = hand_off.take_back();
    const int16_t flushed = vapi::flush_failure(settings.out_port);
    say_thru_reports(reports);
    if (flushed != 0) say_thru_error(flushed);
    thru.end_cut();
    program.cut_report.say_posted(reports.cuts, kCutTexts);
    program.cut_report.say_rest(kCutTexts);
    v1_close();
}

// One pass's input: true when monitoring is to end (an input failure or its end).
bool take_input(std::FILE* log, int16_t data) {
    if (data == VAPI_OVERRUN || data == VAPI_PEER_GONE) {
        decoder_lost();
        if (data == VAPI_OVERRUN) display_text(log, texts::kOverrun, data);
    } else if (data < 0 && data != VAPI_NOTHING) {
        platform::screen_printf(texts::kInputError, data);
        // The end of a file or pipe input is the end of the job, not a failure.
        if (data != VAPI_END_OF_INPUT) program.failed = true;
        return true;
    }
    if (data >= 0) {
        decode_byte(log, data);
        platform::screen_sync(false);
    } else {
        // Idle: whoever watches the screen or reads the log sees everything so far.
        platform::screen_sync(true);
        flush_log();
    }
    // A log that cannot be written ends the log, not the music: the thru and the
    // screen go on to the quit.
    if (program.log_failed) [[unlikely]]
        drop_failed_log();
    return false;
}

// A quit signal counts as the quit key; any other key is taken and dropped.
bool quit_wanted() {
    // A quit signal counts as the quit key; any other key is taken and dropped.
    const bool quit = platform::quit_asked(1);
    if (quit) platform::screen_printf(texts::kFinished, texts::kFinishedDashes, texts::kFinishedDashes);
    return quit;
}

}  // namespace

void loop_function(std::FILE* log) {
    open_ports();
    program.decoder = {};
    platform::screen_sync(false);
    ThruReports reports;
    HandOff hand_off(settings, reports);
    hand_off.install(settings.in_port, Thru::pass_on, VAPI_KEEP);

    for (;;) {
        const int16_t data = v1_get(settings.in_port);
        say_thru_reports(reports);
        if (take_input(log, data) || quit_wanted()) {
            finish_loop(hand_off, reports);
            return;
        }
    }
}

}  // namespace pellix

// The processing loop, on the program's thread: opens the driver, hands the processor to
// it (or, with the trace on, runs it here), takes statuses and keys until the run ends,
// then takes the processor back and ends the run.
#include "korval.h"
#include "midi_driver/in_cycle.h"
#include "platform/console.h"
#include "platform/program.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "platform/wait.h"
#include "texts.h"

using platform::screen_printf;

namespace korval {
namespace {

// Keys read in one pass at the most: an input of keys that never ends (/dev/zero) leaves
// room for MIDI and for a look at the quit flag.
constexpr int kKeysPerPass = 64;

using HandOff = vapi::InCycle<Processor>;

// The look at the keyboard that follows every byte taken: while nothing has come (no key,
// no signal) one load. True when the run is to end.
bool quit_wanted(bool idle) {
    if (!idle && !platform::attention()) [[likely]]
        return false;
    platform::take_attention();
    return platform::quit_asked(kKeysPerPass);
}

// Bytes still held for the output reach it; a failure there is an output error too.
void flush_output() {
    if (const int16_t result = vapi::flush_failure(settings.out_port); result != 0) {
        program.failed = true;
        screen_printf(texts::kOutputFlush, result);
    }
}

bool open_ports() {
    int16_t result = v1_open(0, 0, program.vapi_stack, 256);
    if (result != 0) screen_printf(texts::kOpenError, result);
    bool opened = result == 0;
    result = v1_rxopen(settings.in_port, program.buf, 10000);
    if (result != 0) screen_printf(texts::kRxOpenError, result);
    opened = opened && result == 0;
    result = v1_txopen(settings.out_port, program.buf2, 256);
    if (result != 0) screen_printf(texts::kTxOpenError, result);
    return opened && result == 0;
}

// The end of the run: the processor back here, its reports said, the notes left sounding
// released, the output flushed. ended_by: as for release_notes.
void end_run(HandOff& hand_off, PostedReports& posted, int16_t ended_by) {
    Processor& processor = hand_off.take_back();
    say_last_reports(processor, posted);
    processor.release_notes(ended_by);
    posted.say();
    if (processor.failed()) program.failed = true;
    if (ended_by != VAPI_OK) {
        screen_printf(texts::kInputError, ended_by);
        // The end of a file or pipe input is the end of the job, not a failure.
        if (ended_by != VAPI_END_OF_INPUT) program.failed = true;
    }
    flush_output();
    if (ended_by == VAPI_OK) quit_message();
    v1_close();
}

// The passes of the run, each one v1_get and a look at the keyboard. here: the processor
// while this thread runs it, null while the driver does (v1_get then answers statuses).
// Returns how the run ended, as for release_notes.
int16_t run_passes(Processor* here, PostedReports& posted) {
    for (;;) {
        const int16_t data = v1_get(settings.in_port);
        if (data >= 0) {
            if (here != nullptr) here->process_byte(data);
            platform::screen_sync(false);
        } else if (data == VAPI_OVERRUN || data == VAPI_PEER_GONE) {
            // A live show goes on: the loss is said, and what follows is processed whole
            // or not at all (a processor the driver runs has heard of it there). A peer
            // that went away the driver says, and waits for it.
            if (here != nullptr) here->input_lost();
            if (data == VAPI_OVERRUN) screen_printf(texts::kOverrun, data);
            platform::screen_sync(true);
        } else if (data != VAPI_NOTHING) {
            return data;
        } else {
            posted.say();
            platform::screen_sync(true);
        }
        // Each byte taken, as each idle pass, is followed by a look at the keyboard.
        if (quit_wanted(data < 0)) return VAPI_OK;
    }
}

}  // namespace

void quit_message() {
    screen_printf(texts::kFinished, texts::kFinishedBefore, texts::kFinishedAfter);
}

void loop_function() {
    if (!open_ports()) program.failed = true;
    platform::screen_sync(true);
    PostedReports posted;
    SaidReports said;
    // The trace prints, which the driver's real-time thread must not: with it on, the
    // processing stays here, and what it reports is said at once, between its lines.
    HandOff hand_off(settings, settings.trace ? static_cast<Reports&>(said) : posted);
    Processor* here = nullptr;
    if (settings.trace || !hand_off.install(settings.in_port, Processor::process_bytes)) here = &hand_off.take_back();
    end_run(hand_off, posted, run_passes(here, posted));
}

}  // namespace korval

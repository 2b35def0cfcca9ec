// The monitor loop: every received byte goes on to the output unchanged, then the
// decoder shows it.
#include <cstdio>

#include "pellix.h"
#include "platform/console.h"
#include "platform/program.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "platform/wait.h"
#include "texts.h"

namespace pellix {

namespace {

// An output whose peer went away is no failure: the driver says so and waits for it.
bool output_error(int16_t vret) { return vret != 0 && vret != VAPI_PEER_GONE; }

// The thru, handed to the driver: every byte goes on where it arrives (on JACK in the
// same cycle), whatever the display is doing, whole messages or none; a copy stays for
// the display.
void thru(const uint8_t* bytes, int32_t count, void* /*context*/) {
    if (bytes == nullptr) {
        thru_lost();  // count is the status: VAPI_OVERRUN or VAPI_PEER_GONE
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (!thru_passes(bytes[i])) continue;
        if (const int16_t vret = v1_putw(state.out_port, bytes[i]); output_error(vret)) state.thru_errors.post(vret);
    }
}

void say_thru_errors() {
    int16_t vret = 0;
    while (state.thru_errors.take(vret)) {
        platform::screen_printf(texts::kOutputError, vret);
        state.failed = true;
    }
    if (const uint64_t lost = state.thru_errors.take_lost(); lost > 0)
        platform::screen_printf(texts::kMoreOutputErrors, static_cast<unsigned long long>(lost));
    say_thru_cuts(false);
}

// The end of monitoring: the thru comes back to this thread, and what it held goes out.
void finish_loop() {
    v1_process(state.in_port, nullptr, nullptr, 0);
    // A port that never opened has said so already.
    if (const int16_t vret = v1_flush(state.out_port);
        output_error(vret) && vret != VAPI_PORT_NOT_OPEN && vret != VAPI_NOT_OPEN)
        state.thru_errors.post(vret);
    say_thru_errors();
    say_thru_cuts(true);
    v1_close();
}

}  // namespace

void loop_function(std::FILE* log) {
    int16_t vret = v1_open(0, 0, state.vapi_stack, 256);
    if (vret != 0) platform::screen_printf(texts::kOpenError, vret);
    state.failed = state.failed || vret != 0;
    vret = v1_rxopen(state.in_port, state.buf, 10000);
    if (vret != 0) platform::screen_printf(texts::kRxOpenError, vret);
    state.failed = state.failed || vret != 0;
    vret = v1_txopen(state.out_port, state.buf2, 256);
    if (vret != 0) platform::screen_printf(texts::kTxOpenError, vret);
    state.failed = state.failed || vret != 0;
    state.decoder = {};
    state.thru = {};
    platform::screen_sync(false);
    v1_process(state.in_port, thru, nullptr, VAPI_KEEP);

    for (;;) {
        const int16_t data = v1_get(state.in_port);
        say_thru_errors();
        if (data == VAPI_OVERRUN || data == VAPI_PEER_GONE) {
            decoder_lost();
            if (data == VAPI_OVERRUN) display_text(log, texts::kOverrun, data);
        } else if (data < 0 && data != VAPI_NOTHING) {
            platform::screen_printf(texts::kInputError, data);
            // The end of a file or pipe input is the end of the job, not a failure.
            if (data != VAPI_END_OF_INPUT) state.failed = true;
            finish_loop();
            return;
        }
        if (data >= 0) {
            decode_byte(log, data);
            platform::screen_sync(false);
        } else {
            // Idle: whoever watches the screen or reads the log sees everything so far.
            platform::screen_sync(true);
            flush_log();
        }
        if (state.log_failed) {
            finish_loop();
            return;
        }
        // A quit signal counts as the quit key; any other key is taken and dropped.
        if (platform::quit_asked(1)) {
            platform::screen_printf(texts::kFinished, texts::kFinishedDashes, texts::kFinishedDashes);
            finish_loop();
            return;
        }
    }
}

}  // namespace pellix

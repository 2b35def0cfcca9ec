// The monitor loop: every received byte goes on to the output unchanged, then the
// decoder turns it into calls of the display operations.
#include <cstdio>

#include "pellix.h"
#include "platform/console.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "platform/wait.h"
#include "texts.h"

namespace pellix {

namespace {

struct Name {
    int16_t number;
    const char* name;
};
constexpr Name kControllerNames[] = {
    {1, "Mod Wheel"},       {2, "Breath Control"},  {4, "Foot Controler"},   {5, "Portamento Time"},
    {6, "Data Entry"},      {7, "Main Volume"},     {33, "Mod Wheel"},       {34, "Breath Control"},
    {36, "Foot Controler"}, {37, "Portamento Time"}, {38, "Data Entry"},     {39, "Main Volume"},
    {64, "Damper Pedal"},   {65, "Portamento"},     {66, "Sustenuto"},       {67, "Soft Petal"},
    {122, "Local Control"}, {123, "All Notes Off"}, {124, "Omni Mode Off"},  {125, "Omni Mode On"},
    {126, "Poly On/Off"},   {127, "Poly On"},
};

// A data byte on a decoded line: its value, then the label its message gives it.
void label_data(std::FILE* log, int16_t data) {
    Decoder& d = state.decoder;
    display_minor(log, data);
    if (d.note_flag == 2) {
        display_trans(log, texts::kVelocity);
        d.note_flag = 0;
    }
    if (d.note_flag == 1) {
        display_trans(log, texts::kNoteNumber);
        d.note_flag = 2;
    }
    if (d.poly_flag == 2) {
        display_trans(log, texts::kPressure);
        d.poly_flag = 0;
    }
    if (d.poly_flag == 1) {
        display_trans(log, texts::kNoteNumber);
        d.poly_flag = 2;
    }
    if (d.pitch_flag == 2) {
        display_trans(log, texts::kMsb);
        d.pitch_flag = 0;
    }
    if (d.pitch_flag == 1) {
        display_trans(log, texts::kLsb);
        d.pitch_flag = 2;
    }
    if (d.prog_flag == 1) {
        display_trans(log, texts::kProgramNumber);
        d.prog_flag = 0;
    }
    // Channel pressure is labelled like the pressure of a poly aftertouch.
    if (d.after_flag == 1) {
        display_trans(log, texts::kPressure);
        d.after_flag = 0;
    }
    if (d.cont_flag == 2) {
        if (d.cont_mode == 0) display_trans(log, texts::kValue);
        else if (data == 0) display_trans(log, texts::kOff);
        else if (data == 127) display_trans(log, texts::kOn);
        d.cont_flag = 0;
    }
    if (d.cont_flag == 1) {
        if (const char* name = controller_name(data)) display_trans(log, name);
        d.cont_mode = data < 64 ? 0 : 1;
        d.cont_flag = 2;
    }
}

// A status byte outside a dump.
void decode_status(std::FILE* log, int16_t data) {
    Decoder& d = state.decoder;
    const int16_t d1 = static_cast<int16_t>(data & 0xF0);
    const int16_t d2 = static_cast<int16_t>(data & 0x0F);
    const int16_t d3 = static_cast<int16_t>(d2 + 1);
    char d_info[4];
    std::snprintf(d_info, sizeof d_info, "%d", d3);
    char info[80];

    d.note_flag = d.poly_flag = d.prog_flag = d.pitch_flag = d.after_flag = 0;
    d.cont_flag = d.cont_mode = d.do_any = 0;

    // Shows the byte when its switch is on and arms the label state it names.
    auto show = [&](int16_t on, const char* text, int16_t* label) {
        if (on == 1) {
            if (state.raw_mode == 1) {
                display_only(log, data);
            } else {
                display_major(log, text, data);
                if (label != nullptr) *label = 1;
            }
        }
        d.do_any = 1;
    };
    auto channel_text = [&](const char* start) {
        std::snprintf(info, sizeof info, texts::kChannelText, start, d_info);
        return info;
    };

    if (data == 0xF8) show(state.show_clock, texts::kClock, nullptr);
    else if (data == 0xFE) show(state.show_active, texts::kActive, nullptr);
    else if (d1 == 0x90) show(state.show_note, channel_text(texts::kNoteOn), &d.note_flag);
    else if (d1 == 0x80) show(state.show_note, channel_text(texts::kNoteOff), &d.note_flag);
    else if (d1 == 0xA0) show(state.show_after, channel_text(texts::kPolyAfter), &d.poly_flag);
    else if (d1 == 0xB0) show(state.show_cont, channel_text(texts::kController), &d.cont_flag);
    else if (d1 == 0xC0) show(1, channel_text(texts::kProgram), &d.prog_flag);
    else if (d1 == 0xD0) show(state.show_after, channel_text(texts::kChanAfter), &d.after_flag);
    else if (d1 == 0xE0) show(state.show_pitch, channel_text(texts::kPitchBend), &d.pitch_flag);
    else if (data == 0xFA) show(1, texts::kStart, nullptr);
    else if (data == 0xFB) show(1, texts::kContinue, nullptr);
    else if (data == 0xFC) show(1, texts::kStop, nullptr);
    else if (data == 0xFF) show(1, texts::kReset, nullptr);
    else if (data == 0xF0) {
        if (state.raw_mode == 1) {
            display_only(log, data);
        } else {
            display_text(log, "%s", texts::kSysexStart1);
            display_text(log, "%s", texts::kSysexStart2);
            d.sysex_flag = 1;
            display_sysex(log, data);
        }
        d.do_any = 1;
    } else if (data == 0xF7) {
        if (state.raw_mode == 1) display_only(log, data);
        else d.sysex_flag = 0;
        d.do_any = 1;
    }

    if (d.do_any == 0) {
        if (state.raw_mode == 1) display_only(log, data);
        else display_major(log, texts::kNoTranslation, data);
    }
}

bool is_quit_key(int key) { return key == 'Q' || key == 'q' || key == platform::KEY_ESC; }

// The thru, handed to the driver: every byte goes on where it arrives (on JACK in the
// same cycle), whatever the display is doing; a copy stays for the display.
void thru(const uint8_t* bytes, int32_t count, void* /*context*/) {
    for (int32_t i = 0; i < count; ++i)
        if (const int16_t vret = v1_putw(state.out_port, bytes[i]); vret != 0) state.thru_errors.post(vret);
}

void say_thru_errors() {
    int16_t vret = 0;
    while (state.thru_errors.take(vret)) {
        platform::screen_printf(texts::kOutputError, vret);
        state.failed = true;
    }
    if (const uint64_t lost = state.thru_errors.take_lost(); lost > 0)
        platform::screen_printf(texts::kMoreOutputErrors, static_cast<unsigned long long>(lost));
}

// The end of monitoring: the thru comes back to this thread, and what it held goes out.
void finish_loop() {
    v1_process(state.in_port, nullptr, nullptr, 0);
    // A port that never opened has said so already.
    if (const int16_t vret = v1_flush(state.out_port); vret != 0 && vret != VAPI_PORT_NOT_OPEN && vret != VAPI_NOT_OPEN)
        state.thru_errors.post(vret);
    say_thru_errors();
    v1_close();
}

}  // namespace

const char* controller_name(int16_t number) {
    for (const Name& entry : kControllerNames)
        if (entry.number == number) return entry.name;
    return nullptr;
}

void decode_byte(std::FILE* log, int16_t data) {
    Decoder& d = state.decoder;
    if (d.sysex_flag == 1 && data == 0xF7) {
        d.sysex_flag = 0;
        display_sysex(log, data);
        display_text(log, texts::kSysexEnd, state.sysex_cnt - 1);
        state.sysex_cnt = 0;
        state.fold = 0;
    }
    if (d.sysex_flag == 1) {
        display_sysex(log, data);
        return;
    }
    if (data < 0x80) {
        if (state.raw_mode == 1) display_only(log, data);
        else label_data(log, data);
        return;
    }
    decode_status(log, data);
}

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
    platform::screen_sync(false);
    v1_process(state.in_port, thru, nullptr, VAPI_KEEP);

    for (;;) {
        const int16_t data = v1_get(state.in_port);
        say_thru_errors();
        if (data == VAPI_OVERRUN) {
            display_text(log, texts::kOverrun, data);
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
        bool quit = platform::quit_requested();
        if (!quit && platform::key_waiting()) quit = is_quit_key(platform::read_key());
        if (quit) {
            platform::screen_printf(texts::kFinished, texts::kFinishedDashes, texts::kFinishedDashes);
            finish_loop();
            return;
        }
    }
}

}  // namespace pellix

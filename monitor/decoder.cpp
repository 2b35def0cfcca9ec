// The decoder: turns each received byte into calls of the display operations.
#include <cstdio>

#include "pellix.h"
#include "texts.h"

namespace pellix {

namespace {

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

}  // namespace

const char* controller_name(int16_t number) {
    for (const auto& [controller, name] : texts::kControllerNames)
        if (controller == number) return name;
    return nullptr;
}

void decoder_lost() {
    state.decoder = {};
    state.sysex_cnt = 0;
    state.fold = 0;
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

}  // namespace pellix

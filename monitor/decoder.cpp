// The decoder: turns each received byte into calls of the display operations.
#include <cstdio>

#include "pellix.h"
#include "texts.h"

namespace pellix {

namespace {

// What a controller's value shows as a switch: off at 0, on at 127, else nothing.
const char* switch_text(int16_t data) {
    if (data == 0) return texts::kOff;
    if (data == 127) return texts::kOn;
    return nullptr;
}

// The label a data byte gets (null: none) and the one the byte after it gets.
struct Labelling {
    const char* text;
    Label next;
};

Labelling labelling(Label label, int16_t data) {
    switch (label) {
    case Label::none: break;
    case Label::note_number: return {texts::kNoteNumber, Label::velocity};
    case Label::velocity: return {texts::kVelocity, Label::none};
    case Label::poly_note_number: return {texts::kNoteNumber, Label::pressure};
    case Label::pressure: return {texts::kPressure, Label::none};
    case Label::pitch_lsb: return {texts::kLsb, Label::pitch_msb};
    case Label::pitch_msb: return {texts::kMsb, Label::none};
    case Label::program_number: return {texts::kProgramNumber, Label::none};
    // A controller's number shows its name, and says how its value shows.
    case Label::controller_number:
        return {controller_name(data), data < 64 ? Label::controller_value : Label::controller_switch};
    case Label::controller_value: return {texts::kValue, Label::none};
    case Label::controller_switch: return {switch_text(data), Label::none};
    }
    return {nullptr, Label::none};
}

// A data byte on a decoded line: its value, then the label its message gives it.
void label_data(std::FILE* log, int16_t data) {
    display_minor(log, data);
    Label& next = program.decoder.next_label;
    const Labelling labelled = labelling(next, data);
    if (labelled.text != nullptr) display_trans(log, labelled.text);
    next = labelled.next;
}

// A status byte that shows as one line: the switch that lets it (null: always shown),
// its text (of a channel message: the start, before the channel) and the label it arms.
struct StatusLine {
    int16_t byte;  // of a channel message: its high nibble
    int16_t Settings::*on;
    const char* text;
    Label label;  // the one its first data byte gets
};

constexpr StatusLine kChannelLines[] = {
    {0x90, &Settings::show_note, texts::kNoteOn, Label::note_number},
    {0x80, &Settings::show_note, texts::kNoteOff, Label::note_number},
    {0xA0, &Settings::show_after, texts::kPolyAfter, Label::poly_note_number},
    {0xB0, &Settings::show_cont, texts::kController, Label::controller_number},
    {0xC0, nullptr, texts::kProgram, Label::program_number},
    // Channel pressure is labelled like the pressure of a poly aftertouch.
    {0xD0, &Settings::show_after, texts::kChanAfter, Label::pressure},
    {0xE0, &Settings::show_pitch, texts::kPitchBend, Label::pitch_lsb},
};

constexpr StatusLine kSystemLines[] = {
    {0xF8, &Settings::show_clock, texts::kClock, Label::none},
    {0xFE, &Settings::show_active, texts::kActive, Label::none},
    {0xFA, nullptr, texts::kStart, Label::none},
    {0xFB, nullptr, texts::kContinue, Label::none},
    {0xFC, nullptr, texts::kStop, Label::none},
    {0xFF, nullptr, texts::kReset, Label::none},
};

const StatusLine* status_line(int16_t data) {
    for (const StatusLine& line : kSystemLines)
        if (line.byte == data) return &line;
    for (const StatusLine& line : kChannelLines)
        if (line.byte == (data & 0xF0)) return &line;
    return nullptr;
}

// Shows the byte when its switch is on, and arms the label of its first data byte.
void show_status_line(std::FILE* log, int16_t data, const StatusLine& line) {
    if (line.on != nullptr && settings.*line.on != 1) return;
    if (settings.raw_mode == 1) {
        display_only(log, data);
        return;
    }
    const char* text = line.text;
    char info[80];
    if (line.byte < 0xF0) {
        char channel[4];
        std::snprintf(channel, sizeof channel, "%d", (data & 0x0F) + 1);
        std::snprintf(info, sizeof info, texts::kChannelText, line.text, channel);
        text = info;
    }
    display_major(log, text, data);
    program.decoder.next_label = line.label;
}

// F0 outside a dump starts one; a stray F7 makes sure none is open (a raw dump shows both).
void show_sysex_status(std::FILE* log, int16_t data) {
    if (settings.raw_mode == 1) {
        display_only(log, data);
    } else if (data == 0xF0) {
        display_text(log, "%s", texts::kSysexStart1);
        display_text(log, "%s", texts::kSysexStart2);
        program.decoder.in_sysex = true;
        display_sysex(log, data);
    } else {
        program.decoder.in_sysex = false;
    }
}

// A status byte outside a dump: whatever its class, it ends the labels of the message
// before.
void decode_status(std::FILE* log, int16_t data) {
    program.decoder.next_label = Label::none;
    if (const StatusLine* line = status_line(data)) {
        show_status_line(log, data, *line);
    } else if (data == 0xF0 || data == 0xF7) {
        show_sysex_status(log, data);
    } else if (settings.raw_mode == 1) {
        display_only(log, data);
    } else {
        display_major(log, texts::kNoTranslation, data);
    }
}

}  // namespace

const char* controller_name(int16_t number) {
    for (const auto& [controller, name] : texts::kControllerNames)
        if (controller == number) return name;
    return nullptr;
}

void decoder_lost() {
    program.decoder = {};
    program.sysex_cnt = 0;
    program.sysex_column = 0;
}

void decode_byte(std::FILE* log, int16_t data) {
    Decoder& d = program.decoder;
    if (d.in_sysex && data == 0xF7) {
        d.in_sysex = false;
        display_sysex(log, data);
        display_text(log, texts::kSysexEnd, program.sysex_cnt - 1);
        program.sysex_cnt = 0;
        program.sysex_column = 0;
    }
    if (d.in_sysex) {
        display_sysex(log, data);
        return;
    }
    if (data < 0x80) {
        if (settings.raw_mode == 1) display_only(log, data);
        else label_data(log, data);
        return;
    }
    decode_status(log, data);
}

}  // namespace pellix

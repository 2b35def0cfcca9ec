// The decoder: turns each received byte into calls of the display operations.
#include <cstdio>

#include "pellix.h"
#include "texts.h"

namespace pellix {

namespace {

// A label of two data bytes: flag 1 labels the first and arms the second, 2 the second.
void label_pair(std::FILE* log, int16_t& flag, const char* first, const char* second) {
    if (flag == 1) {
        display_trans(log, first);
        flag = 2;
    } else if (flag == 2) {
        display_trans(log, second);
        flag = 0;
    }
}

// A label of one data byte.
void label_one(std::FILE* log, int16_t& flag, const char* text) {
    if (flag != 1) return;
    display_trans(log, text);
    flag = 0;
}

// A controller's number shows its name, and says how its value shows: below 64 as a
// value, else as a switch (off at 0, on at 127, else nothing).
void label_controller(std::FILE* log, int16_t data) {
    Decoder& d = program.decoder;
    if (d.cont_flag == 1) {
        if (const char* name = controller_name(data)) display_trans(log, name);
        d.cont_mode = data < 64 ? 0 : 1;
        d.cont_flag = 2;
    } else if (d.cont_flag == 2) {
        if (d.cont_mode == 0) display_trans(log, texts::kValue);
        else if (data == 0) display_trans(log, texts::kOff);
        else if (data == 127) display_trans(log, texts::kOn);
        d.cont_flag = 0;
    }
}

// A data byte on a decoded line: its value, then the label its message gives it.
void label_data(std::FILE* log, int16_t data) {
    Decoder& d = program.decoder;
    display_minor(log, data);
    label_pair(log, d.note_flag, texts::kNoteNumber, texts::kVelocity);
    label_pair(log, d.poly_flag, texts::kNoteNumber, texts::kPressure);
    label_pair(log, d.pitch_flag, texts::kLsb, texts::kMsb);
    label_one(log, d.prog_flag, texts::kProgramNumber);
    // Channel pressure is labelled like the pressure of a poly aftertouch.
    label_one(log, d.after_flag, texts::kPressure);
    label_controller(log, data);
}

// A status byte that shows as one line: the switch that lets it (null: always shown),
// its text (of a channel message: the start, before the channel) and the label it arms.
struct StatusLine {
    int16_t byte;  // of a channel message: its high nibble
    int16_t Settings::*on;
    const char* text;
    int16_t Decoder::*label;
};

constexpr StatusLine kChannelLines[] = {
    {0x90, &Settings::show_note, texts::kNoteOn, &Decoder::note_flag},
    {0x80, &Settings::show_note, texts::kNoteOff, &Decoder::note_flag},
    {0xA0, &Settings::show_after, texts::kPolyAfter, &Decoder::poly_flag},
    {0xB0, &Settings::show_cont, texts::kController, &Decoder::cont_flag},
    {0xC0, nullptr, texts::kProgram, &Decoder::prog_flag},
    {0xD0, &Settings::show_after, texts::kChanAfter, &Decoder::after_flag},
    {0xE0, &Settings::show_pitch, texts::kPitchBend, &Decoder::pitch_flag},
};

constexpr StatusLine kSystemLines[] = {
    {0xF8, &Settings::show_clock, texts::kClock, nullptr}, {0xFE, &Settings::show_active, texts::kActive, nullptr},
    {0xFA, nullptr, texts::kStart, nullptr},            {0xFB, nullptr, texts::kContinue, nullptr},
    {0xFC, nullptr, texts::kStop, nullptr},             {0xFF, nullptr, texts::kReset, nullptr},
};

const StatusLine* status_line(int16_t data) {
    for (const StatusLine& line : kSystemLines)
        if (line.byte == data) return &line;
    for (const StatusLine& line : kChannelLines)
        if (line.byte == (data & 0xF0)) return &line;
    return nullptr;
}

// Shows the byte when its switch is on, and arms the label state it names.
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
    if (line.label != nullptr) program.decoder.*line.label = 1;
}

// F0 outside a dump starts one; a stray F7 makes sure none is open (a raw dump shows both).
void show_sysex_status(std::FILE* log, int16_t data) {
    if (settings.raw_mode == 1) {
        display_only(log, data);
    } else if (data == 0xF0) {
        display_text(log, "%s", texts::kSysexStart1);
        display_text(log, "%s", texts::kSysexStart2);
        program.decoder.sysex_flag = 1;
        display_sysex(log, data);
    } else {
        program.decoder.sysex_flag = 0;
    }
}

// A status byte outside a dump.
void decode_status(std::FILE* log, int16_t data) {
    Decoder& d = program.decoder;
    d.note_flag = d.poly_flag = d.prog_flag = d.pitch_flag = d.after_flag = 0;
    d.cont_flag = d.cont_mode = d.do_any = 0;
    if (const StatusLine* line = status_line(data)) {
        show_status_line(log, data, *line);
        d.do_any = 1;
    } else if (data == 0xF0 || data == 0xF7) {
        show_sysex_status(log, data);
        d.do_any = 1;
    }
    if (d.do_any == 0) {
        if (settings.raw_mode == 1) display_only(log, data);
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
    program.decoder = {};
    program.sysex_cnt = 0;
    program.fold = 0;
}

void decode_byte(std::FILE* log, int16_t data) {
    Decoder& d = program.decoder;
    if (d.sysex_flag == 1 && data == 0xF7) {
        d.sysex_flag = 0;
        display_sysex(log, data);
        display_text(log, texts::kSysexEnd, program.sysex_cnt - 1);
        program.sysex_cnt = 0;
        program.fold = 0;
    }
    if (d.sysex_flag == 1) {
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

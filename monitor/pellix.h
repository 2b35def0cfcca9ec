// pellix, the MIDI monitor: its records (the settings, the program's thread's own), the
// thru that the run hands to the driver, and its operations.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "midi_driver/vapi.h"
#include "platform/cut_report.h"
#include "platform/mailbox.h"

namespace pellix {

// The label the next data byte on a decoded line gets; none once a message's last data
// byte has its label (further values under running status go unlabelled).
enum class Label : uint8_t {
    none,
    note_number,        // of a note on or off, its velocity next (note_flag 1)
    velocity,           // (note_flag 2)
    poly_note_number,   // of a poly aftertouch, its pressure next (poly_flag 1)
    pressure,           // a poly aftertouch's (poly_flag 2) or a channel pressure's (after_flag 1)
    pitch_lsb,          // of a pitch bend, its MSB next (pitch_flag 1)
    pitch_msb,          // (pitch_flag 2)
    program_number,     // (prog_flag 1)
    controller_number,  // its name; below 64 a value next, else a switch (cont_flag 1)
    controller_value,   // (cont_flag 2, cont_mode 0)
    controller_switch,  // off at 0, on at 127, else no label (cont_flag 2, cont_mode 1)
};

// What the decoder remembers between bytes; both clear when monitoring starts.
struct Decoder {
    Label next_label = Label::none;
    bool in_sysex = false;  // a system-exclusive message is being listed (sysex_flag)
};


// The monitor's settings: the option letters, fixed before monitoring starts; during it
// both threads only read them.
struct Settings {
    int16_t in_port = 0;
    int16_t out_port = 0;
    int16_t show_clock = 1;
    int16_t show_active = 1;
    int16_t show_note = 1;
    int16_t show_after = 1;
    int16_t show_cont = 1;
    int16_t show_pitch = 1;
    int16_t raw_mode = 0;
    int16_t channel = 0;
};

// What the thru tells the user: posted wherever the thru runs, said by the program's
// thread (the thru posts, the program's thread receives).
struct ThruReports {
    platform::Mailbox<int16_t, 1024> errors;  // output failures
    platform::Mailbox<platform::InputCut, 64> cuts;
};

// The thru: every received byte goes on, whole messages or none: where input was lost,
// nothing of the message in progress goes on, and what comes up to the next status
// byte is dropped. It reads the settings and posts what the user is to hear to its
// reports. Installed (vapi::InCycle), it runs on the driver's receiving thread (JACK's
// process callback, ALSA's input thread, or inside v1_get), which alone touches it.
class Thru {
public:
    Thru(const Settings& settings, ThruReports& reports) : settings_(settings), reports_(reports) {}
    Thru(const Thru&) = delete;
    Thru& operator=(const Thru&) = delete;
    ~Thru() = default;

    // The thru handed to the driver (v1_process), context the Thru: the bytes of one
    // received event, or (bytes null, count the status) a loss there.
    static void pass_on(const uint8_t* bytes, int32_t count, void* context);
    // At the end, on the program's thread: a cut still open is complete.
    void end_cut();

private:
    void pass_bytes(const uint8_t* bytes, int32_t count);
    // False for a byte it drops.
    bool passes(uint8_t byte);
    void lost();
    void end_resync();

    const Settings& settings_;
    ThruReports& reports_;
    // Its record of the stream it passes on: the SysEx in progress, and after an input
    // loss, what it drops up to the next status byte.
    bool in_sysex_ = false;
    uint64_t sysex_passed_ = 0;  // bytes of the SysEx in progress passed on, F0 included
    platform::Resync resync_;    // after a loss, until the next status byte
};

// The program's thread's own: the display, the log, what it lends the driver.
struct Program {
    // Display counters.
    bool logging = false;        // a log file is open: the display writes to it too (file_flag)
    int16_t values_on_line = 0;  // data values on the current decoded line (flip)
    int16_t sysex_column = 0;    // column of the next SysEx dump entry (fold)
    long sysex_cnt = 0;          // bytes listed in the current dump
    int16_t raw_column = 0;      // column of the next raw dump entry (crlf)
    long raw_cnt = 0;            // offset of the next raw dump line, in tens of bytes

    // A write to the log failed: the log is closed, monitoring goes on without it, and
    // the run ends with 1.
    bool log_failed = false;
    int log_error = 0;                // the system's reason for it (errno)
    bool log_failure_said = false;    // on the screen and on stderr, once
    // The run could not be done in full (a port that would not open, an input or output
    // failure): the exit code is 1.
    bool failed = false;
    platform::CutReport cut_report;  // the thru's cuts said so far
    bool log_dirty = false;  // written since the last flush

    Decoder decoder;

    // Program frame.
    std::string filename;
    std::FILE* log = nullptr;
    VXPI_STATS driver_stats{};

    // Lent to the driver from v1_open until v1_close.
    unsigned char vapi_stack[256] = {};
    int16_t buf[10000] = {};
    int16_t buf2[256] = {};
};

// A test resets the whole program with `settings = {}; program = {};`.
extern Settings settings;
extern Program program;

// Display operations: each writes one text to the screen and, while logging,
// the same characters to ptr.
void display_major(std::FILE* ptr, const char* string, int16_t major_value);
void display_minor(std::FILE* ptr, int16_t minor_value);
void display_trans(std::FILE* ptr, const char* string);
void display_sysex(std::FILE* ptr, int16_t sysex_val);
void display_only(std::FILE* ptr, int16_t disp_val);
// Any other text that screen and log share.
void display_text(std::FILE* ptr, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Writes to the log alone (header, option lines, trailer); a failure sets log_failed.
void log_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Pushes buffered log text to the file; false (and log_failed) when the write fails.
bool flush_log();
// Closes the log; false (and log_failed) when what it held could not be written.
bool close_log();
// A log that could not be written is closed and said, once: its line on the screen (on
// a line of its own) and the system's reason on standard error.
void drop_failed_log();

// Name of a controller number, or nullptr.
const char* controller_name(int16_t number);
// Shows one received byte as the settings ask (decoded lines, SysEx dump or raw dump).
void decode_byte(std::FILE* log, int16_t data);
// Received bytes were lost here: a message or dump being shown is not continued as if
// whole (a dump's listing ends without a byte count, which would not be its length).
void decoder_lost();

// Opens the driver, passes every received byte on and shows it until a quit key, a
// quit signal or an input failure (a log that fails is dropped, and monitoring goes
// on); closes the driver.
void loop_function(std::FILE* log);

// Applies the letters of an option word; -1 (nothing changed) when it lacks the "-".
int16_t set_filter(std::string_view string);

// The program: banner, driver check, arguments, log file, port checks, monitoring,
// trailer. Returns the exit code.
int main(int argc, char** argv);

}  // namespace pellix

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

// What the decoder remembers between bytes; all 0 when monitoring starts.
struct Decoder {
    int16_t note_flag = 0;   // 1: note number next, 2: velocity next
    int16_t poly_flag = 0;   // 1: note number next, 2: pressure next
    int16_t pitch_flag = 0;  // 1: LSB next, 2: MSB next
    int16_t prog_flag = 0;   // 1: program number next
    int16_t cont_flag = 0;   // 1: controller number next, 2: its value next
    int16_t cont_mode = 0;   // 0: value shown as a value, 1: as a switch
    int16_t after_flag = 0;  // 1: channel pressure next
    int16_t sysex_flag = 0;  // 1 while a system-exclusive message is listed
    int16_t do_any = 0;      // the status byte matched a class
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
    int16_t file_flag = 0;  // 1 while a log file is open
    int16_t flip = 0;       // values on the current decoded line
    int16_t fold = 0;       // column of the next SysEx dump entry
    long sysex_cnt = 0;     // bytes listed in the current dump
    int16_t crlf = 0;       // column of the next raw dump entry
    long raw_cnt = 0;       // offset of the next raw dump line, in tens of bytes

    // A write to the log failed: nothing more goes there, and the run ends with 1.
    bool log_failed = false;
    // The run could not be done in full (a port that would not open, an input or output
    // failure): the exit code is 1.
    bool failed = false;
    platform::CutReport cut_report;  // the thru's cuts said so far
    bool log_dirty = false;  // written since the last flush

    Decoder decoder;

    // Program frame.
    std::string xinfo;
    std::string filename;
    std::FILE* log = nullptr;
    const char* drv_str = nullptr;
    VXPI_STATS driver_stats{};

    // Lent to the driver from v1_open until v1_close.
    unsigned char vapi_stack[256] = {};
    int16_t buf[10000] = {};
    int16_t buf2[256] = {};
};

// A test resets the whole program with `settings = {}; program = {};`.
extern Settings settings;
extern Program program;

// Display operations: each writes one text to the screen and, while file_flag is 1,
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

// Name of a controller number, or nullptr.
const char* controller_name(int16_t number);
// Shows one received byte as the settings ask (decoded lines, SysEx dump or raw dump).
void decode_byte(std::FILE* log, int16_t data);
// Received bytes were lost here: a message or dump being shown is not continued as if
// whole (a dump's listing ends without a byte count, which would not be its length).
void decoder_lost();

// Opens the driver, passes every received byte on and shows it until a quit key, a
// quit signal, an input failure or a log write failure; closes the driver.
void loop_function(std::FILE* log);

// Applies the letters of an option word; -1 (nothing changed) when it lacks the "-".
int16_t set_filter(std::string_view string);

// The program: banner, driver check, arguments, log file, port checks, monitoring,
// trailer. Returns the exit code.
int main(int argc, char** argv);

}  // namespace pellix

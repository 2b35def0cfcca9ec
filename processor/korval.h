// korval: the live MIDI processor. Its settings (settings.h), fixed before the run; the
// processor (processor.h), which the run hands to the driver; the program's thread's own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "midi_driver/vapi.h"
#include "platform/cut_report.h"
#include "platform/mailbox.h"
#include "processor/processor.h"
#include "processor/settings.h"

namespace korval {

using platform::InputCut;

// The program's thread's end of what the processing reports, posted by the processing
// wherever it runs and said when the program's thread looks (say).
class PostedReports final : public Reports {
public:
    // The processing's thread.
    void output_failed(const char* format, int16_t status) override { errors_.post({format, status}); }
    void input_cut(const InputCut& cut) override { cuts_.post(cut); }
    // The program's thread: says what came since it last looked.
    void say();

private:
    struct OutputFailure {
        const char* format;  // one of the output error texts, with "%d"
        int16_t status;
    };
    platform::Mailbox<OutputFailure, 1024> errors_;
    platform::Mailbox<InputCut, 64> cuts_;
};

// Said as they come: for a processing that runs on the program's thread with the trace
// on, so that these lines and the trace's keep the order in which they came.
class SaidReports final : public Reports {
public:
    void output_failed(const char* format, int16_t status) override;
    void input_cut(const InputCut& cut) override;
};

// The program's thread's own: what it lends the driver, and how many cuts it has said.
struct Program {
    int file_line = 0;  // wider than the settings: a 100 MB line is 760,000 pieces
    uint8_t vapi_stack[256]{};
    int16_t buf[10000]{};
    int16_t buf2[256]{};
    VXPI_STATS driver_stats{};
    platform::CutReport cut_report;  // the cuts said so far
    bool failed = false;  // the run could not be done in full: the exit code is 1
};

// A test resets the whole program with `settings = {}; program = {};`.
extern Settings settings;
extern Program program;

// Settings and option letters.
void init_globals();
int16_t set_filter(std::string_view string);
void set_random();
void randomize();
int16_t random(int16_t n);

// Definition-file lines; a whole file, line by line, with the error line numbers. Ends
// early when the program is asked to quit (a file that never ends).
void read_definition_file(std::FILE* file);
int16_t parse_line(std::string_view string);
int16_t get_chan(std::string_view string);
int16_t get_numbers(std::string& string, int16_t* y1, int16_t* y2);

// Processing loop: opens the driver, processes the input until a quit key, a quit
// signal or the input's end or failure, closes the driver.
void loop_function();
// The end of the run's reports, once the processor is back on the program's thread: a
// cut still open, what was posted, and the sum of the cuts not said one by one.
void say_last_reports(Processor& processor, PostedReports& posted);

// The program: banner, driver check, arguments, summary, loop. Returns the exit code.
int main(int argc, char** argv);
void print_summary();
// The closing text of a run that the user ended.
void quit_message();

}  // namespace korval

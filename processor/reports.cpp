// What the processing reports, said by the program's thread: an output byte refused
// ("++ (3byte:1) MIDI Output Error : %d"), and what a loss of received bytes made it
// drop, on standard error, the first few cuts one by one and the rest summed at the end.
#include "korval.h"
#include "midi_driver/in_cycle.h"
#include "platform/screen.h"
#include "texts.h"

namespace korval {

namespace {

constexpr platform::CutTexts kCutTexts{texts::kSysexCut, texts::kSysexCutShort, texts::kBytesDropped, texts::kMoreCuts};

}  // namespace

void PostedReports::say() {
    const uint64_t missed = vapi::drain(errors_, [](const OutputFailure& failure) {
        platform::screen_printf(failure.format, failure.status);
    });
    if (missed > 0) platform::screen_printf(texts::kMoreOutputErrors, static_cast<unsigned long long>(missed));
    program.cut_report.say_posted(cuts_, kCutTexts);
}

void SaidReports::output_failed(const char* format, int16_t status) { platform::screen_printf(format, status); }

void SaidReports::input_cut(const InputCut& cut) { program.cut_report.say(cut, kCutTexts); }

void say_last_reports(Processor& processor, PostedReports& posted) {
    posted.say();
    processor.end_input_cut();
    posted.say();
    program.cut_report.say_rest(kCutTexts);
}

}  // namespace korval

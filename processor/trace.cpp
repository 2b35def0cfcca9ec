// The trace (option d): every message as received and as sent. With it on the processing
// runs on the program's thread, the only one that prints.
#include "processor.h"
#include "platform/screen.h"
#include "texts.h"

using platform::screen_printf;

namespace korval {

// Tests the trace setting itself, so it may be called without a check around it. The value comes
// before the name because the text's format takes them in that order.
void Processor::trace_major(const char* name, int16_t major_value) const {
    if (!settings_.trace) return;
    screen_printf(texts::kMajor, major_value, name);
}

// Picks its text from with_status_, which must already describe the message being traced.
void Processor::trace_received_prefix() const {
    if (!settings_.trace) return;
    screen_printf("%s", with_status_ ? texts::kReceived : texts::kReceivedRunning);
}

// System bytes received outside SysEx that have a trace line of their own.
void Processor::trace_system_byte(int16_t data) const {
    if (!settings_.trace) return;
    switch (data) {
        case 0xFA: screen_printf("%s", texts::kSeqStart); break;
        case 0xFB: screen_printf("%s", texts::kSeqContinue); break;
        case 0xFC: screen_printf("%s", texts::kSeqStop); break;
        case 0xF0: screen_printf("%s", texts::kSysexStarted); break;
        case 0xF7: screen_printf("%s", texts::kSysexEnded); break;
        case 0xFF: screen_printf("%s", texts::kSystemReset); break;
        default: trace_major(texts::kNoTranslation, data); break;
    }
}

// The trace reads only the incoming half, so it shows the message before any transform. The copy
// to the outgoing half stands outside the trace test because the sending side needs it in every
// run.
void Processor::receive_2byte(const char* name, const char* label1) {
    if (settings_.trace) {
        trace_received_prefix();
        // Channels are held as 0..15 and shown as 1..16, so a lower half of 0 prints as channel 1.
        screen_printf(texts::kPart1_2, name, record_.old_major_lower + 1, label1, record_.old_d1);
    }
    copy_received();
}

void Processor::receive_3byte(const char* name, const char* label1, const char* label2) {
    if (settings_.trace) {
        trace_received_prefix();
        screen_printf(texts::kPart1_3, name, record_.old_major_lower + 1, label1, record_.old_d1, label2,
                      record_.old_d2);
    }
    copy_received();
}

void Processor::send_on_2byte(const char* name, const char* label1) {
    // Merged first, since a transform may have changed the outgoing channel since the copy; the
    // status byte has to carry the new one.
    merge_major();
    if (settings_.trace) {
        screen_printf(texts::kPart2, name, record_.new_major_lower + 1);
        screen_printf(texts::kPart2_2, label1, record_.new_d1);
    }
    send_2bytes();
}

void Processor::send_on_3byte(const char* name, const char* label1, const char* label2) {
    merge_major();
    if (settings_.trace) {
        screen_printf(texts::kPart2, name, record_.new_major_lower + 1);
        screen_printf(texts::kPart2_3, label1, record_.new_d1, label2, record_.new_d2);
    }
    send_3bytes();
}

// Sends new_major alone, as remap_controller stored it, without merge_major, which would rebuild
// it from the halves. The data bytes of the record are not sent here.
void Processor::system_send() {
    if (settings_.trace) {
        screen_printf("%s", texts::kRemappedToSystem);
        // A byte with no entry in the table prints no name, only its value.
        for (const auto& [byte, name] : texts::kSystemNames)
            if (byte == record_.new_major) screen_printf("%s", name);
        screen_printf(texts::kValueSent, record_.new_major);
    }
    put_checked(record_.new_major, texts::kOutputSystem);
}

}  // namespace korval

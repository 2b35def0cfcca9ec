// The trace (option d): every message as received and as sent.
#include "korval.h"
#include "platform/screen.h"
#include "texts.h"

using platform::screen_printf;

namespace korval {

// The value reaches the format before the text, the reverse of the parameter order, so kMajor has
// to take a number first and a string second.
void display_major(const char* string, int16_t major_value) {
    if (!settings.trace) return;
    screen_printf(texts::kMajor, major_value, string);
}

// Puts out only the head of a trace line, chosen by with_status; the receiving methods print the
// message itself right after it.
void Processor::trace_received_prefix() const {
    if (!settings.trace) return;
    screen_printf("%s", with_status ? texts::kReceived : texts::kReceivedRunning);
}

// System bytes received outside SysEx that have a trace line of their own.
void Processor::trace_system_byte(int16_t data) const {
    if (!settings.trace) return;
    switch (data) {
        case 0xFA: screen_printf("%s", texts::kSeqStart); break;
        case 0xFB: screen_printf("%s", texts::kSeqContinue); break;
        case 0xFC: screen_printf("%s", texts::kSeqStop); break;
        case 0xF0: screen_printf("%s", texts::kSysexStarted); break;
        case 0xF7: screen_printf("%s", texts::kSysexEnded); break;
        case 0xFF: screen_printf("%s", texts::kSystemReset); break;
        // A byte without a case above, 0xFE for example, is still traced, with its value.
        default: display_major(texts::kNoTranslation, data); break;
    }
}

void Processor::receive_2byte(const char* name, const char* label1) {
    if (settings.trace) {
        trace_received_prefix();
        // The channel is held from 0 and shown from 1, so a stored 0 prints as 1.
        screen_printf(texts::kPart1_2, name, old_major_lower + 1, label1, old_d1);
    }
    // The copy stands outside the trace test: the setting may change what is printed, never what
    // is processed.
    copy_received();
}

void Processor::receive_3byte(const char* name, const char* label1, const char* label2) {
    if (settings.trace) {
        trace_received_prefix();
        screen_printf(texts::kPart1_3, name, old_major_lower + 1, label1, old_d1, label2, old_d2);
    }
    copy_received();
}

void Processor::send_on_2byte(const char* name, const char* label1) {
    // Also independent of the trace, because the send below needs it either way.
    merge_major();
    if (settings.trace) {
        screen_printf(texts::kPart2, name, new_major_lower + 1);
        screen_printf(texts::kPart2_2, label1, new_d1);
    }
    send_2bytes();
}

void Processor::send_on_3byte(const char* name, const char* label1, const char* label2) {
    merge_major();
    if (settings.trace) {
        // The new_ fields are shown here, so this line differs from the received one wherever a
        // rule changed the message.
        screen_printf(texts::kPart2, name, new_major_lower + 1);
        screen_printf(texts::kPart2_3, label1, new_d1, label2, new_d2);
    }
    send_3bytes();
}

void Processor::system_send() {
    if (settings.trace) {
        screen_printf("%s", texts::kRemappedToSystem);
        // A byte that matches no table entry prints no name; its value follows in any case.
        for (const auto& [byte, name] : texts::kSystemNames)
            if (byte == new_major) screen_printf("%s", name);
        screen_printf(texts::kValueSent, new_major);
    }
    // new_major goes out as it stands, without merge_major, since a system byte has no channel to
    // merge in.
    put_checked(new_major, texts::kOutputSystem);
}

}  // namespace korval

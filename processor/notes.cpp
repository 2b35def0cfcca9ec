// Notes left sounding: korval keeps count of the notes it has sent on and not yet
// ended, so that a run that ends while keys are held (or while the definition moved
// notes elsewhere) leaves nothing hanging on the synthesizer. The count is kept on the
// byte path; the release runs on the program's thread once the processor is back.
#include "processor.h"
#include "platform/screen.h"
#include "texts.h"

using platform::screen_printf;

namespace korval {
namespace {
constexpr int16_t kReleaseVelocity = 0x40;  // the usual note-off velocity of a keyboard without one
}  // namespace

void Processor::note_sent(int16_t status, int16_t note, int16_t velocity) {
    const int type = status & 0xF0;
    if (type != 0x80 && type != 0x90) return;
    uint8_t& open = sounding_[status & 0x0F][note & 0x7F];
    if (type == 0x90 && velocity != 0) {
        if (open < UINT8_MAX) ++open;
    } else if (open > 0) {
        --open;
    }
}

void Processor::release_notes(int16_t ended_by) {
    // Nothing is sent where it cannot arrive: not when the input ended because the MIDI
    // service is gone (the ports went with it), and not when the output refused the last
    // byte handed to it (the output has failed; each note-off would only add an error
    // line). An input that ended or failed otherwise leaves the output as it was.
    if (ended_by == VAPI_DISCONNECTED || last_put_ != 0) return;
    for (int16_t channel = 0; channel < 16; ++channel) {
        for (int16_t note = 0; note < 128; ++note) {
            if (sounding_[channel][note] == 0) continue;
            sounding_[channel][note] = 0;
            if (settings_.trace) {
                screen_printf(texts::kNoteOffSent, channel + 1);
                screen_printf(texts::kNoteSent, note, kReleaseVelocity);
            }
            // At the first refused byte the output has failed: the rest of this note-off
            // would arrive as data without its status, and the other notes would fail alike.
            if (put_checked(static_cast<int16_t>(0x80 | channel), texts::kOutput3_1) != 0 ||
                put_checked(note, texts::kOutput3_2) != 0 || put_checked(kReleaseVelocity, texts::kOutput3_3) != 0)
                return;
        }
    }
}

}  // namespace korval

// Whole messages or none, as a program says it: what its processing dropped where
// received bytes were lost, said on standard error by the program's thread, the first
// few one by one and the rest summed at the end, so that a sustained overload does not
// print a line for each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/mailbox.h"
#include "platform/screen.h"

namespace platform {

// Where received bytes were lost, what the processing had to drop for it: the message in
// progress there (a SysEx: how much of it had been passed on) and the bytes after the
// loss up to the next status byte, which can belong to no whole message.
struct InputCut {
    bool in_sysex = false;  // the loss was inside a SysEx
    uint64_t passed = 0;    // its bytes passed on before the loss
    uint64_t dropped = 0;   // bytes dropped after the loss (the SysEx's F7 among them)
};

// A program's texts for it, printf formats of unsigned long long.
struct CutTexts {
    const char* sysex_cut;        // the SysEx's size (passed and dropped), what was passed
    const char* sysex_cut_short;  // nothing of it came after the loss: what was passed
    const char* bytes_dropped;    // the bytes dropped
    const char* more_cuts;        // the cuts not said one by one, their bytes dropped
};

// After a loss, up to the next status byte: what the processing drops there, as one cut.
// Owned by the processing (on the thread that runs it).
class Resync {
public:
    // Received bytes were lost; in_sysex: a SysEx was in progress, of which passed bytes
    // had gone on.
    void lost(bool in_sysex, uint64_t passed) {
        if (in_sysex && !cut_.in_sysex) {
            cut_.in_sysex = true;
            cut_.passed = passed;
        }
        active_ = true;
    }
    bool active() const { return active_; }
    // A byte while active: true when it ends the cut (a status byte; the F7 of a cut
    // SysEx is its own and counts among the dropped). A data byte is dropped; a
    // real-time byte belongs to no message and goes on.
    bool ends(uint8_t byte) {
        if (byte >= 0xF8) return false;
        if (byte < 0x80) {
            ++cut_.dropped;
            return false;
        }
        if (byte == 0xF7 && cut_.in_sysex) ++cut_.dropped;
        return true;
    }
    // The cut is complete, in cut: false when it dropped nothing; the resync is over
    // either way.
    bool finish(InputCut& cut) {
        active_ = false;
        cut = cut_;
        cut_ = {};
        return cut.in_sysex || cut.dropped > 0;
    }

private:
    InputCut cut_;
    bool active_ = false;
};

// The program's thread's own.
class CutReport {
public:
    static constexpr uint64_t kSaidOneByOne = 3;

    void say(const InputCut& cut, const CutTexts& texts) {
        if (said_ >= kSaidOneByOne) {
            ++more_;
            more_bytes_ += cut.dropped;
            return;
        }
        ++said_;
        // After the screen's own lines so far, also where both streams share a terminal.
        screen_flush();
        if (cut.in_sysex && cut.dropped == 0)
            std::fprintf(stderr, texts.sysex_cut_short, static_cast<unsigned long long>(cut.passed));
        else if (cut.in_sysex)
            std::fprintf(stderr, texts.sysex_cut,
                         static_cast<unsigned long long>(cut.passed) + static_cast<unsigned long long>(cut.dropped),
                         static_cast<unsigned long long>(cut.passed));
        else
            std::fprintf(stderr, texts.bytes_dropped, static_cast<unsigned long long>(cut.dropped));
    }
    // The cuts the processing posted; those that found the box full count among the rest.
    template <std::size_t N>
    void say_posted(Mailbox<InputCut, N>& box, const CutTexts& texts) {
        InputCut cut;
        while (box.receive(cut)) say(cut, texts);
        more_ += box.collect_missed();
    }
    // At the end of the run: the sum of those not said one by one; then afresh.
    void say_rest(const CutTexts& texts) {
        if (more_ > 0) {
            screen_flush();
            std::fprintf(stderr, texts.more_cuts, static_cast<unsigned long long>(more_),
                         static_cast<unsigned long long>(more_bytes_));
        }
        said_ = more_ = more_bytes_ = 0;
    }

private:
    uint64_t said_ = 0;
    uint64_t more_ = 0;
    uint64_t more_bytes_ = 0;
};

}  // namespace platform

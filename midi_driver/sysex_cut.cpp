/*
 * Tracks the SysEx running through an output stream, holds back its remainder once a piece has
 * failed, and prints what was lost. The caller asks admit() before an event, then tells sent() or
 * failed() the outcome; these calls share one set of counters, which end_sysex() reports and
 * clears. The log prints the first few reports and sums the others in atomic counters until
 * say_rest().
 */
#include "sysex_cut.h"

#include <cstdio>

namespace vapi {

namespace {

// MIDI lets these single bytes fall inside a SysEx without ending it, so the gate passes them and
// leaves them out of its counts.
bool is_real_time(EventShape event) { return event.size == 1 && event.first >= 0xF8; }
// A piece that goes on with the SysEx in progress: its data, or its closing F7.
bool continues(EventShape event) { return event.size > 0 && (event.first < 0x80 || event.first == 0xF7); }
bool ends_sysex(EventShape event) { return event.size > 0 && event.last == 0xF7; }
bool part_of_sysex(EventShape event) { return event.first == 0xF0 || continues(event); }

const char* why_text(CutReason reason) {
    switch (reason) {
        case CutReason::no_room: return "the output had no room for the rest";
        case CutReason::refused: return "the MIDI service refused a piece of it";
        case CutReason::late_cycle: return "a JACK cycle that ran late may have lost a piece of it";
        case CutReason::ending: return "the program ended before the rest could go";
    }
    return "";
}

}  // namespace

void SysexGate::end_sysex() {
    // A cut that held nothing back (the program itself handed over no more after a late
    // cycle) has nothing to report here: the late cycle is said on its own.
    if (in_sysex_ && cut_ && size_ > sent_ && report_ != nullptr) report_(context_, {size_, sent_, reason_});
    // Cleared for whole and cut ones alike, so a second call finds nothing to report.
    in_sysex_ = false;
    cut_ = false;
    size_ = 0;
    sent_ = 0;
}

bool SysexGate::admit(EventShape event) {
    if (event.size == 0 || is_real_time(event)) return true;
    if (event.first == 0xF0) {
        end_sysex();
        in_sysex_ = true;
    } else if (!continues(event)) {
        end_sysex();  // a short message ends the SysEx, whole or cut
        return true;
    } else if (!in_sysex_) {
        return true;  // no SysEx of ours to go on with: the assembler counts such bytes
    }
    // Counted before the cut is checked, so held-back pieces still add to the length: 3 bytes
    // sent, 4 failed and a closing 2 dropped report size 9, sent 3.
    size_ += event.size;
    if (!cut_) return true;
    if (ends_sysex(event)) end_sysex();
    return false;
}

void SysexGate::sent(EventShape event) {
    if (!in_sysex_ || event.size == 0 || is_real_time(event) || !part_of_sysex(event)) return;
    sent_ += event.size;
    if (ends_sysex(event)) end_sysex();
}

void SysexGate::failed(EventShape event, CutReason why) {
    if (!in_sysex_ || event.size == 0 || is_real_time(event) || !part_of_sysex(event)) return;
    // The first reason stands, even if a later piece fails for another.
    if (!cut_) reason_ = why;
    cut_ = true;
    // When the failed piece held the closing F7, no later piece will come to end this SysEx.
    if (ends_sysex(event)) end_sysex();
}

void SysexGate::cut_in_progress(CutReason why) {
    if (!in_sysex_ || cut_) return;
    cut_ = true;
    reason_ = why;
}

void SysexGate::finish() { end_sysex(); }

void CutLog::say(int port, const SysexCut& cut) {
    // fetch_add gives the count before this cut: 0, 1 and 2 get a line, the fourth cut goes to the
    // sums.
    if (said_.fetch_add(1, std::memory_order_relaxed) < kSaidEach) {
        std::fprintf(stderr, "vapi: a SysEx of %llu bytes for MIDI output %d was cut after %llu bytes: %s\n",
                     static_cast<unsigned long long>(cut.size), port + 1, static_cast<unsigned long long>(cut.sent),
                     why_text(cut.reason));
        return;
    }
    more_.fetch_add(1, std::memory_order_relaxed);
    more_bytes_.fetch_add(cut.size - cut.sent, std::memory_order_relaxed);
}

void CutLog::say_posted(int port) {
    SysexCut cut;
    while (from_realtime_.receive(cut)) say(port, cut);
    if (const uint64_t lost = from_realtime_.collect_missed(); lost > 0) {
        // Lost reports use up single lines too; their sizes are unknown, so they are counted apart
        // from the byte sum.
        said_.fetch_add(lost, std::memory_order_relaxed);
        unposted_.fetch_add(lost, std::memory_order_relaxed);
    }
}

void CutLog::say_rest(int port) {
    // Empties the mailbox first, so that the sums taken below include what was still waiting.
    say_posted(port);
    const uint64_t more = more_.exchange(0, std::memory_order_relaxed);
    const uint64_t bytes = more_bytes_.exchange(0, std::memory_order_relaxed);
    const uint64_t unposted = unposted_.exchange(0, std::memory_order_relaxed);
    if (more > 0)
        std::fprintf(stderr, "vapi: %llu more SysEx for MIDI output %d were cut, %llu of their bytes held back\n",
                     static_cast<unsigned long long>(more), port + 1, static_cast<unsigned long long>(bytes));
    if (unposted > 0)
        std::fprintf(stderr, "vapi: %llu more SysEx for MIDI output %d were cut while too many came to be told\n",
                     static_cast<unsigned long long>(unposted), port + 1);
    said_.store(0, std::memory_order_relaxed);
}

}  // namespace vapi

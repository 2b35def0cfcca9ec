// The facade's fault-injection keys, apart from its bookkeeping (driver.cpp): fail= (the nth call
// of an operation answers a code), log= (every call with its time in a file; lines
// written on a back end's thread wait in a ring for the program's thread), and what the
// description record and the sound enquiry answer instead (inputs=, outputs=, sound=).
// The program's thread's, but for log lines and call counts from a processor's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "backend.h"
#include "spsc_ring.h"

namespace vapi::fault_keys {

struct Keys {
    std::vector<FailRule> fail;  // fail=, in the order given
    std::atomic<long> calls[OP_COUNT] = {};
    std::FILE* log = nullptr;              // log=, open
    std::unique_ptr<SpscRing> thread_log;  // lines from a back end's thread
    std::atomic<uint64_t> thread_log_lost{0};
    int64_t start_us = -1;  // the log's times count from here
};
extern Keys keys;

// Arms fail= and opens log= from the checked settings; false (said on stderr) when the
// log cannot be opened.
bool arm(const Settings& settings);
// No fail= and no log=: the per-byte calls may take their short path.
inline bool plain() { return keys.fail.empty() && keys.log == nullptr; }
// inputs=, outputs=: the port counts reported instead of the back end's.
void report_counts(const Settings& settings, VXPI_STATS& stats);
// sound=: the sound device that answers the enquiry, or null.
const char* sound_device(const Settings& settings, bool resident);
// Forgets every key, closing the log (vapi_reset).
void reset();

// Microseconds since the first call.
int64_t elapsed_us();

// fail=: whether this call of op is to answer code (the call is counted either way).
bool injected_slow(Op op, int& code);
inline bool injected(Op op, int& code) { return !keys.fail.empty() && injected_slow(op, code); }

// One log line with its time. On a processor's thread (on_backend_thread) it goes to the
// ring: no stdio there, it locks.
void write_log_line(bool on_backend_thread, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The ring's lines into the log (the program's thread).
void write_thread_log();
// The ring's lines, then the log to its file.
void flush_log();

}  // namespace vapi::fault_keys

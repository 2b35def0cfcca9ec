/*
 * Keeps one global set of keys that make chosen calls fail and record calls in a log. arm() has to
 * open the log before a line is written, since write_log_line() uses the file and the ring
 * unchecked. A line is built on the stack, then goes to the ring or straight to the file; the
 * program's thread empties the ring before each line of its own and at each flush.
 */
#include "fault_keys.h"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstring>
#include <new>

#include "platform/clock.h"

namespace vapi::fault_keys {
namespace {

// Log lines written on a back end's own thread wait here for the program's thread.
constexpr std::size_t kThreadLogBytes = std::size_t{256} * 1024;
const char* const kSoundDevice = "VAPI sound device";

}  // namespace

Keys keys;

bool arm(const Settings& settings) {
    keys.fail = settings.fail;
    if (settings.log.empty()) return true;
    keys.log = std::fopen(settings.log.c_str(), "a");
    if (keys.log == nullptr) {
        std::fprintf(stderr, "vapi: cannot open log file '%s': %s\n", settings.log.c_str(), std::strerror(errno));
        return false;
    }
    keys.thread_log = std::make_unique<SpscRing>(kThreadLogBytes);
    return true;
}

void report_counts(const Settings& settings, VXPI_STATS& stats) {
    // A negative setting leaves the back end's count; 0 is reported as no inputs.
    if (settings.inputs >= 0) stats.inputs = static_cast<int8_t>(settings.inputs);
    if (settings.outputs >= 0) stats.outputs = static_cast<int8_t>(settings.outputs);
}

const char* sound_device(const Settings& settings, bool resident) {
    return resident && settings.sound ? kSoundDevice : nullptr;
}

void reset() {
    if (keys.log != nullptr) std::fclose(keys.log);
    // The atomics make Keys unassignable, so it is destroyed and rebuilt in place; no other thread
    // may be using it meanwhile.
    keys.~Keys();
    new (&keys) Keys{};
}

int64_t elapsed_us() {
    const int64_t now = platform::monotonic_us();
    if (keys.start_us < 0) keys.start_us = now;
    return now - keys.start_us;
}

bool injected_slow(Op op, int& code) {
    // Counts from 1: a rule with nth 3 lets two calls pass and matches the third, nth 0 matches
    // every call.
    const long nth = keys.calls[op].fetch_add(1, std::memory_order_relaxed) + 1;
    for (const auto& rule : keys.fail) {
        if (rule.op == op && (rule.nth == 0 || rule.nth == nth)) {
            code = rule.code;
            return true;
        }
    }
    return false;
}

void write_thread_log() {
    SpscRing* ring = keys.thread_log.get();
    if (ring == nullptr || keys.log == nullptr) return;
    char chunk[4096];
    // A piece may end inside a line; the next one continues it.
    for (std::size_t n = ring->readable(); n > 0; n = ring->readable()) {
        const std::size_t piece = n < sizeof chunk ? n : sizeof chunk;
        ring->peek(reinterpret_cast<uint8_t*>(chunk), piece);
        ring->consume(piece);
        std::fwrite(chunk, 1, piece, keys.log);
    }
    if (const uint64_t lost = keys.thread_log_lost.exchange(0); lost > 0)
        std::fprintf(keys.log, "%" PRId64 " (%" PRIu64 " log lines of the processing thread lost)\n", elapsed_us(), lost);
}

void write_log_line(bool on_backend_thread, const char* format, ...) {
    char line[256];
    int used = std::snprintf(line, sizeof line, "%" PRId64 " ", elapsed_us());
    va_list args;
    va_start(args, format);
    used += std::vsnprintf(line + used, sizeof line - static_cast<std::size_t>(used), format, args);
    va_end(args);
    // vsnprintf returns the length it wanted: if used reaches 300 it becomes 254, the newline
    // takes index 254 and 255 bytes go out.
    if (used > static_cast<int>(sizeof line) - 2) used = static_cast<int>(sizeof line) - 2;
    line[used++] = '\n';
    if (on_backend_thread) {
        if (!keys.thread_log->write(reinterpret_cast<const uint8_t*>(line), static_cast<std::size_t>(used)))
            keys.thread_log_lost.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    write_thread_log();
    std::fwrite(line, 1, static_cast<std::size_t>(used), keys.log);
}

void flush_log() {
    write_thread_log();
    if (keys.log != nullptr) std::fflush(keys.log);
}

}  // namespace vapi::fault_keys

// The three layouts (decoded lines, SysEx dump, raw dump). Each text is formatted once
// and the same characters go to the screen and the log.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "pellix.h"
#include "platform/reasons.h"
#include "platform/screen.h"
#include "platform/visible.h"
#include "texts.h"

namespace pellix {

namespace {

// The first failure's reason is the one said.
void log_write_failed() {
    if (program.log_failed) return;
    program.log_failed = true;
    program.log_error = errno != 0 ? errno : EIO;
}

void write_log(std::FILE* ptr, const char* text, std::size_t length) {
    // A log that failed is closed (drop_failed_log): ptr is not touched again.
    if (ptr == nullptr || program.log_failed) return;
    if (std::fwrite(text, 1, length, ptr) != length) log_write_failed();
    program.log_dirty = true;
}

void emit_v(std::FILE* ptr, const char* format, va_list args) {
    char small[256];
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length < 0) return;
    std::string large;
    const char* text = small;
    if (static_cast<std::size_t>(length) >= sizeof small) {
        large.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(large.data(), large.size(), format, args);
        text = large.data();
    }
    platform::screen_write(text, static_cast<std::size_t>(length));
    if (program.logging) write_log(ptr, text, static_cast<std::size_t>(length));
}

void emit(std::FILE* ptr, const char* format, ...) __attribute__((format(printf, 2, 3)));
void emit(std::FILE* ptr, const char* format, ...) {
    va_list args;
    va_start(args, format);
    emit_v(ptr, format, args);
    va_end(args);
}

unsigned hex(int16_t value) { return static_cast<unsigned>(value); }

// The raw dump's " %2x" of every byte value, formatted once: the raw mode prints one per
// received byte, and formatting each anew costs more than everything else it does.
struct RawBytes {
    // A blank, two places for the digits and the null: value 5 is stored as two blanks and "5", so
    // each entry prints as exactly 3 characters.
    char text[256][4];
    RawBytes() {
        for (unsigned value = 0; value < 256; ++value) std::snprintf(text[value], sizeof text[value], texts::kRawByte, value);
    }
};

void emit_raw_byte(std::FILE* ptr, int16_t value) {
    static const RawBytes raw_bytes;
    const char* text = raw_bytes.text[static_cast<uint8_t>(value)];
    platform::screen_write(text, 3);
    if (program.logging) write_log(ptr, text, 3);
}

}  // namespace

void display_text(std::FILE* ptr, const char* format, ...) {
    va_list args;
    va_start(args, format);
    emit_v(ptr, format, args);
    va_end(args);
}

void log_printf(const char* format, ...) {
    if (program.log == nullptr || program.log_failed) return;
    va_list args;
    va_start(args, format);
    if (std::vfprintf(program.log, format, args) < 0) log_write_failed();
    va_end(args);
    program.log_dirty = true;
}

bool flush_log() {
    if (program.log == nullptr || !program.log_dirty) return !program.log_failed;
    program.log_dirty = false;
    if (!program.log_failed && (std::fflush(program.log) != 0 || std::ferror(program.log) != 0)) log_write_failed();
    return !program.log_failed;
}

bool close_log() {
    if (program.log == nullptr) return !program.log_failed;
    if (std::ferror(program.log) != 0) log_write_failed();
    if (std::fclose(program.log) != 0) log_write_failed();
    program.log = nullptr;
    program.logging = false;
    program.log_dirty = false;
    return !program.log_failed;
}

void drop_failed_log() {
    if (!program.log_failed || program.log_failure_said) return;
    // Closed before it is said: what it still held cannot be written either, and once
    // the user has read the line nothing more goes there, though room was made.
    close_log();
    program.log_failure_said = true;
    platform::screen_start_line();
    platform::screen_printf(texts::kWriteError, platform::visible(program.filename).c_str());
    platform::say_cannot("write", program.filename, std::strerror(program.log_error));
}

void display_major(std::FILE* ptr, const char* string, int16_t major_value) {
    program.values_on_line = 0;
    emit(ptr, texts::kMajor, hex(major_value), major_value, string);
}

void display_minor(std::FILE* ptr, int16_t minor_value) {
    if (program.values_on_line >= 2) {
        emit(ptr, "%s", texts::kContinuation);
        program.values_on_line = 0;
    }
    emit(ptr, texts::kMinor, hex(minor_value), minor_value);
    ++program.values_on_line;
}

void display_trans(std::FILE* ptr, const char* string) {
    emit(ptr, texts::kTrans, string);
    if (program.values_on_line == 1) emit(ptr, "%s", texts::kSeparator);
}

void display_sysex(std::FILE* ptr, int16_t sysex_val) {
    if (program.sysex_column == 0) emit(ptr, texts::kSysexOffset, program.sysex_cnt);
    emit(ptr, texts::kSysexByte, hex(sysex_val));
    ++program.sysex_cnt;
    if (++program.sysex_column >= 20) program.sysex_column = 0;
}

void display_only(std::FILE* ptr, int16_t disp_val) {
    if (program.raw_column >= 20) program.raw_column = 0;
    if (program.raw_column == 0) {
        emit(ptr, texts::kRawOffset, program.raw_cnt);
        program.raw_cnt += 2;
        if (program.raw_cnt > 99999) program.raw_cnt = 0;
    }
    emit_raw_byte(ptr, disp_val);
    ++program.raw_column;
}

}  // namespace pellix

// The three layouts (decoded lines, SysEx dump, raw dump). Each text is formatted once
// and the same characters go to the screen and the log.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "pellix.h"
#include "platform/screen.h"
#include "texts.h"

namespace pellix {

namespace {

void write_log(std::FILE* ptr, const char* text, std::size_t length) {
    if (ptr == nullptr || state.log_failed) return;
    if (std::fwrite(text, 1, length, ptr) != length) state.log_failed = true;
    state.log_dirty = true;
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
    if (state.file_flag == 1) write_log(ptr, text, static_cast<std::size_t>(length));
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
    char text[256][4];
    RawBytes() {
        for (unsigned value = 0; value < 256; ++value) std::snprintf(text[value], sizeof text[value], texts::kRawByte, value);
    }
};

void emit_raw_byte(std::FILE* ptr, int16_t value) {
    static const RawBytes raw_bytes;
    const char* text = raw_bytes.text[static_cast<uint8_t>(value)];
    platform::screen_write(text, 3);
    if (state.file_flag == 1) write_log(ptr, text, 3);
}

}  // namespace

void display_text(std::FILE* ptr, const char* format, ...) {
    va_list args;
    va_start(args, format);
    emit_v(ptr, format, args);
    va_end(args);
}

void log_printf(const char* format, ...) {
    if (state.log == nullptr || state.log_failed) return;
    va_list args;
    va_start(args, format);
    if (std::vfprintf(state.log, format, args) < 0) state.log_failed = true;
    va_end(args);
    state.log_dirty = true;
}

bool flush_log() {
    if (state.log == nullptr || !state.log_dirty) return !state.log_failed;
    state.log_dirty = false;
    if (!state.log_failed && (std::fflush(state.log) != 0 || std::ferror(state.log) != 0)) state.log_failed = true;
    return !state.log_failed;
}

bool close_log() {
    if (state.log == nullptr) return !state.log_failed;
    if (std::ferror(state.log) != 0) state.log_failed = true;
    if (std::fclose(state.log) != 0) state.log_failed = true;
    state.log = nullptr;
    state.file_flag = 0;
    state.log_dirty = false;
    return !state.log_failed;
}

void display_major(std::FILE* ptr, const char* string, int16_t major_value) {
    state.flip = 0;
    emit(ptr, texts::kMajor, hex(major_value), major_value, string);
}

void display_minor(std::FILE* ptr, int16_t minor_value) {
    if (state.flip >= 2) {
        emit(ptr, "%s", texts::kContinuation);
        state.flip = 0;
    }
    emit(ptr, texts::kMinor, hex(minor_value), minor_value);
    ++state.flip;
}

void display_trans(std::FILE* ptr, const char* string) {
    emit(ptr, texts::kTrans, string);
    if (state.flip == 1) emit(ptr, "%s", texts::kSeparator);
}

void display_sysex(std::FILE* ptr, int16_t sysex_val) {
    if (state.fold == 0) emit(ptr, texts::kSysexOffset, state.sysex_cnt);
    emit(ptr, texts::kSysexByte, hex(sysex_val));
    ++state.sysex_cnt;
    if (++state.fold >= 20) state.fold = 0;
}

void display_only(std::FILE* ptr, int16_t disp_val) {
    if (state.crlf >= 20) state.crlf = 0;
    if (state.crlf == 0) {
        emit(ptr, texts::kRawOffset, state.raw_cnt);
        state.raw_cnt += 2;
        if (state.raw_cnt > 99999) state.raw_cnt = 0;
    }
    emit_raw_byte(ptr, disp_val);
    ++state.crlf;
}

}  // namespace pellix

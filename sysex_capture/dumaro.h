// DUMARO: waits for one system-exclusive dump, holds it, and saves it on the user's key.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "midi_driver/vapi.h"
#include "platform/progress.h"

namespace dumaro {

constexpr int32_t kHalf = 64000;            // entries of buf, bytes of each half of the dump
constexpr int32_t kMaxDump = 2 * kHalf;     // the "128K byte total maximum dump size"

// What get_sysex ended with.
enum : int16_t {
    CAPTURE_ABORTED = -1,     // nothing received, an abort, or a driver error: nothing written
    CAPTURE_SAVED = 0,        // F at the save prompt and the file written
    CAPTURE_NOT_SAVED = 1,    // ESC (or no key can come) at the save prompt
    CAPTURE_WRITE_FAILED = 2  // a save failed and none came after it; the old file is as it was
};

// The files the run is to write, as far as it has got: the dump once its file was found
// writable, then also the description (file_flag 0, 1, 2).
enum class Files : uint8_t { none, dump, dump_and_description };

struct State {
    int16_t in_port = 0;  // the port the start-up check tests: always the first
    int16_t channel = 0;  // the input port in use
    Files files = Files::none;
    VXPI_STATS driver_stats{};
    unsigned char vapi_stack[256] = {};
    std::unique_ptr<int16_t[]> buf;
    // The dump as received: its first kHalf bytes, then the rest (sbuf1, sbuf2).
    std::unique_ptr<unsigned char[]> first_half;
    std::unique_ptr<unsigned char[]> second_half;
    int32_t sysex_bytes = 0;        // bytes held, the position of the next
    int32_t second_half_bytes = 0;  // of them in second_half (sysex_bytes2)
    bool failed = false;  // the capture could not be done (a driver error, no memory, too long): exit code 1
    // For tests: bytes that may still be obtained for the buffers (-1: no limit).
    int64_t memory_left = -1;
    platform::ProgressLine progress;  // bytes received so far, on a terminal only
};
extern State state;

int16_t set_filter(const std::string& word);
// Keeps one received value (its low 8 bits) as the next byte of the dump, in first_half
// and then second_half; the caller keeps sysex_bytes below kMaxDump.
void store(int16_t value);
// The dump held, in the order received: what a save writes.
std::string stored_dump();
// Receives one dump into the buffers and, on F at the save prompt, writes it to file
// (asked again while a save fails).
int16_t get_sysex(const std::string& file);
// Saves data to path; a failure is said on the screen and its reason on standard error.
bool save(const std::string& path, std::string_view data);
// The program: banner, driver check, arguments, capture, description. Returns the exit code.
int main(int argc, char** argv);

}  // namespace dumaro

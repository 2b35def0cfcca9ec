// korval's definition-file reader and processing loop under any input.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_targets.h"
#include "processor/korval.h"
#include "platform/screen.h"

namespace {

using korval::state;

void reset() {
    state = {};
    korval::init_globals();
}

// Settings are always within what the rest of the program indexes with.
void check_settings() {
    FUZZ_CHECK(state.cb_cnt >= -1 && state.cb_cnt <= 15);
    FUZZ_CHECK(state.cr_cnt >= -1 && state.cr_cnt <= 9);
    FUZZ_CHECK(state.nr_cnt >= -1 && state.nr_cnt <= 126);
    FUZZ_CHECK(state.sp_chan >= 0 && state.sp_chan <= 15);
    FUZZ_CHECK(state.velocity == -1 || (state.velocity >= 1 && state.velocity <= 127));
    FUZZ_CHECK(state.xrandom == -1 || (state.xrandom >= 1 && state.xrandom <= 63));
    FUZZ_CHECK(state.tr_val >= -24 && state.tr_val <= 24);
    for (int i = 0; i <= state.cb_cnt; ++i)
        FUZZ_CHECK(state.cb[i].ichan >= 0 && state.cb[i].ichan <= 15 && state.cb[i].ochan >= 0 && state.cb[i].ochan <= 15);
    for (int i = 0; i <= state.cr_cnt; ++i)
        FUZZ_CHECK(state.cr[i].nd1 >= 0 && state.cr[i].nd1 <= 0x7F && state.cr[i].nd2 >= 0 && state.cr[i].nd2 <= 0x7F);
    for (const auto& channel : state.nr)
        for (const int16_t note : channel.xnew) FUZZ_CHECK(note >= 0 && note <= 127);
    for (const auto& entry : state.sp) FUZZ_CHECK(entry.xchan >= 0 && entry.xchan <= 15);
}

void read_text(const uint8_t* data, size_t size) {
    std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (file == nullptr) return;  // fmemopen refuses size 0
    korval::read_definition_file(file);
    std::fclose(file);
}

std::string sent;
int16_t sink(int16_t /*port*/, int16_t byte) {
    FUZZ_CHECK(byte >= 0 && byte <= 0xFF);
    sent += static_cast<char>(byte);
    return 0;
}

int data_bytes_after(uint8_t status) {
    const int type = status & 0xF0;
    return type == 0xC0 || type == 0xD0 ? 1 : 2;
}

// Checks the output as a receiver would parse it: every channel message complete and
// with its own status byte, no data byte outside a message or a SysEx.
struct OutputChecker {
    int expect = 0;
    bool in_sysex = false;
    void byte(uint8_t b) {
        if (b >= 0xF8) {
            FUZZ_CHECK(expect == 0);  // never between the bytes of a message it sends
        } else if (b >= 0xF0) {
            FUZZ_CHECK(expect == 0);
            in_sysex = b == 0xF0;
        } else if (b >= 0x80) {
            FUZZ_CHECK(expect == 0);
            in_sysex = false;
            expect = data_bytes_after(b);
        } else if (!in_sysex) {
            FUZZ_CHECK(expect > 0);
            --expect;
        }
    }
};

}  // namespace

int fuzz_korval_definition(const uint8_t* data, size_t size) {
    std::string screen;
    platform::screen_capture(&screen);
    reset();
    read_text(data, size);
    check_settings();
    platform::screen_capture(nullptr);
    return 0;
}

// Input: one byte n, n bytes of definition file, one byte of option letters (as bits),
// then the MIDI stream.
int fuzz_korval_stream(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    std::string screen;
    platform::screen_capture(&screen);
    reset();
    size_t definition = data[0];
    if (definition > size - 2) definition = size - 2;
    read_text(data + 1, definition);
    const uint8_t letters = data[1 + definition];
    static const char* const kLetters[] = {"-a", "-c", "-d", "-s", "-l", "-2", "-4", "-1"};
    for (int bit = 0; bit < 8; ++bit)
        if ((letters >> bit) & 1) korval::set_filter(kLetters[bit]);
    korval::set_random();
    check_settings();
    state.putw = sink;

    OutputChecker checker;
    // (received channel, note) -> (sent channel, note) of the last note-on.
    std::map<std::pair<int, int>, std::pair<int, int>> sounding;
    // (sent channel, note) -> note-ons sent and not yet ended, as a receiver counts them.
    std::map<std::pair<int, int>, int> open;
    const auto count_notes = [&open](const std::string& bytes) {
        for (size_t at = 0; at + 2 < bytes.size(); ++at) {
            const auto status = static_cast<uint8_t>(bytes[at]);
            if ((status & 0xE0) != 0x80) continue;
            int& count = open[{status & 0x0F, bytes[at + 1]}];
            if ((status & 0xF0) == 0x90 && bytes[at + 2] != 0) count = std::min(count + 1, 255);  // korval counts to 255
            else if (count > 0) --count;
            at += 2;
        }
    };
    for (size_t i = 2 + definition; i < size; ++i) {
        sent.clear();
        korval::process_byte(data[i]);
        for (const unsigned char b : sent) checker.byte(b);
        count_notes(sent);
        if (sent.size() == 3 && (static_cast<uint8_t>(sent[0]) & 0xE0) == 0x80 && state.note_flag == 1) {
            const auto in = std::make_pair(int(state.old_major_lower), int(state.old_d1));
            const auto out = std::make_pair(sent[0] & 0x0F, int(sent[1]));
            const bool on = (static_cast<uint8_t>(sent[0]) & 0xF0) == 0x90 && sent[2] != 0;
            const bool received_on = state.old_major_upper == 0x90 && state.old_d2 != 0;
            FUZZ_CHECK(on == received_on);  // centring never turns a note-on into a note-off
            if (on) {
                sounding[in] = out;
            } else if (auto it = sounding.find(in); it != sounding.end()) {
                FUZZ_CHECK(it->second == out);  // the note-off ends the note its note-on started
                sounding.erase(it);
            }
        }
    }
    // At the end each note still open gets exactly one note-off, and no other note one.
    sent.clear();
    korval::release_notes(VAPI_OK);
    for (const unsigned char b : sent) checker.byte(b);
    FUZZ_CHECK(sent.size() % 3 == 0);
    std::map<std::pair<int, int>, int> released;
    for (size_t at = 0; at + 2 < sent.size(); at += 3) {
        FUZZ_CHECK((static_cast<uint8_t>(sent[at]) & 0xF0) == 0x80);
        ++released[{sent[at] & 0x0F, sent[at + 1]}];
    }
    for (const auto& [note, count] : open) FUZZ_CHECK(released.count(note) == (count > 0 ? 1u : 0u));
    for (const auto& [note, count] : released) FUZZ_CHECK(count == 1 && open[note] > 0);
    platform::screen_capture(nullptr);
    return 0;
}

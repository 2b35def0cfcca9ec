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

using korval::settings;

void reset() {
    settings = {};
    korval::program = {};
    korval::init_globals();
}

// Settings are always within what the rest of the program indexes with.
void check_settings() {
    FUZZ_CHECK(settings.bump_count >= 0 && settings.bump_count <= 16);
    FUZZ_CHECK(settings.controller_remap_count >= 0 && settings.controller_remap_count <= 10);
    FUZZ_CHECK(settings.note_remap_count >= 0 && settings.note_remap_count <= 127);
    FUZZ_CHECK(settings.split_channel >= 0 && settings.split_channel <= 15);
    FUZZ_CHECK(settings.velocity == -1 || (settings.velocity >= 1 && settings.velocity <= 127));
    FUZZ_CHECK(settings.random_span == -1 || (settings.random_span >= 1 && settings.random_span <= 63));
    FUZZ_CHECK(settings.transpose_by >= -24 && settings.transpose_by <= 24);
    for (int i = 0; i < settings.bump_count; ++i) {
        const auto& bump = settings.bumps[i];
        FUZZ_CHECK(bump.from >= 0 && bump.from <= 15 && bump.to >= 0 && bump.to <= 15);
    }
    for (int i = 0; i < settings.controller_remap_count; ++i) {
        const auto& remap = settings.controller_remaps[i];
        FUZZ_CHECK(remap.new_number >= 0 && remap.new_number <= 0x7F && remap.new_value >= 0 && remap.new_value <= 0x7F);
    }
    for (const auto& channel : settings.note_maps)
        for (const int16_t note : channel.to) FUZZ_CHECK(note >= 0 && note <= 127);
    for (const auto channel : settings.split_to) FUZZ_CHECK(channel >= 0 && channel <= 15);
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
    korval::SaidReports reports;
    korval::Processor processor(settings, reports, sink);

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
        processor.process_byte(data[i]);
        for (const unsigned char b : sent) checker.byte(b);
        count_notes(sent);
        const korval::MessageRecord& record = processor.record();
        if (sent.size() == 3 && (static_cast<uint8_t>(sent[0]) & 0xE0) == 0x80 && processor.message() == korval::Message::note) {
            const auto in = std::make_pair(int(record.old_major_lower), int(record.old_d1));
            const auto out = std::make_pair(sent[0] & 0x0F, int(sent[1]));
            const bool on = (static_cast<uint8_t>(sent[0]) & 0xF0) == 0x90 && sent[2] != 0;
            const bool received_on = record.old_major_upper == 0x90 && record.old_d2 != 0;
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
    processor.release_notes(VAPI_OK);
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

/*
 * Resets korval's globals before each test and catches what it sends and prints. The sink appends
 * to one shared string, which feed and release empty first, so each returns only its own bytes.
 * Running status and sounding notes carry over from call to call until the next SetUp.
 */
#include "fixture.h"

#include "platform/screen.h"
#include "support/temp_dir.h"

namespace korval_test {
namespace {
std::string sent;
int16_t sink(int16_t /*port*/, int16_t byte) {
    sent += static_cast<char>(byte);
    return 0;
}
}  // namespace

void Korval::SetUp() {
    korval::settings = {};
    korval::processor = {};
    korval::program = {};
    // Set after the reset above, which would clear it.
    korval::processor.putw = sink;
    korval::init_globals();
    screen.clear();
    platform::screen_capture(&screen);
}

void Korval::TearDown() { platform::screen_capture(nullptr); }

void Korval::define(const std::vector<std::string>& lines) {
    for (const auto& line : lines) korval::parse_line(line + "\n");
}

std::string Korval::feed(const std::string& hex) {
    sent.clear();
    std::string bytes;
    const auto process = [&] {
        for (const unsigned char byte : testing_support::hex_bytes(bytes)) korval::processor.process_byte(byte);
        bytes.clear();
    };
    for (const char c : hex) {
        if (c != '!') {
            bytes += c;
            continue;
        }
        // Bytes before the mark go first, so the loss falls exactly there.
        process();
        korval::processor.input_lost();
    }
    process();
    return testing_support::to_hex(sent);
}

std::string Korval::release(int16_t ended_by) {
    sent.clear();
    korval::processor.release_notes(ended_by);
    return testing_support::to_hex(sent);
}

}  // namespace korval_test

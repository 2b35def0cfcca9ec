/*
 * Lets a test drive a korval processor and see its sent bytes as hex. SetUp comes first: it resets
 * the global settings and program and builds the processor over them. Definitions follow, then
 * feed or release, which clear the shared string before they use the processor.
 */
#include "fixture.h"

#include "platform/screen.h"
#include "support/temp_dir.h"

namespace korval_test {
namespace {
std::string sent;
int16_t answer = 0;
int16_t sink(int16_t /*port*/, int16_t byte) {
    // A refused byte is not recorded, so a test sees only what the output took.
    if (answer != 0) return answer;
    sent += static_cast<char>(byte);
    return 0;
}
}  // namespace

void Korval::SetUp() {
    korval::settings = {};
    korval::program = {};
    answer = 0;
    processor_ = std::make_unique<korval::Processor>(korval::settings, reports_, sink);
    korval::init_globals();
    screen.clear();
    platform::screen_capture(&screen);
}

void Korval::TearDown() { platform::screen_capture(nullptr); }

void Korval::output_answers(int16_t status) { answer = status; }

void Korval::define(const std::vector<std::string>& lines) {
    for (const auto& line : lines) korval::parse_line(line + "\n");
}

std::string Korval::feed(const std::string& hex) {
    sent.clear();
    std::string bytes;
    const auto process = [&] {
        for (const unsigned char byte : testing_support::hex_bytes(bytes)) processor().process_byte(byte);
        bytes.clear();
    };
    for (const char c : hex) {
        if (c != '!') {
            bytes += c;
            continue;
        }
        // The bytes before the mark go in first, so the loss falls exactly where the mark stands.
        process();
        processor().input_lost();
    }
    process();
    return testing_support::to_hex(sent);
}

std::string Korval::release(int16_t ended_by) {
    sent.clear();
    processor().release_notes(ended_by);
    return testing_support::to_hex(sent);
}

}  // namespace korval_test

// Texts that look misspelt or odd are the system's own and are kept as they are: a
// well-meant correction in a program's texts header fails here.
#include <gtest/gtest.h>

#include <string>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

// The text as it stands inside a string literal of the header.
std::string as_written(const std::string& text) {
    std::string written;
    for (const char c : text) {
        if (c == '\n') written += "\\n";
        else if (c == '"' || c == '\\') written += std::string("\\") + c;
        else written += c;
    }
    return written;
}

TEST(Texts, KeptAsTheSystemWroteThem) {
    struct Row {
        const char* program;  // its folder
        std::string text;
    } rows[] = {
        {"processor", "Sequnecer Continue; "},
        {"processor", "Finished Korvaling MIDI port data"},
        {"processor", "/n++ Error: CR: Too Many/Too Few Arguments - Must have 6;"},
        {"processor", "'TR:' value too high (< 24) : %d"},
        {"processor", "'TR:' value too low (> -24) : %d"},
        {"monitor", "Foot Controler"},
        {"monitor", "Sustenuto"},
        {"monitor", "Soft Petal"},
        {"monitor", "Poly On/Off"},
        {"monitor", "No transalation of MIDI data"},
        {"monitor", "Enter 'Q'or ESC to quit"},
        {"monitor", "\n**** SYSEX Finished ***** %ld bytes\n"},
        {"sysex_capture", "No data recieved."},
        {"sysex_capture", "This ultility may require"},
        {"sysex_capture", "Not Enough Memory Main MIDI buffer"},
        {"sysex_capture", "creates 2 files. a SYSEX"},
        {"sysex_capture", "Error: no VAPI driver found"},
        {"sysex_capture", "vapi v1_open Error-> %d"},
        {"sysex_capture", "END-OF-DATA::"},
        {"sysex_sender", "(in msec); You cannot"},
        {"sysex_sender", "vapi v1_open Error-> %d"},
    };
    // Each header says so where a reader starts.
    for (const char* program : {"processor", "monitor", "sysex_capture", "sysex_sender"}) {
        const std::string header = testing_support::read_file(testing_support::source_path(program) + "/texts.h");
        EXPECT_NE(header.substr(0, 300).find("must not be corrected"), std::string::npos) << program;
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.program) + ": " + row.text);
        const std::string header = testing_support::read_file(testing_support::source_path(row.program) + "/texts.h");
        ASSERT_FALSE(header.empty());
        EXPECT_NE(header.find(as_written(row.text)), std::string::npos);
    }
}

}  // namespace

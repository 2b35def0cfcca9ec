// The bundled definition files read without an error and do what their comments say.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

using namespace testing_support;

namespace {

TEST(KorvalExamples, EveryExampleReadsWithoutAnError) {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(source_path("examples"))) {
        if (entry.path().extension() != ".KVF") continue;
        ++files;
        const std::string base = entry.path().parent_path() / entry.path().stem();
        RunOptions options;
        options.env = {"VAPI_DRIVER=raw:in1=/dev/null,out1=/dev/null"};
        const RunResult r = run_program(bin("korval"), {base}, options);
        EXPECT_EQ(r.exit_code, 0) << base;
        EXPECT_NE(r.out.find("Finished Parsing File"), std::string::npos) << base;
        EXPECT_EQ(r.out.find("Error,"), std::string::npos) << base << r.out;
        EXPECT_EQ(r.out.find("Error:"), std::string::npos) << base << r.out;
        EXPECT_EQ(r.out.find("Error -"), std::string::npos) << base << r.out;
    }
    EXPECT_GE(files, 6);
}

TEST(KorvalExamples, ExamplesDoWhatTheySay) {
    struct Case {
        const char* example;
        const char* in;
        const char* out;
    } cases[] = {
        // At the end of the input every note still sounding gets its note-off.
        {"gm_drums", "99 25 64 99 2c 64 99 24 64", "99 26 64 99 2a 64 99 24 64 89 24 40 89 26 40 89 2a 40"},
        {"bass_piano_split", "90 30 40 90 3c 40 90 30 00", "91 24 40 92 3c 40 91 24 00 82 3c 40"},
        // Only notes are split: the pedal and a program change stay on channel 1.
        {"bass_piano_split", "90 30 40 b0 40 7f c0 05 90 3c 40 b0 40 00", "91 24 40 b0 40 7f c0 05 92 3c 40 b0 40 00 81 24 40 82 3c 40"},
        {"live", "90 3c 40 b0 40 7f c0 05 e0 00 40 91 3c 40 80 3c 40", "92 3c 40 b2 40 7f c2 05 e2 00 40 91 3c 40 82 3c 40 81 3c 40"},
        {"transpose", "90 3c 40 80 3c 40", "90 3f 40 80 3f 40"},
        {"sustain_remap", "b0 40 7f b0 40 00 b0 43 7f b0 43 00", "b0 42 7f b0 42 00 fa b0 43 00"},
        {"demo", "94 40 40 99 23 60", "95 40 40 99 24 60 85 40 40 89 24 40"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        RunOptions options;
        options.env = {"VAPI_DRIVER=raw:in1=" + dir.write("in.raw", hex_bytes(c.in)) + ",out1=" + dir.file("out.raw")};
        const RunResult r = run_program(bin("korval"), {source_path(std::string("examples/") + c.example)}, options);
        EXPECT_EQ(r.exit_code, 0) << c.example;
        EXPECT_EQ(to_hex(dir.read("out.raw")), c.out) << c.example;
    }
    // Velocities on channel 4 stay within 96 +- 8; other channels keep theirs.
    std::string in;
    for (int i = 0; i < 40; ++i) in += "93 3c 10 ";
    in += "90 3c 10";
    RunOptions options;
    options.env = {"VAPI_DRIVER=raw:in1=" + dir.write("in.raw", hex_bytes(in)) + ",out1=" + dir.file("out.raw")};
    run_program(bin("korval"), {source_path("examples/velocity_humanise")}, options);
    const std::string out = dir.read("out.raw");
    ASSERT_EQ(out.size(), 43u * 3);  // and the note-offs of the two notes left sounding
    for (int i = 0; i < 40; ++i) {
        const int velocity = static_cast<unsigned char>(out[i * 3 + 2]);
        EXPECT_GE(velocity, 88);
        EXPECT_LE(velocity, 105);  // +9 in the rare case of the largest draw
    }
    EXPECT_EQ(static_cast<unsigned char>(out[40 * 3 + 2]), 0x10);
}

// One example of the manual's definition-file section: its lines, and what its comment
// says leaves for one message received.
struct ManualExample {
    std::string file;      // the definition file, as korval reads it
    std::string received;  // the message's bytes
    std::string leaves;    // what leaves first; "" when it is removed
    std::string claim;
};

// "note 60 velocity 100 on channel 1" or "pitch bend on channel 1" as bytes; a note
// without a velocity has velocity 64 (or, leaving, the one received).
std::string message_bytes(const std::string& text, int velocity_received) {
    static const std::regex note(R"(note (\d+)(?: velocity (\d+))? on channel (\d+))");
    static const std::regex bend(R"(pitch bend on channel (\d+))");
    std::smatch m;
    if (std::regex_match(text, m, note)) {
        const int velocity = m[2].matched ? std::stoi(m[2]) : velocity_received;
        return {static_cast<char>(0x90 + std::stoi(m[3]) - 1), static_cast<char>(std::stoi(m[1])),
                static_cast<char>(velocity)};
    }
    if (std::regex_match(text, m, bend)) return {static_cast<char>(0xE0 + std::stoi(m[1]) - 1), 0x00, 0x40};
    ADD_FAILURE() << "the manual's example says '" << text << "', which this test does not read";
    return {};
}

// The .EX blocks of korval(1)'s definition-file section, roff's escapes undone.
std::vector<ManualExample> manual_examples() {
    const std::string page = read_file(source_path("man/korval.1"));
    const auto section = page.find(".SH DEFINITION FILES");
    const std::string text = page.substr(section, page.find("\n.SH ", section + 1) - section);
    static const std::regex claim(R"(\* (.+) (?:leaves as (.+)|is removed))");
    std::vector<ManualExample> examples;
    for (auto at = text.find(".EX\n"); at != std::string::npos; at = text.find(".EX\n", at + 1)) {
        std::istringstream block(text.substr(at + 4, text.find(".EE\n", at) - at - 4));
        ManualExample example;
        for (std::string line; std::getline(block, line);) {
            for (std::size_t escape; (escape = line.find("\\-")) != std::string::npos;) line.replace(escape, 2, "-");
            EXPECT_EQ(line.find('\\'), std::string::npos) << line;
            example.file += line + "\n";
            std::smatch m;
            if (!std::regex_match(line, m, claim)) continue;
            example.claim = line;
            example.received = message_bytes(m[1], 64);
            const int velocity = static_cast<unsigned char>(example.received.back());
            if (m[2].matched) example.leaves = message_bytes(m[2], velocity);
        }
        EXPECT_FALSE(example.claim.empty()) << "an example that says nothing of what leaves:\n" << example.file;
        examples.push_back(example);
    }
    return examples;
}

// The manual's examples of what each line matches, run: the manual and korval say the same.
TEST(KorvalExamples, TheManualsExamplesDoWhatTheySay) {
    const std::vector<ManualExample> examples = manual_examples();
    EXPECT_GE(examples.size(), 8u);
    TempDir dir;
    for (const auto& example : examples) {
        SCOPED_TRACE(example.file);
        dir.write("example.KVF", example.file);
        RunOptions options;
        options.env = {"VAPI_DRIVER=raw:in1=" + dir.write("in.raw", example.received) + ",out1=" + dir.file("out.raw")};
        const RunResult r = run_program(bin("korval"), {dir.file("example")}, options);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out.find("Above Error in .KVF file"), std::string::npos) << r.out;
        // A note left sounding at the end of the input gets its note-off after it.
        EXPECT_EQ(to_hex(dir.read("out.raw").substr(0, 3)), to_hex(example.leaves)) << example.claim;
        if (example.leaves.empty()) {
            EXPECT_EQ(dir.read("out.raw"), "") << example.claim;
        }
    }
}

}  // namespace

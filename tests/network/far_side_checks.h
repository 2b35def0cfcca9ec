// Checks of what the programs on the far side of a link did, whichever engine carried it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "every_transform_cases.h"
#include "jack/pellix_live_cases.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace far_side {

// pellix quit with its key after monitoring what the cases sent: its display is what the
// same bytes give from a file, and its log holds it.
inline void expect_pellix_showed_what_crossed(const testing_support::RunResult& monitored,
                                              const testing_support::TempDir& dir) {
    EXPECT_EQ(monitored.exit_code, 0);
    EXPECT_EQ(monitored.err, "");
    dir.write("same.mid", testing_support::hex_bytes(every_transform::sent()));
    testing_support::RunOptions from_file;
    from_file.env = {"VAPI_DRIVER=raw:in1=" + dir.file("same.mid") + ",out1=/dev/null"};
    const auto recorded = testing_support::run_program(testing_support::bin("pellix"), {}, from_file);
    const std::string shown = pellix_live::body(monitored.out, pellix_live::kFinished);
    EXPECT_EQ(shown, pellix_live::body(recorded.out, "++ Fatal MIDI Input Error : -111\n"));
    EXPECT_NE(shown.find("(99 : 153) Note On, Chan # 10 -> (23 : 35)"), std::string::npos) << shown;
    EXPECT_NE(dir.read("live.log").find(shown), std::string::npos);
}

// F0, n-2 data bytes (i % 128), F7: a dump as an instrument sends it.
inline std::string dump_of(std::size_t n) {
    std::string dump(1, '\xF0');
    for (std::size_t i = 0; i + 2 < n; ++i) dump += static_cast<char>(i % 128);
    return dump + '\xF7';
}

// "" when got (hex) is want (bytes); else how much arrived and where it first differs.
inline std::string hex_difference(const std::string& got, const std::string& want) {
    const std::string want_hex = testing_support::to_hex(want);
    if (got == want_hex) return "";
    std::size_t at = 0;
    while (at < got.size() && at < want_hex.size() && got[at] == want_hex[at]) ++at;
    return std::to_string((got.size() + 1) / 3) + " of " + std::to_string(want.size()) +
           " bytes arrived, the first wrong at byte " + std::to_string(at / 3);
}

}  // namespace far_side

// korval live on a MIDI service (JACK, the ALSA sequencer, PipeWire): a definition file
// and the messages that show each of its rules, with what must leave for each.
#pragma once

#include <string>

namespace korval_live {

inline const char* const kDefinition =
    "* live test\n"
    "CB:CHAN05->CHAN06\n"
    "SC:CHAN01\n"
    "SP:CHAN03->0->59\n"
    "TR:CHAN03->+12\n"
    "CR:B1 07 7F->B2 0A 40\n"
    "CR:B0 40 7F->FA 00 00\n"
    "CR:B0 41 7F->F2 00 00\n"
    "CR:B0 42 7F->F3 00 00\n"
    "VS:100\n"
    "VC:CHAN07\n"
    "FL:CHAN08->P\n";

struct Case {
    const char* in;
    const char* out;
    const char* why;
};

inline const Case kCases[] = {
    {"94 3c 50", "95 3c 50", "channel bump 5 -> 6, velocity kept off channel 7"},
    {"c4 05", "c5 05", "program change bumped"},
    {"e4 00 40", "e5 00 40", "pitch bend bumped"},
    {"a4 3c 20", "a5 3c 20", "poly aftertouch bumped"},
    {"90 30 40", "92 3c 40", "split to channel 3, then transposed +12 there"},
    {"90 48 40", "90 48 40", "above the split: stays on channel 1, not transposed"},
    {"90 30 00", "92 3c 00", "velocity-0 note-on follows its note"},
    {"80 30 40", "82 3c 40", "note-off follows its note"},
    {"96 3c 10", "96 3c 64", "velocity centred on 100 on channel 7"},
    {"86 3c 10", "86 3c 64", "note-off velocity centred too"},
    {"96 3c 00", "96 3c 00", "velocity 0 never raised"},
    {"b1 07 7f", "b2 0a 40", "controller remapped, with its channel"},
    {"b1 07 10", "b1 07 10", "other values of that controller pass"},
    {"b0 40 7f", "fa", "controller remapped to a system byte"},
    {"e7 00 40", "", "pitch bend of channel 8 filtered"},
    {"e6 00 40", "e6 00 40", "pitch bend of other channels passes"},
    {"d0 30", "d0 30", "channel aftertouch"},
    {"f8", "f8", "clock"},
    {"fe", "fe", "active sense"},
    {"fa", "fa", "start"},
    {"fc", "fc", "stop"},
    {"f0 43 10 4c 00 00 7e 00 f7", "f0 43 10 4c 00 00 7e 00 f7", "SysEx"},
};

// Everything the cases must give, in order, as the peers print it.
inline std::string expected_output() {
    std::string expected;
    for (const auto& c : kCases)
        if (*c.out != '\0') expected += (expected.empty() ? "" : " ") + std::string(c.out);
    return expected;
}

// Which case went wrong first in got, message by message ("" when none did).
inline std::string first_difference(const std::string& got) {
    std::size_t at = 0;
    for (const auto& c : kCases) {
        const std::string out = c.out;
        if (out.empty()) continue;
        if (got.compare(at, out.size(), out) != 0) return std::string(c.in) + " (" + c.why + ")";
        at += out.size() + 1;
    }
    return "";
}

}  // namespace korval_live

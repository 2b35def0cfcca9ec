// korval with bench/every_transform.KVF on the far side of a link: messages that show
// each of its rules, and what must leave for each. The file centres velocities on 100
// with random offsets of up to 6 (VS:100, VR:6), so "vv" stands for any velocity from
// 94 to 106. A "|" in what is sent splits it into events of their own (a link that
// carries at most 4 bytes an event, as netjack2 does, needs the SysEx in pieces).
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace every_transform {

inline const char* const kDefinition = "bench/every_transform";

struct Case {
    const char* in;
    const char* out;
    const char* why;
};

inline const Case kCases[] = {
    {"94 3c 50", "95 3c vv", "channel bump 5 -> 6, velocity centred"},
    {"c4 05", "c5 05", "program change bumped"},
    {"e4 00 40", "e5 00 40", "pitch bend bumped"},
    {"a4 3c 20", "a5 3c 20", "poly aftertouch bumped"},
    {"96 3c 50", "97 3c vv", "channel bump 7 -> 8"},
    {"99 23 40", "99 24 vv", "note remap 35 -> 36 on channel 10"},
    {"99 26 40", "99 28 vv", "note remap 38 -> 40 on channel 10"},
    {"99 24 40", "99 24 vv", "other notes of channel 10 kept"},
    {"90 30 40", "91 30 vv", "split: low notes to channel 2"},
    {"90 58 40", "92 4c vv", "split: high notes to channel 3, transposed -12 there"},
    {"90 48 40", "90 48 vv", "between the split ranges: channel 1"},
    {"92 3c 40", "92 30 vv", "transpose of channel 3"},
    {"80 30 40", "81 30 vv", "note-off follows its split"},
    {"90 30 00", "91 30 00", "velocity-0 note-on follows its note, never raised"},
    {"e3 00 40", "", "pitch bend of channel 4 filtered"},
    {"d3 10", "", "channel aftertouch of channel 4 filtered"},
    {"a3 3c 10", "", "poly aftertouch of channel 4 filtered"},
    {"e0 00 40", "e0 00 40", "pitch bend of channel 1 passes"},
    {"b0 07 7f", "b0 07 64", "controller value remapped"},
    {"b0 07 10", "b0 07 10", "other values pass"},
    {"b0 40 7f", "fa", "controller remapped to a system byte"},
    {"f8", "f8", "clock"},
    {"fe", "fe", "active sense"},
    {"fc", "fc", "stop"},
    {"f0 43 10|4c 00 00|7e 00 f7", "f0 43 10 4c 00 00 7e 00 f7", "SysEx"},
};

// The events of one case's input, as hex each.
inline std::vector<std::string> events_of(const Case& c) {
    std::vector<std::string> events;
    std::istringstream parts(c.in);
    for (std::string part; std::getline(parts, part, '|');) {
        while (!part.empty() && part.front() == ' ') part.erase(0, 1);
        while (!part.empty() && part.back() == ' ') part.pop_back();
        events.push_back(part);
    }
    return events;
}

// Every byte sent, in order, as one hex text.
inline std::string sent() {
    std::string all;
    for (const auto& c : kCases)
        for (const auto& event : events_of(c)) all += (all.empty() ? "" : " ") + event;
    return all;
}

// Bytes that must arrive, in all.
inline std::size_t expected_bytes() {
    std::size_t count = 0;
    for (const auto& c : kCases) {
        const std::string out = c.out;
        if (!out.empty()) count += (out.size() + 1) / 3;
    }
    return count;
}

inline bool byte_matches(const std::string& want, const std::string& got) {
    if (want != "vv") return want == got;
    const long velocity = std::strtol(got.c_str(), nullptr, 16);
    return got.size() == 2 && velocity >= 94 && velocity <= 106;
}

// "" when got is what the cases must give, in order; else the first case that went wrong.
inline std::string first_difference(const std::string& got) {
    std::istringstream got_bytes(got);
    for (const auto& c : kCases) {
        std::istringstream want_bytes(c.out);
        for (std::string want, byte; want_bytes >> want;) {
            if (!(got_bytes >> byte) || !byte_matches(want, byte))
                return std::string(c.in) + " (" + c.why + "): expected " + c.out + ", got '" + byte + "'";
        }
    }
    std::string extra;
    if (got_bytes >> extra) return "more than expected, from '" + extra + "'";
    return "";
}

}  // namespace every_transform

// The standing rules of in1= .. out2= (wiring.h) and the notes an output keeps for a
// peer that goes away (held_notes.h), as tables of what a back end would see and do.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "midi_driver/held_notes.h"
#include "midi_driver/wiring.h"
#include "support/temp_dir.h"

using vapi::HeldNotes;
using vapi::wiring::Facts;
using vapi::wiring::Port;
using vapi::wiring::Rule;
using vapi::wiring::Step;

namespace {

// One look of a rule: the ports there are ("20:0=Keys:Keys MIDI 1"), what ours is
// connected to, the time; what the rule must answer ("none", "connect 20:0", "lost 20:0",
// "recheck 600"), and what the back end then tells it ("connected", "refused", ""); and
// what the service said went since the last look (which, or only that some port did).
struct Look {
    // Each entry is "address=name", split by port_of. Order counts: when 20:0 and 21:0 both match
    // "Keys", the expected answer is the one listed first, 20:0.
    std::vector<std::string> ports;
    // Addresses alone, and not just those of the rule's own peer: "14:0" stands for a connection
    // to another port, which the rule must leave alone and not take for its own.
    std::vector<std::string> connected;
    // Milliseconds, rising from look to look within a case. A recheck answer is a time on this
    // same clock, not a delay.
    int64_t now;
    std::string expect;
    // Told after the step, about the port that step named. When it is empty the rule hears nothing
    // about how its answer turned out.
    std::string then;
    // Addresses the service named as gone. One may be listed in ports again: with "20:0" here,
    // Keys present and no connection, the port went and came back between two looks, so the answer
    // is "lost 20:0" and not a break by hand.
    std::vector<std::string> went = {};
    // Weaker than went, since no port is named: a refused port gets another try, but a missing
    // connection still has to run through its settling time.
    bool some_went = false;
    // Addresses whose connection the service reported as broken. Under Rule::kByWord this tells a
    // break by hand from a port on its way out; without it a missing connection gives "none" and
    // the rule lives on.
    std::vector<std::string> disconnected = {};
};

// The looks of a case run in order against one rule, so an expected answer depends on what the
// earlier looks left behind: the peer it had, the ports that refused it, the moment a connection
// was first missed.
struct Case {
    const char* why;
    // Empty for no rule. Otherwise it is found inside a port's name, or, if it is an address and
    // addresses is true, it must equal the port's address.
    const char* text;
    // False makes "20:0" ordinary text to look for in names.
    bool addresses;
    // How long a connection may be missing, its port still there, before that counts as broken by
    // hand. With 0 the first such look ends the rule.
    int64_t settle_ms;
    std::vector<Look> looks;
};

// Splits at the first '=', so a name may hold further ones. Without any '=', find gives npos, npos
// + 1 wraps to 0, and the whole text becomes both address and name.
Port port_of(const std::string& text) {
    const auto equals = text.find('=');
    return {text.substr(0, equals), text.substr(equals + 1)};
}

// Turns a step into the wording of Look::expect, so that a mismatch prints both answers as
// readable text.
std::string said(const Step& step) {
    switch (step.kind) {
        case Step::none: return "none";
        case Step::connect: return "connect " + step.port.address;
        case Step::lost: return "lost " + step.port.address;
        // at_ms is absolute: a connection first missed at 100 with 500 to settle gives "recheck
        // 600", and a look at 599 still gives 600, because the count runs from the first miss.
        case Step::recheck: return "recheck " + std::to_string(step.at_ms);
    }
    // Reached only by a kind outside the four above; it matches no expected text, so the look
    // fails.
    return "?";
}

const std::string kKeys = "20:0=Keys:Keys MIDI 1";
// The name of kKeys at a new address, as after unplugging and plugging in again: the rule must
// follow it.
const std::string kKeysBack = "24:0=Keys:Keys MIDI 1";
// The address of kKeys under another name: the rule must not take it for its old peer.
const std::string kOther = "20:0=Drums:Drums MIDI 1";
const std::string kSynth = "130:0=synth:in";

// Fields left out at the end of a look keep their defaults, so it reports nothing gone and nothing
// disconnected.
const Case kCases[] = {
    {"no rule: nothing to do", "", true, 0, {{{kKeys}, {}, 0, "none", ""}}},
    {"a peer there at the start is connected, then left alone",
     "Keys", true, 0,
     {{{kOther, kKeys}, {}, 0, "connect 20:0", "connected"}, {{kKeys}, {"20:0"}, 10, "none", ""}}},
    {"a peer missing at the start is connected when its port appears",
     "synth", true, 0,
     {{{kKeys}, {}, 0, "none", ""}, {{kKeys, kSynth}, {}, 50, "connect 130:0", "connected"},
      {{kKeys, kSynth}, {"130:0"}, 60, "none", ""}}},
    {"a peer that goes away is lost once, then found again at another address",
     "Keys", true, 0,
     {{{kKeys}, {}, 0, "connect 20:0", "connected"}, {{}, {}, 100, "lost 20:0", ""}, {{}, {}, 110, "none", ""},
      {{kOther}, {}, 120, "none", ""}, {{kOther, kKeysBack}, {}, 130, "connect 24:0", "connected"}}},
    {"an address follows the name it found there, not the number",
     "20:0", true, 0,
     {{{kKeys}, {}, 0, "connect 20:0", "connected"}, {{}, {}, 100, "lost 20:0", ""},
      {{kOther}, {}, 110, "none", ""}, {{kOther, kKeysBack}, {}, 120, "connect 24:0", "connected"}}},
    {"an address names exactly that port: 7:0 is not 17:0",
     "7:0", true, 0, {{{"17:0=Seven:teen", "128:0=x:y"}, {}, 0, "none", ""}, {{"7:0=Seven:x"}, {}, 5, "connect 7:0", ""}}},
    {"without addresses (JACK) the text is a part of the name",
     "20:0", false, 0, {{{"a:20:0 in=a:20:0 in"}, {}, 0, "connect a:20:0 in", ""}}},
    {"the same address under another name is another port: the peer is lost",
     "Keys", true, 0,
     {{{kKeys}, {}, 0, "connect 20:0", "connected"}, {{kOther}, {}, 10, "lost 20:0", ""}, {{kOther}, {}, 20, "none", ""}}},
    {"broken by hand (the peer still there) ends the rule for good",
     "Keys", true, 0,
     {{{kKeys}, {}, 0, "connect 20:0", "connected"}, {{kKeys}, {}, 10, "none", ""}, {{}, {}, 20, "none", ""},
      {{kKeysBack}, {}, 30, "none", ""}}},
    {"with a settling time, a missing connection is looked at again before it counts as by hand",
     "synth", false, 500,
     {{{kSynth}, {}, 0, "connect 130:0", "connected"}, {{kSynth}, {}, 100, "recheck 600", ""},
      {{kSynth}, {}, 599, "recheck 600", ""}, {{kSynth}, {}, 600, "none", ""}, {{}, {}, 700, "none", ""},
      {{kSynth}, {}, 800, "none", ""}}},
    {"a closing client's port disconnected, then removed, is lost",
     "synth", false, 500,
     {{{kSynth}, {}, 0, "connect 130:0", "connected"}, {{kSynth}, {}, 100, "recheck 600", ""},
      {{}, {}, 150, "lost 130:0", ""}, {{kSynth}, {}, 900, "connect 130:0", "connected"}}},
    {"connected again by hand while settling: still the rule's",
     "synth", false, 500,
     {{{kSynth}, {}, 0, "connect 130:0", "connected"}, {{kSynth}, {}, 100, "recheck 600", ""},
      {{kSynth}, {"130:0"}, 200, "none", ""}, {{kSynth}, {}, 300, "recheck 800", ""}, {{}, {}, 400, "lost 130:0", ""}}},
    {"of several that match, the peer it lost is preferred when back",
     "Keys", true, 0,
     {{{"20:0=Keys A:1", "21:0=Keys B:1"}, {}, 0, "connect 20:0", "connected"},
      {{"21:0=Keys B:1"}, {}, 10, "lost 20:0", ""}, {{"21:0=Keys B:1"}, {}, 11, "connect 21:0", "refused"},
      {{"21:0=Keys B:1", "25:0=Keys A:1"}, {}, 20, "connect 25:0", "connected"}}},
    {"a refused port is passed over while it stays, tried again once it came back",
     "Keys", true, 0,
     {{{kKeys}, {}, 0, "connect 20:0", "refused"}, {{kKeys}, {}, 10, "none", ""}, {{}, {}, 20, "none", ""},
      {{kKeys}, {}, 30, "connect 20:0", "connected"}}},
    {"a refused port is tried again once some port went (JACK: it may have been on its way out)",
     "synth", false, 500,
     {{{kSynth}, {}, 0, "connect 130:0", "refused"}, {{kSynth}, {}, 10, "none", ""},
      {{kSynth}, {}, 20, "connect 130:0", "connected", {}, true}}},
    {"found connected already (by hand, or before it looked): the rule's from then on",
     "Keys", true, 0,
     {{{kKeys}, {"20:0", "14:0"}, 0, "none", ""}, {{kKeys}, {"14:0"}, 10, "none", ""}, {{}, {"14:0"}, 20, "none", ""}}},
    {"a port that went and came back between two looks went all the same: lost, then connected again",
     "Keys", true, 0,
     {{{kKeys}, {}, 0, "connect 20:0", "connected"}, {{kKeys}, {}, 10, "lost 20:0", "", {"20:0"}},
      {{kKeys}, {}, 11, "connect 20:0", "connected"}, {{kKeys}, {"20:0"}, 12, "none", ""}}},
    {"a late word that the peer went, while its connection is there, leaves it alone",
     "Keys", true, 0,
     {{{kKeys}, {}, 0, "connect 20:0", "connected"}, {{kKeys}, {"20:0"}, 10, "none", "", {"20:0"}}}},
    {"another port that went leaves a connected peer alone",
     "Keys", true, 0,
     {{{kKeys}, {}, 0, "connect 20:0", "connected"}, {{kKeys}, {"20:0"}, 10, "none", "", {"21:0"}}}},
    {"that some other port went (JACK does not say which) leaves a connection broken by hand broken",
     "synth", false, 500,
     {{{kSynth}, {}, 0, "connect 130:0", "connected"}, {{kSynth}, {}, 10, "recheck 510", "", {}, true},
      {{kSynth}, {}, 510, "none", "", {}, true}, {{}, {}, 600, "none", ""}, {{kSynth}, {}, 700, "none", ""}}},
    {"where the service says when it breaks a connection (ALSA), only its word makes it broken by hand",
     "Keys", true, Rule::kByWord,
     {{{kKeys}, {}, 0, "connect 20:0", "connected"}, {{kKeys}, {}, 10, "none", ""},  // on its way out, perhaps
      {{kKeys}, {"20:0"}, 11, "none", ""}, {{kKeys}, {}, 12, "none", "", {}, false, {"20:0"}},
      {{}, {}, 13, "none", ""}, {{kKeys}, {}, 14, "none", ""}}},
    {"a port on its way out that shows unconnected first is lost when it goes",
     "Keys", true, Rule::kByWord,
     {{{kKeys}, {}, 0, "connect 20:0", "connected"}, {{kKeys}, {}, 10, "none", ""},
      {{}, {}, 11, "lost 20:0", "", {"20:0"}}, {{kKeysBack}, {}, 12, "connect 24:0", "connected"}}},
    {"a hand-made connection to another port is left alone and does not count",
     "Keys", true, 0,
     {{{"14:0=Midi Through:Port-0"}, {"14:0"}, 0, "none", ""},
      {{"14:0=Midi Through:Port-0", kKeys}, {"14:0"}, 10, "connect 20:0", "connected"},
      {{"14:0=Midi Through:Port-0"}, {"14:0"}, 20, "lost 20:0", ""}}},
};

// Plays each case as a back end would: gather the facts, ask for a step, then report the outcome
// of a connection attempt.
TEST(WiringRule, FollowsItsPeerThroughTheChangesOfTheRig) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        // Made once per case, outside the loop over looks, because the rule's memory is what is
        // under test.
        Rule rule(c.text, c.addresses, c.settle_ms);
        for (std::size_t i = 0; i < c.looks.size(); ++i) {
            const Look& look = c.looks[i];
            // Fresh for each look, so word of a port that went is given once and does not leak
            // into the next look.
            Facts facts;
            for (const auto& text : look.ports) facts.ports.push_back(port_of(text));
            facts.connected = look.connected;
            facts.now_ms = look.now;
            facts.went = look.went;
            facts.some_went = look.some_went;
            facts.disconnected = look.disconnected;
            const Step step = rule.step(facts);
            // An assertion and not an expectation: after one wrong answer the rule's state no
            // longer fits the script, and later looks would only add noise.
            ASSERT_EQ(said(step), look.expect) << "look " << i;
            // The rule is not wired by asking for a connection; it has to be told that it was
            // made, with the port from its own step.
            if (look.then == "connected") rule.connected(step.port);
            if (look.then == "refused") rule.refused(step.port);
        }
    }
}

TEST(WiringRule, WiredAndReleasedSayWhereItStands) {
    Rule rule("Keys", true, 0);
    Facts facts;
    facts.ports = {port_of(kKeys)};
    EXPECT_FALSE(rule.wired());
    rule.connected(rule.step(facts).port);
    EXPECT_TRUE(rule.wired());
    // The facts still list Keys but no connection, and the settling time is 0, so this single call
    // is what releases the rule. The two checks below depend on it.
    EXPECT_EQ(rule.step(facts).kind, Step::none);  // no connection: broken by hand
    EXPECT_FALSE(rule.wired());
    EXPECT_TRUE(rule.released());
}

TEST(WiringRule, AddressesAreDecimalClientAndPort) {
    for (const char* yes : {"20:0", "0:1", "128:255"}) EXPECT_TRUE(vapi::wiring::is_address(yes)) << yes;
    // Both numbers must be there, decimal and with nothing after them. "1234:0" shows that the
    // client number is bounded as well.
    for (const char* no : {"20", ":0", "20:", "a:0", "1234:0", "20:0 x", "Keys:0"})
        EXPECT_FALSE(vapi::wiring::is_address(no)) << no;
}

// The note-offs HeldNotes gives once a peer is back, as hex ("80 3c 40 ...").
std::string releases(HeldNotes& notes) {
    // Drains the notes: every call to next_release that returns true fills off with one three-byte
    // message, so a second call to this function gives an empty string.
    std::string all;
    uint8_t off[3];
    while (notes.next_release(off)) {
        // The length 3 is given because a message may hold a zero byte, as "80 00 40" does for key
        // 0, where a C string would end.
        all += (all.empty() ? "" : " ") + testing_support::to_hex(std::string(reinterpret_cast<char*>(off), 3));
    }
    return all;
}

// A note counts as still sounding if it was never ended, or if it ended within the 2000 before the
// peer went. Sent at 1000 and gone at 5000 is 4000 ago, so an ended note stays ended; gone at 2000
// is 1000 ago, so its note-off is given again.
TEST(HeldNotes, EndsWhatWasSoundingWhenThePeerWent) {
    struct Case {
        const char* why;
        const char* sent;  // hex, one message each ("|" between), at time 1000
        uint32_t gone_at;
        const char* ended;
    } cases[] = {
        {"a note held", "90 3c 40", 5000, "80 3c 40"},
        {"a note ended long before", "90 3c 40|80 3c 00", 5000, ""},
        {"a note ended just before: its note-off may have gone nowhere", "90 3c 40|80 3c 00", 2000, "80 3c 40"},
        {"a note-on of velocity 0 ends it", "91 40 50|91 40 00", 5000, ""},
        {"the same key twice, ended once: still sounding", "90 3c 40|90 3c 40|80 3c 00", 5000, "80 3c 40"},
        {"by channel, then key", "95 10 40|90 7f 40|90 00 40", 5000, "80 00 40 80 7f 40 85 10 40"},
        {"other messages are no notes", "b0 40 7f|c0 05|e0 00 40|f8", 5000, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        HeldNotes notes;
        std::stringstream messages(c.sent);
        // Each part between bars goes to sent() as one complete message, unlike the byte stream in
        // the next test.
        for (std::string hex; std::getline(messages, hex, '|');) {
            const std::string bytes = testing_support::hex_bytes(hex);
            notes.sent(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 1000);
        }
        EXPECT_FALSE(notes.releasing());
        // Starts the releasing; before this call there is nothing to give, whatever is sounding.
        notes.peer_gone(c.gone_at, 2000);
        EXPECT_EQ(releases(notes), c.ended);
        EXPECT_FALSE(notes.releasing());
        EXPECT_EQ(releases(notes), "");  // each once
    }
}

// Here the messages arrive byte by byte, so HeldNotes has to find their borders itself before it
// can count notes.
TEST(HeldNotes, FollowsAByteStreamWithRunningStatus) {
    HeldNotes notes;
    // Running status, a clock byte inside a note, a SysEx and a system byte that ends
    // running status (its data bytes are no note).
    const std::string stream =
        testing_support::hex_bytes("90 3c 40 3e 40 3c 00 40 f8 40 f0 01 02 f7 91 30 40 f2 31 40 c0 05 90 41 40");
    for (const char c : stream) notes.sent_byte(static_cast<uint8_t>(c), 1000);
    // That is 9000 after the last byte, well beyond the 2000, so the note-off for 3c counts as
    // delivered.
    notes.peer_gone(10000, 2000);
    // Key 3c was ended by velocity 0. Keys 3e, 40 and 41 remain on the first channel and 30 on the
    // second; 31 came as data of f2 and must not show up. The order is by channel, then key, not
    // by time sent.
    EXPECT_EQ(releases(notes), "80 3e 40 80 40 40 80 41 40 81 30 40");
}

}  // namespace

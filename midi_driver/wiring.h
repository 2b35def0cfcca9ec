// The standing rules of in1= (in2=, out1=, out2=) on a MIDI service (ALSA sequencer,
// JACK): which peer a port should be wired to while the rig changes. Pure: the back end
// gathers the facts (the ports there are now, what ours is connected to), asks the rule
// what to do, does it and tells the rule how it went.
//
// A rule is the key's text: a part of the peer's name ("client:port" on ALSA, the full
// port name on JACK), or on ALSA an address "20:0", which names exactly that port until
// the rule first connects to it and from then on the "client:port" name it had, so a
// device that comes back at another address is found again and another one that takes
// the old address is not. The rule connects the first port that matches (the one it
// lost, when that is back); it only ever connects, never disconnects, and it reconnects
// only what it connected and lost: a connection broken by hand ends the rule.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vapi::wiring {

// A port of another client that could be the peer.
struct Port {
    std::string address;  // how the service names it now: ALSA "20:0", JACK the full name
    std::string name;     // as the user sees it: "client:port"
};

// What the back end found just now for one of our ports.
struct Facts {
    std::vector<Port> ports;             // every port that could be its peer, in the service's order
    std::vector<std::string> connected;  // addresses of the ports ours is connected to
    int64_t now_ms = 0;
    // Since the last look: the ports the service said went away (they may be back now:
    // a port removed and made again between two looks went all the same), or, where it
    // does not say which (JACK), that some port went (a port refused before is tried again).
    std::vector<std::string> went;
    bool some_went = false;
    // Since the last look: the ports whose connection with ours the service said was
    // broken (ALSA says so; a port on its way out may show unconnected before it goes).
    std::vector<std::string> disconnected;
};

struct Step {
    enum Kind {
        none,     // nothing to do until the facts change
        connect,  // connect ours to port, then tell connected() or refused()
        lost,     // the peer (port) went away: say so; the rule waits for it
        recheck,  // nothing yet, but look again at at_ms even if nothing changes
    };
    Kind kind = none;
    Port port;
    int64_t at_ms = 0;
};

// "client-id:port-id" in decimal, as aconnect -l and vapi ports show an ALSA address.
bool is_address(const std::string& text);

class Rule {
public:
    Rule() = default;
    // text "": no rule. addresses: a text that is_address() names a port by address (ALSA).
    // settle_ms: how long a connection may be missing while its peer is still there before
    // it counts as broken by hand (JACK disconnects a closing client's ports before it
    // removes them); kByWord: only the service's word that it was broken (facts'
    // disconnected) counts (the ALSA sequencer announces a broken connection, never one
    // that went with its port).
    static constexpr int64_t kByWord = -1;
    Rule(std::string text, bool addresses, int64_t settle_ms);

    [[nodiscard]] bool empty() const { return text_.empty(); }
    [[nodiscard]] const std::string& text() const { return text_; }
    // Connected to its peer (by the rule, or found so).
    [[nodiscard]] bool wired() const { return state_ == State::wired || state_ == State::unsure; }
    // Broken by hand: the rule does nothing more.
    [[nodiscard]] bool released() const { return state_ == State::released; }
    [[nodiscard]] bool matches(const Port& port) const;

    // What to do now, given the facts. After a connect or a loss the facts are stale:
    // gather them again and step again until the answer is none or recheck.
    Step step(const Facts& facts);
    void connected(const Port& port);
    // The service refused the connection: that port is passed over while it stays.
    void refused(const Port& port);

private:
    enum class State { idle, seeking, wired, unsure, released };
    Step seek(const Facts& facts);
    Step check_wired(const Facts& facts);
    Step lose();

    std::string text_;
    bool by_address_ = false;
    int64_t settle_ms_ = 0;
    State state_ = State::idle;
    std::string follow_;  // an address rule, once connected: the name it follows
    Port peer_;           // wired, unsure: what it is connected to
    std::string lost_;    // the name of the peer it lost: preferred when it is back
    std::string refused_;  // the address of a port the service would not connect
    int64_t unsure_since_ms_ = 0;
};

}  // namespace vapi::wiring

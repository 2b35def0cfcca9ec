#include "wiring.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace vapi::wiring {

bool is_address(const std::string& text) {
    const auto colon = text.find(':');
    const auto digits = [](std::string_view part) {
        return !part.empty() && part.size() <= 3 && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    return colon != std::string::npos && digits(std::string_view(text).substr(0, colon)) &&
           digits(std::string_view(text).substr(colon + 1));
}

Rule::Rule(std::string text, bool addresses, int64_t settle_ms)
    : text_(std::move(text)), by_address_(addresses && is_address(text_)), settle_ms_(settle_ms),
      state_(text_.empty() ? State::idle : State::seeking) {}

// An address names exactly that port ("20:0": a part would let 28:0 reach 128:0) until
// the rule follows the name it found there.
bool Rule::matches(const Port& port) const {
    if (!follow_.empty()) return port.name == follow_;
    if (by_address_) return port.address == text_;
    return port.name.find(text_) != std::string::npos;
}

Step Rule::step(const Facts& facts) {
    switch (state_) {
        case State::seeking: return seek(facts);
        case State::wired:
        case State::unsure: return check_wired(facts);
        case State::idle:
        case State::released: break;
    }
    return {};
}

namespace {

bool has(const std::vector<std::string>& addresses, const std::string& address) {
    return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}

const Port* find_port(const std::vector<Port>& ports, const std::string& address) {
    for (const Port& port : ports)
        if (port.address == address) return &port;
    return nullptr;
}

}  // namespace

Step Rule::seek(const Facts& facts) {
    // A refused port is tried again once it went (it may have been on its way out).
    const bool changed = facts.some_went || !facts.went.empty();
    if (!refused_.empty() && (changed || find_port(facts.ports, refused_) == nullptr)) refused_.clear();
    const Port* pick = nullptr;
    for (const Port& port : facts.ports) {
        if (port.address == refused_ || !matches(port)) continue;
        if (pick == nullptr) pick = &port;
        if (!lost_.empty() && port.name == lost_) {
            pick = &port;
            break;
        }
    }
    if (pick == nullptr) return {};
    if (has(facts.connected, pick->address)) {
        connected(*pick);  // wired already (by hand, or before we looked)
        return {};
    }
    return {Step::connect, *pick, 0};
}

Step Rule::lose() {
    Step gone{Step::lost, peer_, 0};
    lost_ = peer_.name;
    peer_ = {};
    state_ = State::seeking;
    return gone;
}

Step Rule::check_wired(const Facts& facts) {
    // The word that it went counts unless its connection is there now: the kernel may
    // say a card's old port went after the card's new one took its address and was wired.
    if (has(facts.went, peer_.address) && !has(facts.connected, peer_.address)) return lose();
    if (has(facts.connected, peer_.address)) {
        state_ = State::wired;
        return {};
    }
    // The same address under another name is another port: the peer's number was reused.
    const Port* there = find_port(facts.ports, peer_.address);
    if (there == nullptr || there->name != peer_.name) return lose();
    // There, and not connected: broken by hand, or (unsure) on its way out. That some
    // other port went says nothing of this one: ports come and go all the time.
    if (state_ == State::wired) {
        state_ = State::unsure;
        unsure_since_ms_ = facts.now_ms;
    }
    if (settle_ms_ == kByWord) {
        if (has(facts.disconnected, peer_.address)) state_ = State::released;
        return {};
    }
    if (facts.now_ms - unsure_since_ms_ >= settle_ms_) {
        state_ = State::released;
        return {};
    }
    return {Step::recheck, {}, unsure_since_ms_ + settle_ms_};
}

void Rule::connected(const Port& port) {
    if (by_address_ && follow_.empty()) follow_ = port.name;
    peer_ = port;
    lost_.clear();
    state_ = State::wired;
}

void Rule::refused(const Port& port) { refused_ = port.address; }

}  // namespace vapi::wiring

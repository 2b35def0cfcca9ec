#include "live_wiring.h"

#include <cstdio>

#include "platform/clock.h"

namespace vapi::live {

namespace {

// A rule that keeps finding something to do is bounded all the same: a few steps settle
// any change (a loss, the connect that follows it).
constexpr int kStepsPerLook = 8;

const char* direction(int end) { return is_output(end) ? "output" : "input"; }

}  // namespace

void Rules::set(const Settings& settings, bool addresses, int64_t settle_ms) {
    const std::lock_guard<std::mutex> hold(lock_);
    for (int port = 0; port < kPorts; ++port) {
        rules_[input_end(port)] = wiring::Rule(settings.in[port], addresses, settle_ms);
        rules_[output_end(port)] = wiring::Rule(settings.out[port], addresses, settle_ms);
    }
}

bool Rules::any() const {
    for (const wiring::Rule& rule : rules_)
        if (!rule.empty()) return true;
    return false;
}

int Rules::first_look(int end, Wirer& wirer) {
    const std::lock_guard<std::mutex> hold(lock_);
    wiring::Rule& rule = rules_[end];
    if (rule.empty()) return 0;
    open_[end] = true;
    wiring::Facts facts = wirer.facts(end);
    facts.now_ms = platform::monotonic_us() / 1000;
    const wiring::Step step = rule.step(facts);
    if (step.kind == wiring::Step::connect) {
        if (!wirer.connect(end, step.port)) {
            rule.refused(step.port);
            return VAPI_IO_ERROR;
        }
        rule.connected(step.port);
    }
    return rule.wired() ? 0 : VAPI_NO_DEVICE;
}

int64_t Rules::follow(Wirer& wirer) {
    const std::lock_guard<std::mutex> hold(lock_);
    int64_t next = -1;
    for (int end = 0; end < kEnds; ++end) {
        if (!open_[end] || rules_[end].empty()) continue;
        const int64_t at = follow_end(end, wirer);
        if (at >= 0 && (next < 0 || at < next)) next = at;
    }
    return next;
}

int64_t Rules::follow_end(int end, Wirer& wirer) {
    wiring::Rule& rule = rules_[end];
    for (int steps = 0; steps < kStepsPerLook; ++steps) {
        wiring::Facts facts = wirer.facts(end);
        facts.now_ms = platform::monotonic_us() / 1000;
        if (steps > 0) {
            // What went before this look has been taken into account by the first step.
            facts.went.clear();
            facts.some_went = false;
            facts.disconnected.clear();
        }
        const wiring::Step step = rule.step(facts);
        switch (step.kind) {
            case wiring::Step::none: return -1;
            case wiring::Step::recheck: return step.at_ms;
            case wiring::Step::lost:
                std::fprintf(stderr, "vapi: MIDI %s %d lost its peer '%s'; waiting for it to come back\n", direction(end),
                             port_of(end) + 1, step.port.name.c_str());
                wirer.peer_lost(end);
                break;
            case wiring::Step::connect:
                if (!wirer.connect(end, step.port)) {
                    rule.refused(step.port);
                    break;
                }
                rule.connected(step.port);
                std::fprintf(stderr, "vapi: MIDI %s %d connected to '%s'\n", direction(end), port_of(end) + 1,
                             step.port.name.c_str());
                wirer.peer_found(end);
                // Done: the service tells of the new connection, and the look it brings
                // sees it (one now might not, yet).
                return -1;
        }
    }
    return -1;
}

void Rules::close() {
    const std::lock_guard<std::mutex> hold(lock_);
    for (bool& open : open_) open = false;
}

}  // namespace vapi::live

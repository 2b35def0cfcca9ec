// Runs a closing step on every way out of a scope: one place for what each early
// return would otherwise repeat.
#pragma once

#include <utility>

namespace platform {

template <typename Step>
class ScopeExit {
public:
    explicit ScopeExit(Step step) : step_(std::move(step)) {}
    ~ScopeExit() { step_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ScopeExit(ScopeExit&&) = delete;
    ScopeExit& operator=(ScopeExit&&) = delete;

private:
    Step step_;
};

}  // namespace platform

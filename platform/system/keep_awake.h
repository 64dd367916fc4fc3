// Keeping the machine from sleeping while a long operation runs
// (SetThreadExecutionState in its place).
//
// KeepAwake takes a logind "sleep:idle" inhibitor lock on the system bus for
// its lifetime. Where no logind answers (containers, tests) it does nothing
// and active() is false; an operation never fails for want of it.
#pragma once

#include "system/unique_fd.h"

namespace zelm::sys {

class KeepAwake {
public:
    explicit KeepAwake(const char* why);
    ~KeepAwake();
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;

    bool active() const { return fd_.valid(); }

private:
    UniqueFd fd_;
};

}  // namespace zelm::sys

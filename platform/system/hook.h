// Process-wide hooks that tests replace: a slot that holds one under a
// mutex, and a guard that installs one for a scope and puts the previous
// one back.
#pragma once

#include <mutex>
#include <utility>

namespace zelm::sys {

// One replaceable value. get() returns a copy, so a caller runs the hook
// without holding the lock.
template <class T>
class HookSlot {
public:
    explicit HookSlot(T initial = T{}) : value_(std::move(initial)) {}

    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    // Puts `next` in; returns the value it replaces.
    T install(T next) {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, std::move(next));
    }

private:
    mutable std::mutex mutex_;
    T value_;
};

template <class Install>
struct HookValue;
template <class T>
struct HookValue<T (*)(T)> {
    using type = T;
};

// Installs a hook through its setter (one that takes the new hook and
// returns the previous one) and restores the previous one at the end of
// the scope.
template <auto Install>
class ScopedHook {
public:
    using Value = typename HookValue<decltype(Install)>::type;

    explicit ScopedHook(Value next) : previous_(Install(std::move(next))) {}
    ~ScopedHook() { Install(std::move(previous_)); }
    ScopedHook(const ScopedHook&) = delete;
    ScopedHook& operator=(const ScopedHook&) = delete;

private:
    Value previous_;
};

}  // namespace zelm::sys

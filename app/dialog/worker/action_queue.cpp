/*
 * Implements the queue as a vector guarded by the dialog's mutex. PostAction inserts at the front
 * after its duplicate checks, TakeNext and TakeNextIf pop from the back, and PutBackNext pushes to
 * the back so that code runs next.
 */
#include "worker/action_queue.h"

#include <algorithm>

namespace tarnwick {

bool ActionQueue::PostAction(int32_t code) {
    std::lock_guard guard(lock_);
    const int32_t current = current_.load();
    if (codes_.empty()) {
        if (code == current) return false;
        codes_.insert(codes_.begin(), code);
        return true;
    }
    // Wait codes skip the duplicate checks, so several one-second waits can stack up.
    if (code != kActionWaitOneSecond) {
        // For example, with [4, 5] queued, posting 4 is refused; with [5] queued, posting 5 is
        // refused by the back check.
        if (codes_.size() > 1 && std::find(codes_.begin(), codes_.end(), code) != codes_.end()) {
            return false;
        }
        if (codes_.back() == code || current == code) return false;
    }
    codes_.insert(codes_.begin(), code);
    return true;
}

bool ActionQueue::IsActionQueued(int32_t code) const {
    std::lock_guard guard(lock_);
    return std::find(codes_.begin(), codes_.end(), code) != codes_.end();
}

std::optional<int32_t> ActionQueue::TakeNext() {
    return TakeNextIf([] { return true; });
}

std::optional<int32_t> ActionQueue::TakeNextIf(const std::function<bool()>& allowed) {
    std::lock_guard guard(lock_);
    // allowed is asked only when a code is waiting, and it is asked under the lock.
    if (codes_.empty() || !allowed()) return std::nullopt;
    int32_t code = codes_.back();
    codes_.pop_back();
    return code;
}

void ActionQueue::PutBackNext(int32_t code) {
    std::lock_guard guard(lock_);
    codes_.push_back(code);
}

bool ActionQueue::Empty() const {
    std::lock_guard guard(lock_);
    return codes_.empty();
}

std::vector<int32_t> ActionQueue::Snapshot() const {
    std::lock_guard guard(lock_);
    return codes_;
}

void ActionQueue::Clear() {
    std::lock_guard guard(lock_);
    codes_.clear();
}

}  // namespace tarnwick

// The action queue: small integer action codes that the worker takes one at
// a time. New codes go in at the front, the worker takes the last element,
// so the queue is first in, first out. Every read and change of the queue
// holds the dialog lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace tarnwick {

// Action codes; 3, 6, 8, 25 and 26 have no action.
enum ActionCode : int32_t {
    kActionNone = 0,
    kActionScan = 1,
    kActionRunExternal = 2,
    kActionDownload = 4,
    kActionDump = 5,
    kActionErase = 7,
    kActionDetach = 9,
    kActionDisableControls = 10,
    kActionEnableControls = 11,
    kActionClearSN = 12,
    kActionClearCalibration = 13,
    kActionClearFixPattern = 14,
    kActionClearAF = 15,
    kActionUpdateSerialNumber = 16,
    kActionUpdateManufacturer = 17,
    kActionSetProductString = 18,
    kActionStartCameraLibrary = 19,
    kActionWaitOneSecond = 20,
    kActionProgressFull = 21,
    kActionShowResult = 22,
    kActionCompareAndDownload = 23,
    kActionWriteResultAndEnd = 24,
    kActionEndMarker = 27,
    kActionPrintSummary = 28,
};

class ActionQueue {
public:
    explicit ActionQueue(std::mutex& lock) : lock_(lock) {}
    ActionQueue(const ActionQueue&) = delete;
    ActionQueue& operator=(const ActionQueue&) = delete;

    // Queues a code unless it duplicates a queued or running one: into an
    // empty queue unless the code is the current action; into a non-empty
    // one a 20 always, another code unless it is already queued (as any
    // element when more than one is queued, as the next to run otherwise)
    // or is the current action. True when queued.
    bool PostAction(int32_t code);
    // True when the code is anywhere in the queue.
    bool IsActionQueued(int32_t code) const;
    // Takes and removes the next code to run (the last element).
    std::optional<int32_t> TakeNext();
    // The same, only while `allowed()` holds; it is asked under the lock, so
    // a flag cleared before a code was queued keeps that code queued.
    std::optional<int32_t> TakeNextIf(const std::function<bool()>& allowed);
    // Puts a taken code back as the next to run, bypassing the refusal
    // rule (an action that could not start yet).
    void PutBackNext(int32_t code);
    bool Empty() const;
    // The queue from the front (newest) to the back (next to run).
    std::vector<int32_t> Snapshot() const;
    void Clear();

    // The code the worker took last (it keeps its value after the action
    // ends); operation bodies set it while they run.
    int32_t CurrentAction() const { return current_.load(); }
    void SetCurrentAction(int32_t code) { current_.store(code); }

    std::mutex& Lock() { return lock_; }

private:
    std::mutex& lock_;
    std::vector<int32_t> codes_;
    std::atomic<int32_t> current_{0};
};

}  // namespace tarnwick

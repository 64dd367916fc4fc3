// The action queue's refusal rule and its order.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "worker/action_queue.h"

using namespace tarnwick;

namespace {

// Tests ActionQueue, which keeps action codes under a mutex owned by the caller, together with the
// code that is running now. PostAction refuses a code that is already queued or equal to the
// current action. Code 20 is the exception: it is refused only on an empty queue while 20 runs.
// TakeNext hands out the oldest code, and PutBackNext makes a code the next one taken. TakeNextIf
// asks its predicate while holding the queue's mutex.
struct QueueCase {
    const char* what;
    std::vector<int32_t> queued;  // front (newest) .. back (next to run)
    int32_t current;
    int32_t code;
    bool accepted;
};

// Each case builds a fresh queue with PutBackNext, so the last listed code is the next to run. An
// accepted code lands at the front as the newest, and a refused one leaves the snapshot unchanged.
TEST(ActionQueue, AcceptAndRefuseTable) {
    const QueueCase cases[] = {
        {"empty queue, new code", {}, 0, 1, true},
        {"empty queue, code is the current action", {}, 1, 1, false},
        {"empty queue, 20 while 20 runs", {}, 20, 20, false},
        {"empty queue, 20 while another runs", {}, 1, 20, true},
        {"one queued: duplicate of the next to run", {4}, 0, 4, false},
        {"one queued: code is the current action", {4}, 1, 1, false},
        {"one queued: another code", {4}, 0, 1, true},
        {"one queued 20, 20 again", {20}, 20, 20, true},
        {"two queued: duplicate of the newest", {1, 4}, 0, 1, false},
        {"two queued: duplicate of the next", {1, 4}, 0, 4, false},
        {"two queued: 20 queued, 20 again", {20, 4}, 0, 20, true},
        {"two queued: 20 while 20 runs", {1, 4}, 20, 20, true},
        {"two queued: current action", {1, 4}, 7, 7, false},
        {"two queued: new code", {1, 4}, 7, 5, true},
    };
    for (const QueueCase& c : cases) {
        std::mutex lock;
        ActionQueue q(lock);
        for (int32_t code : c.queued) q.PutBackNext(code);
        ASSERT_EQ(q.Snapshot(), c.queued) << c.what;
        q.SetCurrentAction(c.current);
        EXPECT_EQ(q.PostAction(c.code), c.accepted) << c.what;
        if (c.accepted)
            EXPECT_EQ(q.Snapshot().front(), c.code) << c.what;
        else
            EXPECT_EQ(q.Snapshot(), c.queued) << c.what;
    }
}

// A second 20 is accepted while the first is still queued. TakeNext returns nullopt once the queue
// is empty, which ends the loop.
TEST(ActionQueue, FirstInFirstOut) {
    std::mutex lock;
    ActionQueue q(lock);
    for (int32_t code : {4, 20, 1, 27}) EXPECT_TRUE(q.PostAction(code));
    EXPECT_TRUE(q.PostAction(20));  // a second pause
    EXPECT_TRUE(q.IsActionQueued(27));
    EXPECT_FALSE(q.IsActionQueued(5));
    std::vector<int32_t> taken;
    while (auto code = q.TakeNext()) taken.push_back(*code);
    EXPECT_EQ(taken, (std::vector<int32_t>{4, 20, 1, 27, 20}));
    EXPECT_TRUE(q.Empty());
}

// A code taken and put back runs again before 4, which was queued after it.
TEST(ActionQueue, PutBackRunsNext) {
    std::mutex lock;
    ActionQueue q(lock);
    q.PostAction(1);
    q.PostAction(4);
    auto first = q.TakeNext();
    ASSERT_EQ(first, 1);
    q.PutBackNext(*first);
    EXPECT_EQ(q.TakeNext(), 1);
    EXPECT_EQ(q.TakeNext(), 4);
}

// The worker asks the ready flag under the queue's lock, so a code queued
// after an operation took the flag is never taken.
TEST(ActionQueue, TakeNextIfAsksUnderTheLockAndKeepsTheCodeWhenRefused) {
    // On an empty queue the result is nullopt even when the predicate allows the take. The
    // refusing predicate tries the mutex from another thread and joins it, so the check runs
    // inside the predicate call. A failed try_lock there shows the lock is held, and the refused
    // 20 stays queued.
    std::mutex lock;
    ActionQueue q(lock);
    EXPECT_EQ(q.TakeNextIf([] { return true; }), std::nullopt);
    q.PostAction(20);
    bool held = false;
    auto refuse = [&] {
        std::thread([&] {
            held = !lock.try_lock();
            if (!held) lock.unlock();
        }).join();
        return false;
    };
    EXPECT_EQ(q.TakeNextIf(refuse), std::nullopt);
    EXPECT_TRUE(held);
    EXPECT_EQ(q.Snapshot(), std::vector<int32_t>{20});
    EXPECT_EQ(q.TakeNextIf([] { return true; }), 20);
}

}  // namespace

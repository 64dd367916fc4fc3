// The numbered timers of one Qt object (SetTimer/KillTimer in its place).
#pragma once

#include <cstdint>
#include <functional>
#include <map>

class QObject;
class QTimer;

namespace zelm::ui::qt {

// Timers by id, children of `owner`; a tick of timer N calls on_tick(N) in
// the owner's thread. The owner outlives the table's use; the timers go with
// the owner at the latest.
class TimerTable {
public:
    TimerTable(QObject* owner, std::function<void(int)> on_tick);

    // Starts timer `timer_id` (made on first use) with this period; a running
    // one restarts with the new period.
    void set(int timer_id, uint32_t period_ms);
    // Stops and drops timer `timer_id`; false when there is none. It may be
    // called from the timer's own tick.
    bool kill(int timer_id);
    // Stops and drops every timer.
    void kill_all();

private:
    QObject* owner_;
    std::function<void(int)> on_tick_;
    std::map<int, QTimer*> timers_;  // children of owner_
};

}  // namespace zelm::ui::qt

/*
 * Keeps one QTimer per id, made as a child of the owner on the first set and reused by later sets.
 * kill and kill_all stop timers and release them with deferred deletion.
 */
#include "qt/timer_table.h"

#include <QTimer>

#include <utility>

namespace zelm::ui::qt {

TimerTable::TimerTable(QObject* owner, std::function<void(int)> on_tick)
    : owner_(owner), on_tick_(std::move(on_tick)) {}

void TimerTable::set(int timer_id, uint32_t period_ms) {
    // operator[] inserts a null entry for an unseen id, and the reference lets the new timer be
    // stored into that entry in place.
    QTimer*& timer = timers_[timer_id];
    if (!timer) {
        timer = new QTimer(owner_);  // owned by the owner (Qt parent)
        // With owner_ as the context object, this connection is dropped when the owner is
        // destroyed.
        QObject::connect(timer, &QTimer::timeout, owner_, [this, timer_id] { on_tick_(timer_id); });
    }
    timer->start(static_cast<int>(period_ms));
}

bool TimerTable::kill(int timer_id) {
    auto it = timers_.find(timer_id);
    if (it == timers_.end()) return false;
    it->second->stop();
    it->second->deleteLater();  // a timer may be killed from its own tick
    timers_.erase(it);
    return true;
}

void TimerTable::kill_all() {
    for (auto& [id, timer] : timers_) {
        timer->stop();
        timer->deleteLater();
    }
    timers_.clear();
}

}  // namespace zelm::ui::qt

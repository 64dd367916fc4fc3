// HeadlessView: the dialog's controls in memory, a call log, and an event
// loop of posted calls and timers on the process clock.
#include "ui/view.h"

#include "devices/devices.h"
#include "system/system.h"
#include "system/unique_fd.h"
#include "ui/device_change_monitor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace zelm::ui {

namespace {

// The longest single sleep in wait() while a timer is pending. With a timer due in 500 ms the loop
// sleeps 10 ms and checks again, so work posted from another thread waits at most about one slice
// of clock time.
constexpr uint32_t kWaitSliceMs = 10;

// Used in the call log, so tests compare against these forms: nullopt gives "default" and 0xFF
// gives "0x0000FF".
std::string colour_text(std::optional<Colour> c) {
    if (!c) return "default";
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%06X", static_cast<unsigned>(*c));
    return buf;
}

// One control's state in Core::controls. Only ids given at construction exist, and every setter or
// query on any other id does nothing or gives its empty answer.
struct ControlState {
    std::string text;
    bool enabled = true;
    bool visible = true;
    std::optional<Colour> text_colour;
    std::optional<Colour> background;
    std::vector<HeadlessView::PaneRun> runs;  // panes
    std::vector<std::string> items;           // list, combo and tab items
    // -1 means none. The list and tab operations keep it in 0..items.size()-1 or at -1.
    int selection = -1;
    int repaints = 0;
    bool is_static = false;         // of id::kStaticControls: painted with the dialog's colour
    // Written only by paint_static. It is either the dialog's on_ctl_colour answer or the fallback
    // text_colour.
    std::optional<Colour> painted;  // the colour of its last paint
};

struct MenuItem {
    bool checked = false;
    bool enabled = true;
};

// A timer of the dialog (owner 0) or of a bound control (owner = its id).
struct TimerKey {
    int owner = 0;
    int id = 0;
    // Ordered by owner, then id, for use as a map key, so a dialog timer (owner 0) and a control
    // timer with the same id stay separate.
    friend auto operator<=>(const TimerKey&, const TimerKey&) = default;
};

// period re-arms the timer after each firing. due is an absolute time in ms on the process clock.
struct Timer {
    uint32_t period = 0;
    uint64_t due = 0;
};

// A descriptor watched by watch_fd.
struct Watch {
    int fd = -1;
    std::function<void()> on_readable;
};

// The eventfd that wakes the loop's wait on watched descriptors when a call
// is posted. Without it (eventfd failed) the wait does not wake for them.
class WakeFd {
public:
    // Non-blocking, so signal and drain never stall. The counter adds up, so several signals
    // before one drain are all cleared by that single read.
    WakeFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    int fd() const { return fd_.get(); }
    void signal() const {
        const uint64_t one = 1;
        if (fd_ && ::write(fd_.get(), &one, sizeof one) < 0) {
            // full counter or no descriptor: a wake is pending anyway
        }
    }
    void drain() const {
        uint64_t count = 0;
        if (fd_ && ::read(fd_.get(), &count, sizeof count) < 0) {
            // nothing pending
        }
    }

private:
    sys::UniqueFd fd_;
};

}  // namespace

namespace headless {

struct Core;

// The ControlHost given to a bound painted control. Its repaints and timers go into Core under
// owner id = the control's id, and its rectangle and font are fixed.
class HeadlessHost final : public ControlHost {
public:
    HeadlessHost(Core& state, int id) : state_(state), id_(id) {}
    void repaint() override;
    void set_timer(int timer_id, uint32_t period_ms) override;
    bool kill_timer(int timer_id) override;
    std::string window_text() const override;
    Rect client_rect() const override { return {0, 0, 400, 22}; }
    Font window_font() const override { return {"Sans Serif", 9, false, 0}; }
    bool vertical() const override { return false; }

private:
    Core& state_;
    int id_;
};

struct Binding {
    PaintedControl* control = nullptr;
    std::unique_ptr<HeadlessHost> host;
};

// The fields above the mutex are touched only on the UI thread without locking. Those below it are
// reached from other threads and are read or written under `mutex`.
struct Core {
    // UI-thread state
    std::thread::id ui_thread = std::this_thread::get_id();
    ViewEvents* events = nullptr;
    bool ended = false;
    int end_code = 0;
    std::string title;
    bool window_shown = false;
    bool window_minimised = false;
    bool window_active = false;
    bool menu_attached = true;
    bool monitor_enabled = true;
    std::map<int, ControlState> controls;
    std::map<int, MenuItem> menu;
    std::map<TimerKey, Timer> timers;
    std::map<int, Binding> bindings;
    std::function<int(const MessageBoxRequest&)> answerer;
    std::function<std::optional<std::string>(const FileOpenRequest&)> chooser;
    std::vector<std::unique_ptr<devices::UsbDeviceMonitor>> monitors;
    std::vector<Watch> watches;

    // shared with other threads
    mutable std::mutex mutex;
    std::condition_variable posted_cv;
    std::deque<std::function<void()>> posted;
    std::deque<std::function<void()>> idle_steps;
    std::vector<std::string> calls;
    bool loop_finished = false;
    bool modifiers[2] = {false, false};
    // Counts calls made from other threads. check_thread only counts them; the call still goes
    // ahead.
    int off_thread = 0;
    WakeFd wake;

    // A control counts as static when its id is in id::kStaticControls. menu[m] creates an
    // unchecked, enabled item. With no menu commands given, the menu counts as not attached.
    void add_controls(const std::vector<int>& control_ids, const std::vector<int>& menu_commands) {
        for (int c : control_ids) controls[c].is_static = std::ranges::count(id::kStaticControls, c) > 0;
        for (int m : menu_commands) menu[m];
        menu_attached = !menu_commands.empty();
    }

    void log(std::string line) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(line));
    }
    void check_thread() {
        if (std::this_thread::get_id() != ui_thread) {
            std::lock_guard lock(mutex);
            ++off_thread;
        }
    }
    ControlState* control(int id) {
        auto it = controls.find(id);
        return it == controls.end() ? nullptr : &it->second;
    }
    const ControlState* control(int id) const {
        auto it = controls.find(id);
        return it == controls.end() ? nullptr : &it->second;
    }
    // Paints a static control while the run's window shows it: its text
    // colour is the dialog's answer, else the one set by set_text_colour.
    void paint_static(int id) {
        ControlState* c = control(id);
        // Nothing is painted for a non-static or hidden control, outside a run, after end_dialog,
        // or while the window is hidden or minimised.
        if (!c || !c->is_static || !c->visible || !events || ended || !window_shown || window_minimised)
            return;
        const std::optional<Colour> answer = events->on_ctl_colour(id);
        log("ctl_colour " + std::to_string(id) + " " + colour_text(answer));
        // The dialog's answer wins. With no answer, the colour from set_text_colour (possibly
        // nullopt) is used.
        c->painted = answer ? answer : c->text_colour;
    }
    void paint_statics() {
        for (int id : id::kStaticControls) paint_static(id);
    }
    // Setting an existing key replaces it and restarts the period from now: at now 1000 with
    // period 250, the timer is due at 1250.
    void start_timer(TimerKey key, uint32_t period) { timers[key] = Timer{period, sys::now_ms() + period}; }
    // Between the end of one run and the start of the next, posts are dropped. Posts made before
    // the first run are queued and run at its start.
    void enqueue(std::function<void()> fn) {
        {
            std::lock_guard lock(mutex);
            if (loop_finished) return;  // discarded after the run
            posted.push_back(std::move(fn));
        }
        notify();
    }

    // Wakes the loop's wait.
    void notify() {
        // Both wakes are needed: the condition variable serves the wait with no watches, and the
        // eventfd ends a poll on watched descriptors.
        posted_cv.notify_one();
        wake.signal();
    }

    // Runs one posted call; false when none was queued.
    bool run_posted() {
        std::function<void()> fn;
        {
            std::lock_guard lock(mutex);
            if (posted.empty()) return false;
            fn = std::move(posted.front());
            posted.pop_front();
        }
        fn();
        return true;
    }

    // Fires the earliest due timer; false when none is due.
    bool fire_due_timer() {
        // Picks the earliest among the due timers; on equal times the first in map order wins. The
        // timer is re-armed before the callback runs, so the callback may kill or reset it.
        if (timers.empty()) return false;
        uint64_t now = sys::now_ms();
        auto best = timers.end();
        for (auto it = timers.begin(); it != timers.end(); ++it)
            if (it->second.due <= now && (best == timers.end() || it->second.due < best->second.due))
                best = it;
        if (best == timers.end()) return false;
        TimerKey key = best->first;
        // Re-armed from now, not from the old due time, so missed periods do not pile up. Due at
        // 1000 with period 100 and fired at 1350, the next firing is at 1450, and the timer fired
        // once.
        best->second.due = now + best->second.period;
        if (key.owner == 0) {
            log("on_timer " + std::to_string(key.id));
            events->on_timer(key.id);
        } else if (auto b = bindings.find(key.owner); b != bindings.end()) {
            b->second.control->on_timer(key.id);
        }
        return true;
    }

    // Runs the callbacks of the watched descriptors that polls (one entry per
    // watch, from `first` on) found readable, and drops those that turned
    // invalid or failed without data; true when a callback ran.
    bool handle_polled(const std::vector<pollfd>& polls, size_t first) {
        // Callbacks are collected first and run afterwards, because a callback may call watch_fd
        // and change `watches` while it is being scanned. Broken watches are removed by descriptor
        // value, so every watch of that descriptor goes.
        std::vector<std::function<void()>> ready;
        std::vector<int> broken;
        for (size_t i = 0; i < watches.size() && first + i < polls.size(); ++i) {
            const short r = polls[first + i].revents;
            if (r & POLLIN)
                ready.push_back(watches[i].on_readable);
            else if (r & (POLLNVAL | POLLERR | POLLHUP))
                broken.push_back(watches[i].fd);
        }
        std::erase_if(watches, [&](const Watch& w) {
            return std::find(broken.begin(), broken.end(), w.fd) != broken.end();
        });
        for (auto& fn : ready) {
            // Once a callback ends the dialog, the remaining ready callbacks are skipped.
            if (ended) break;
            fn();
        }
        return !ready.empty();
    }

    // Polls the watched descriptors without waiting.
    bool run_ready_watches() {
        // Polls with a zero timeout, so it only reports what is readable already.
        if (watches.empty()) return false;
        std::vector<pollfd> polls;
        for (const Watch& w : watches) polls.push_back(pollfd{w.fd, POLLIN, 0});
        if (::poll(polls.data(), polls.size(), 0) <= 0) return false;
        return handle_polled(polls, 0);
    }

    // Reached only when nothing is posted, no timer is due and no watch is ready, and it runs one
    // step per loop pass.
    bool run_idle_step() {
        std::function<void()> step;
        {
            std::lock_guard lock(mutex);
            if (idle_steps.empty()) return false;
            step = std::move(idle_steps.front());
            idle_steps.pop_front();
        }
        step();
        return true;
    }

    // Three kinds of wait. With timers, it sleeps on the clock for up to one slice. With watches
    // and a wake descriptor, it blocks in poll. Otherwise, it blocks on the condition variable
    // until a call or idle step arrives.
    void wait() {
        if (!timers.empty()) {
            uint64_t now = sys::now_ms();
            uint64_t next = UINT64_MAX;
            for (auto& [key, t] : timers) next = std::min(next, t.due);
            // A zero gap means a timer is already due, so the loop returns at once to fire it.
            uint64_t gap = next > now ? next - now : 0;
            if (gap == 0) return;
            // Slices keep posted calls from waiting behind a long timer.
            {
                std::lock_guard lock(mutex);
                if (!posted.empty() || !idle_steps.empty()) return;
            }
            sys::sleep_ms(static_cast<uint32_t>(std::min<uint64_t>(gap, kWaitSliceMs)));
            return;
        }
        if (!watches.empty() && wake.fd() >= 0) {
            {
                std::lock_guard lock(mutex);
                if (!posted.empty() || !idle_steps.empty()) return;
            }
            // A post after the check above signals the wake descriptor.
            std::vector<pollfd> polls{pollfd{wake.fd(), POLLIN, 0}};
            for (const Watch& w : watches) polls.push_back(pollfd{w.fd, POLLIN, 0});
            // Blocks until the wake descriptor or a watch is readable. The wake is drained only
            // when it fired, so the next post wakes the poll again.
            if (::poll(polls.data(), polls.size(), -1) > 0 && (polls[0].revents & POLLIN)) wake.drain();
            return;  // the loop runs what became ready
        }
        std::unique_lock lock(mutex);
        posted_cv.wait(lock, [this] { return !posted.empty() || !idle_steps.empty(); });
    }

    // Enter and Escape that on_key_down did not swallow become on_button with kOk or kCancel,
    // unless the key's handler ended the dialog.
    void deliver_key(int key) {
        bool swallowed = events->on_key_down(key);
        log("on_key_down " + std::to_string(key) + (swallowed ? " -> swallowed" : " -> passed"));
        if (swallowed || ended) return;
        if (key == key::kEnter || key == key::kEscape) {
            int command = key == key::kEnter ? id::kOk : id::kCancel;
            log("on_button " + std::to_string(command));
            events->on_button(command);
        }
    }
};

void HeadlessHost::repaint() {
    state_.check_thread();
    // Only counts the request. Nothing is painted.
    if (auto* c = state_.control(id_)) ++c->repaints;
}
void HeadlessHost::set_timer(int timer_id, uint32_t period_ms) {
    state_.check_thread();
    state_.log("control_timer " + std::to_string(id_) + " " + std::to_string(timer_id) + " " +
               std::to_string(period_ms));
    state_.start_timer({id_, timer_id}, period_ms);
}
bool HeadlessHost::kill_timer(int timer_id) {
    state_.check_thread();
    state_.log("control_kill_timer " + std::to_string(id_) + " " + std::to_string(timer_id));
    // True only when such a timer was running.
    return state_.timers.erase({id_, timer_id}) > 0;
}
std::string HeadlessHost::window_text() const {
    const auto* c = state_.control(id_);
    return c ? c->text : std::string();
}

}  // namespace headless

// The header's opaque State is Core itself, so State and headless::HeadlessHost share one object.
struct HeadlessView::State : headless::Core {};

HeadlessView::HeadlessView()
    : HeadlessView(std::vector<int>(std::begin(id::kAllControls), std::end(id::kAllControls)),
                   std::vector<int>(std::begin(id::kAllMenuCommands), std::end(id::kAllMenuCommands))) {}

HeadlessView::HeadlessView(const std::vector<int>& control_ids, const std::vector<int>& menu_commands)
    : state_(std::make_unique<State>()) {
    state_->add_controls(control_ids, menu_commands);
}

HeadlessView::~HeadlessView() {
    state_->monitors.clear();  // joins the monitor threads before the queue goes
}

// Runs the dialog on the calling thread: on_init, then the show decision, then the loop until
// end_dialog. Then it tears down and returns the end code. loop_finished is reset first, so posts
// are accepted again for this run.
int HeadlessView::run_modal(ViewEvents& events) {
    State& s = *state_;
    s.ui_thread = std::this_thread::get_id();
    s.events = &events;
    {
        std::lock_guard lock(s.mutex);
        s.loop_finished = false;
    }
    s.log("on_init");
    events.on_init();
    if (!s.ended) {
        // The window starts as about to show. on_window_pos_changing may set show to false, and
        // then the statics are not painted and the window stays hidden.
        WindowPosChange change{true};
        events.on_window_pos_changing(change);
        s.log(std::string("on_window_pos_changing show=") + (change.show ? "1" : "0"));
        s.window_shown = change.show;
        s.paint_statics();
    }
    // Priority order: posted calls, then one due timer, then ready watches, then one idle step.
    // Each pass handles one kind and starts over, so posted calls always go before timers, and
    // `ended` is checked between the stages.
    while (!s.ended) {
        if (s.run_posted()) continue;
        if (s.ended) break;
        if (s.fire_due_timer()) continue;
        if (s.ended) break;
        if (s.run_ready_watches()) continue;
        if (s.ended) break;
        if (s.run_idle_step()) continue;
        s.wait();
    }
    s.window_shown = false;
    s.window_active = false;
    // Monitors are stopped before loop_finished is set, so their threads end before the queue is
    // emptied.
    s.monitors.clear();
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(s.mutex);
        s.loop_finished = true;
        dropped.swap(s.posted);
        s.idle_steps.clear();
    }
    // The dropped calls are destroyed outside the lock, because destroying a captured object may
    // itself post, and posting takes the mutex.
    dropped.clear();
    s.timers.clear();
    s.watches.clear();
    s.events = nullptr;
    return s.end_code;
}

// The first code wins. Later calls are logged but change nothing.
void HeadlessView::end_dialog(int code) {
    state_->check_thread();
    state_->log("end_dialog " + std::to_string(code));
    if (state_->ended) return;
    state_->ended = true;
    state_->end_code = code;
}

bool HeadlessView::ended() const { return state_->ended; }

void HeadlessView::post(std::function<void()> fn) { state_->enqueue(std::move(fn)); }

bool HeadlessView::is_ui_thread() const { return std::this_thread::get_id() == state_->ui_thread; }

void HeadlessView::set_title(std::string_view title) {
    state_->check_thread();
    state_->log("title " + std::string(title));
    state_->title = title;
}
std::string HeadlessView::title() const { return state_->title; }

void HeadlessView::show_window(bool show) {
    state_->check_thread();
    state_->log(std::string("show_window ") + (show ? "1" : "0"));
    const bool was_shown = state_->window_shown;
    state_->window_shown = show;
    if (!show) state_->window_active = false;
    // Statics are painted only when a hidden window becomes shown.
    if (show && !was_shown) state_->paint_statics();
}
bool HeadlessView::window_visible() const { return state_->window_shown; }

void HeadlessView::activate_window() {
    state_->check_thread();
    state_->log("activate_window");
    // Repaints only when the window was hidden or minimised. Activating also clears the minimised
    // flag.
    const bool repaint = !state_->window_shown || state_->window_minimised;
    state_->window_minimised = false;
    state_->window_shown = true;
    state_->window_active = true;
    if (repaint) state_->paint_statics();
}
bool HeadlessView::window_minimised() const { return state_->window_minimised; }

void HeadlessView::set_icon(int icon_id) {
    state_->check_thread();
    state_->log("icon " + std::to_string(icon_id));
}

void HeadlessView::redraw() {
    state_->check_thread();
    state_->log("redraw");
    state_->paint_statics();
}

// A fixed non-zero value. No real window exists.
uint64_t HeadlessView::window_handle() const { return 0x10000; }

bool HeadlessView::has_menu() const { return state_->menu_attached; }

void HeadlessView::set_text(int control_id, std::string_view text) {
    state_->check_thread();
    state_->log("set_text " + std::to_string(control_id) + " " + std::string(text));
    if (auto* c = state_->control(control_id)) c->text = text;
    // Only a static control is painted again. For others, paint_static returns at once.
    state_->paint_static(control_id);
}
std::string HeadlessView::text(int control_id) const {
    const auto* c = state_->control(control_id);
    return c ? c->text : std::string();
}

void HeadlessView::enable(int control_id, bool on) {
    state_->check_thread();
    state_->log("enable " + std::to_string(control_id) + (on ? " 1" : " 0"));
    if (auto* c = state_->control(control_id)) c->enabled = on;
}
bool HeadlessView::enabled(int control_id) const {
    const auto* c = state_->control(control_id);
    return c && c->enabled;
}

void HeadlessView::show(int control_id, bool on) {
    state_->check_thread();
    state_->log("show " + std::to_string(control_id) + (on ? " 1" : " 0"));
    auto* c = state_->control(control_id);
    if (!c) return;
    // Painted only when a hidden control becomes visible.
    const bool appears = on && !c->visible;
    c->visible = on;
    if (appears) state_->paint_static(control_id);
}
bool HeadlessView::visible(int control_id) const {
    const auto* c = state_->control(control_id);
    return c && c->visible;
}

void HeadlessView::set_text_colour(int control_id, std::optional<Colour> colour) {
    state_->check_thread();
    state_->log("text_colour " + std::to_string(control_id) + " " + colour_text(colour));
    if (auto* c = state_->control(control_id)) c->text_colour = colour;
}

void HeadlessView::set_background_colour(int control_id, Colour colour) {
    state_->check_thread();
    state_->log("background " + std::to_string(control_id) + " " + colour_text(colour));
    if (auto* c = state_->control(control_id)) c->background = colour;
}

void HeadlessView::pane_append(int pane_id, std::string_view text, std::optional<Colour> colour) {
    state_->check_thread();
    state_->log("pane_append " + std::to_string(pane_id) + " " + colour_text(colour) + " " +
                std::string(text));
    auto* c = state_->control(pane_id);
    if (!c) return;
    c->text += text;
    // Adjacent text of the same colour (including two defaults) merges into one run. Appending "a"
    // red, "b" red, then "c" default gives the runs {"ab", red} and {"c", default} and the text
    // "abc".
    if (!c->runs.empty() && c->runs.back().colour == colour)
        c->runs.back().text += text;
    else
        c->runs.push_back({std::string(text), colour});
}

void HeadlessView::pane_clear(int pane_id) {
    state_->check_thread();
    state_->log("pane_clear " + std::to_string(pane_id));
    if (auto* c = state_->control(pane_id)) {
        c->text.clear();
        c->runs.clear();
    }
}

void HeadlessView::pane_scroll_to_end(int pane_id) {
    state_->check_thread();
    state_->log("pane_scroll " + std::to_string(pane_id));
}

std::string HeadlessView::pane_text(int pane_id) const { return text(pane_id); }

void HeadlessView::list_clear(int control_id) {
    state_->check_thread();
    state_->log("list_clear " + std::to_string(control_id));
    if (auto* c = state_->control(control_id)) {
        c->items.clear();
        c->selection = -1;
    }
}

int HeadlessView::list_add(int control_id, std::string_view text) {
    state_->check_thread();
    state_->log("list_add " + std::to_string(control_id) + " " + std::string(text));
    auto* c = state_->control(control_id);
    if (!c) return -1;
    c->items.emplace_back(text);
    // The index of the new item, or -1 for an unknown control.
    return static_cast<int>(c->items.size()) - 1;
}

int HeadlessView::list_count(int control_id) const {
    const auto* c = state_->control(control_id);
    return c ? static_cast<int>(c->items.size()) : -1;
}

std::string HeadlessView::list_item(int control_id, int index) const {
    const auto* c = state_->control(control_id);
    if (!c || index < 0 || index >= static_cast<int>(c->items.size())) return {};
    return c->items[static_cast<size_t>(index)];
}

int HeadlessView::list_selection(int control_id) const {
    const auto* c = state_->control(control_id);
    return c ? c->selection : -1;
}

void HeadlessView::list_select(int control_id, int index) {
    state_->check_thread();
    state_->log("list_select " + std::to_string(control_id) + " " + std::to_string(index));
    auto* c = state_->control(control_id);
    if (!c) return;
    // An index out of range clears the selection.
    c->selection = (index >= 0 && index < static_cast<int>(c->items.size())) ? index : -1;
}

int HeadlessView::list_insert(int control_id, int index, std::string_view text) {
    state_->check_thread();
    state_->log("list_insert " + std::to_string(control_id) + " " + std::to_string(index) + " " +
                std::string(text));
    auto* c = state_->control(control_id);
    if (!c) return -1;
    int count = static_cast<int>(c->items.size());
    // -1 means append. Any other index outside 0..count fails with -1.
    if (index == -1) index = count;
    if (index < 0 || index > count) return -1;
    c->items.insert(c->items.begin() + index, std::string(text));
    // The selection follows its item: with [a, b, c] and b selected (1), inserting at 1 moves the
    // selection to 2, still b.
    if (c->selection >= index) ++c->selection;
    return index;
}

int HeadlessView::list_delete(int control_id, int index) {
    state_->check_thread();
    state_->log("list_delete " + std::to_string(control_id) + " " + std::to_string(index));
    auto* c = state_->control(control_id);
    if (!c) return -1;
    int count = static_cast<int>(c->items.size());
    if (index < 0 || index >= count) return -1;
    c->items.erase(c->items.begin() + index);
    // Deleting the selected item clears the selection. Deleting one before it moves the selection
    // down by one. The return value is the new count.
    if (c->selection == index)
        c->selection = -1;
    else if (c->selection > index)
        --c->selection;
    return count - 1;
}

void HeadlessView::tab_clear(int tab_id) {
    state_->check_thread();
    state_->log("tab_clear " + std::to_string(tab_id));
    if (auto* c = state_->control(tab_id)) {
        c->items.clear();
        c->selection = -1;
    }
}

void HeadlessView::tab_insert(int tab_id, int position, std::string_view text) {
    state_->check_thread();
    state_->log("tab_insert " + std::to_string(tab_id) + " " + std::to_string(position) + " " +
                std::string(text));
    auto* c = state_->control(tab_id);
    if (!c) return;
    int count = static_cast<int>(c->items.size());
    // The position is clamped: position 99 with 2 tabs inserts at 2.
    int at = std::clamp(position, 0, count);
    c->items.insert(c->items.begin() + at, std::string(text));
    if (c->selection < 0)
        c->selection = 0;  // the first tab inserted becomes the selection
    else if (at <= c->selection)
        ++c->selection;
}

int HeadlessView::tab_count(int tab_id) const { return list_count(tab_id); }

std::string HeadlessView::tab_text(int tab_id, int position) const { return list_item(tab_id, position); }

int HeadlessView::tab_selection(int tab_id) const { return list_selection(tab_id); }

void HeadlessView::tab_select(int tab_id, int position) {
    state_->check_thread();
    state_->log("tab_select " + std::to_string(tab_id) + " " + std::to_string(position));
    auto* c = state_->control(tab_id);
    // An out-of-range position leaves the selection as it was, unlike list_select, which clears
    // it.
    if (c && position >= 0 && position < static_cast<int>(c->items.size())) c->selection = position;
}

void HeadlessView::menu_check(int command_id, bool checked) {
    state_->check_thread();
    state_->log("menu_check " + std::to_string(command_id) + (checked ? " 1" : " 0"));
    // Still logged when the menu is detached, but the item's state is left unchanged.
    if (!state_->menu_attached) return;
    if (auto it = state_->menu.find(command_id); it != state_->menu.end()) it->second.checked = checked;
}

bool HeadlessView::menu_checked(int command_id) const {
    auto it = state_->menu.find(command_id);
    return state_->menu_attached && it != state_->menu.end() && it->second.checked;
}

void HeadlessView::menu_enable(int command_id, bool on) {
    state_->check_thread();
    state_->log("menu_enable " + std::to_string(command_id) + (on ? " 1" : " 0"));
    if (!state_->menu_attached) return;
    if (auto it = state_->menu.find(command_id); it != state_->menu.end()) it->second.enabled = on;
}

bool HeadlessView::menu_enabled(int command_id) const {
    auto it = state_->menu.find(command_id);
    return state_->menu_attached && it != state_->menu.end() && it->second.enabled;
}

ControlHost& HeadlessView::bind_painted_control(int control_id, PaintedControl& control) {
    state_->check_thread();
    state_->log("bind " + std::to_string(control_id));
    auto& b = state_->bindings[control_id];
    b.control = &control;
    // One host per id, kept on rebinding, so a reference handed out earlier stays valid.
    if (!b.host) b.host = std::make_unique<headless::HeadlessHost>(*state_, control_id);
    return *b.host;
}

void HeadlessView::unbind_painted_control(int control_id) {
    state_->check_thread();
    state_->log("unbind " + std::to_string(control_id));
    auto it = state_->bindings.find(control_id);
    if (it == state_->bindings.end()) return;
    it->second.control = nullptr;
    // The unbound control's timers go with it, so none fires for it afterwards.
    std::erase_if(state_->timers, [&](const auto& t) { return t.first.owner == control_id; });
    // The host stays: a control may still hold a reference to it.
}

int HeadlessView::message_box(const MessageBoxRequest& request) {
    state_->check_thread();
    // Without an answerer, the yes/no kinds answer kYes, retry/cancel answers kRetry and any other
    // kind answers kOk.
    int answer = answer::kOk;
    if (state_->answerer)
        answer = state_->answerer(request);
    else if (request.buttons == MessageButtons::kYesNo || request.buttons == MessageButtons::kYesNoCancel)
        answer = answer::kYes;
    else if (request.buttons == MessageButtons::kRetryCancel)
        answer = answer::kRetry;
    state_->log("message_box " + request.caption + "|" + request.text + " -> " + std::to_string(answer));
    return answer;
}

std::optional<std::string> HeadlessView::choose_open_file(const FileOpenRequest& request) {
    state_->check_thread();
    std::optional<std::string> path;
    // Without a chooser, the answer is nullopt, logged as "cancel".
    if (state_->chooser) path = state_->chooser(request);
    state_->log("choose_open_file -> " + (path ? *path : std::string("cancel")));
    return path;
}

bool HeadlessView::modifier_held(Modifier m) const {
    std::lock_guard lock(state_->mutex);
    // Locked because tests may set modifiers from another thread. Index 1 is Shift and index 0 is
    // the other modifier.
    return state_->modifiers[m == Modifier::kShift ? 1 : 0];
}

void HeadlessView::set_timer(int timer_id, uint32_t period_ms) {
    state_->check_thread();
    state_->log("set_timer " + std::to_string(timer_id) + " " + std::to_string(period_ms));
    state_->start_timer({0, timer_id}, period_ms);
}

bool HeadlessView::kill_timer(int timer_id) {
    state_->check_thread();
    state_->log("kill_timer " + std::to_string(timer_id));
    return state_->timers.erase({0, timer_id}) > 0;
}

bool HeadlessView::register_device_notification(std::string_view interface_class) {
    state_->check_thread();
    state_->log("register_device_notification " + std::string(interface_class));
    // With monitors disabled it reports success without starting one.
    if (!state_->monitor_enabled) return true;
    State* s = state_.get();
    // Changes arrive on the monitor's thread and go through inject_device_change, so
    // on_device_change runs on the loop's thread in posting order.
    auto monitor = start_device_change_monitor(std::string(interface_class), [this](DeviceChange change) {
        inject_device_change(std::move(change));
    });
    if (!monitor) return false;
    s->monitors.push_back(std::move(monitor));
    return true;
}

// --- test side ----------------------------------------------------------------

std::vector<std::string> HeadlessView::calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

void HeadlessView::clear_calls() {
    std::lock_guard lock(state_->mutex);
    state_->calls.clear();
}

void HeadlessView::set_message_box_answerer(std::function<int(const MessageBoxRequest&)> answerer) {
    state_->answerer = std::move(answerer);
}

void HeadlessView::set_file_chooser(
    std::function<std::optional<std::string>(const FileOpenRequest&)> chooser) {
    state_->chooser = std::move(chooser);
}

void HeadlessView::set_modifier(Modifier m, bool held) {
    std::lock_guard lock(state_->mutex);
    state_->modifiers[m == Modifier::kShift ? 1 : 0] = held;
}

void HeadlessView::set_has_menu(bool has) { state_->menu_attached = has; }

void HeadlessView::watch_fd(int fd, std::function<void()> on_readable) {
    state_->check_thread();
    state_->log("watch_fd " + std::to_string(fd));
    state_->watches.push_back(Watch{fd, std::move(on_readable)});
}

void HeadlessView::set_device_monitor_enabled(bool on) { state_->monitor_enabled = on; }

void HeadlessView::click(int control_id) {
    State* s = state_.get();
    // Delivered through the queue, so the event runs on the loop's thread after what was posted
    // before it.
    s->enqueue([s, control_id] {
        // A disabled or hidden button cannot be clicked.
        const auto* c = s->control(control_id);
        // An id with no control still gets on_button. Only a known control that is disabled or
        // hidden swallows the click.
        if (c && (!c->enabled || !c->visible)) return;
        s->log("on_button " + std::to_string(control_id));
        s->events->on_button(control_id);
    });
}

void HeadlessView::choose_menu(int command_id) {
    State* s = state_.get();
    s->enqueue([s, command_id] {
        // When the menu is attached, a command with no item is still delivered. Only a disabled
        // item drops it.
        if (!s->menu_attached) return;
        auto it = s->menu.find(command_id);
        if (it != s->menu.end() && !it->second.enabled) return;
        s->log("on_menu_command " + std::to_string(command_id));
        s->events->on_menu_command(command_id);
    });
}

void HeadlessView::press_key(int key_code) {
    State* s = state_.get();
    s->enqueue([s, key_code] { s->deliver_key(key_code); });
}

void HeadlessView::click_tab(int tab_id, int position) {
    State* s = state_.get();
    s->enqueue([s, tab_id, position] {
        auto* c = s->control(tab_id);
        if (!c || position < 0 || position >= static_cast<int>(c->items.size())) return;
        // Clicking another tab gives on_tab_selection_changed and then on_tab_click, unless the
        // first handler ends the dialog. Clicking the selected tab gives only on_tab_click.
        if (c->selection != position) {
            c->selection = position;
            s->log("on_tab_selection_changed " + std::to_string(tab_id));
            s->events->on_tab_selection_changed(tab_id);
            if (s->ended) return;
        }
        s->log("on_tab_click " + std::to_string(tab_id));
        s->events->on_tab_click(tab_id);
    });
}

void HeadlessView::choose_item(int control_id, int index) {
    State* s = state_.get();
    s->enqueue([s, control_id, index] {
        auto* c = s->control(control_id);
        // A disabled control or an out-of-range index drops the choice. Otherwise the event fires
        // even when the item was already selected.
        if (!c || !c->enabled || index < 0 || index >= static_cast<int>(c->items.size())) return;
        c->selection = index;
        s->log("on_selection_changed " + std::to_string(control_id));
        s->events->on_selection_changed(control_id);
    });
}

void HeadlessView::drop_files(std::vector<std::string> paths) {
    State* s = state_.get();
    s->enqueue([s, paths = std::move(paths)] {
        s->log("on_files_dropped " + std::to_string(paths.size()));
        s->events->on_files_dropped(paths);
    });
}

void HeadlessView::request_close() {
    State* s = state_.get();
    s->enqueue([s] {
        s->log("on_close");
        s->events->on_close();
    });
}

void HeadlessView::minimise_window() {
    State* s = state_.get();
    s->enqueue([s] {
        // Nothing is painted. A later activate_window repaints the statics.
        s->window_minimised = true;
        s->window_active = false;
    });
}

void HeadlessView::inject_device_change(DeviceChange change) {
    State* s = state_.get();
    s->enqueue([s, change = std::move(change)] {
        char code[16];
        // The event code as four hex digits, as in "0x0000", for the call log.
        std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(change.event));
        s->log(std::string("on_device_change ") + code + " " + change.interface_class);
        s->events->on_device_change(change);
    });
}

// Unlike post, this is not checked against loop_finished, and run_modal clears idle_steps only
// once its loop has finished. A step queued between runs therefore waits for the next run.
void HeadlessView::when_idle(std::function<void()> step) {
    {
        std::lock_guard lock(state_->mutex);
        state_->idle_steps.push_back(std::move(step));
    }
    state_->notify();
}

std::vector<HeadlessView::PaneRun> HeadlessView::pane_runs(int pane_id) const {
    const auto* c = state_->control(pane_id);
    return c ? c->runs : std::vector<PaneRun>{};
}

std::optional<Colour> HeadlessView::text_colour(int control_id) const {
    const auto* c = state_->control(control_id);
    return c ? c->text_colour : std::nullopt;
}

std::optional<Colour> HeadlessView::background_colour(int control_id) const {
    const auto* c = state_->control(control_id);
    return c ? c->background : std::nullopt;
}

std::vector<int> HeadlessView::running_timers() const {
    std::vector<int> ids;
    // Only dialog timers (owner 0), in id order. Control timers are left out.
    for (auto& [key, t] : state_->timers)
        if (key.owner == 0) ids.push_back(key.id);
    return ids;
}

std::optional<Colour> HeadlessView::painted_text_colour(int control_id) const {
    const auto* c = state_->control(control_id);
    return c ? c->painted : std::nullopt;
}

bool HeadlessView::window_active() const { return state_->window_active; }

int HeadlessView::repaint_count(int control_id) const {
    const auto* c = state_->control(control_id);
    return c ? c->repaints : 0;
}

bool HeadlessView::paint_control(int control_id, Canvas& canvas) {
    auto it = state_->bindings.find(control_id);
    // False when nothing is bound to the id or the control was unbound.
    if (it == state_->bindings.end() || !it->second.control) return false;
    it->second.control->paint(canvas);
    return true;
}

int HeadlessView::off_thread_calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->off_thread;
}

}  // namespace zelm::ui

// The Qt 6 Widgets view: dialog 102 from res/dialog102.ui, menu 129 and
// icon 128; events go to the dialog on the GUI thread, posted calls through
// queued invocations, the modal run as QDialog::exec runs it (a modal
// window and a local event loop until the dialog ends).
#include "ui/view.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QTabBar>
#include <QTextEdit>
#include <QThread>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>

#include "devices/devices.h"
#include "qt/painted_widget.h"
#include "qt/qt_view.h"
#include "qt/timer_table.h"
#include "ui/device_change_monitor.h"
#include "ui_dialog102.h"
#include "ui_dialog131.h"
#include "ui_dialog135.h"

// Kept outside the namespace because Q_INIT_RESOURCE declares a function at global scope. It
// registers the compiled resources so that paths such as ":/icons/128.png" in set_icon resolve.
// The constructor calls it before building any dialog.
static void InitViewResources() { Q_INIT_RESOURCE(tarnwick); }

namespace zelm::ui::qt {

namespace {

// The size is passed explicitly because a string_view need not end in a null. Every carriage
// return is dropped, so "a\r\nb" becomes "a\nb", and an empty view gives an empty string.
QString Q(std::string_view text) {
    QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    s.remove(QLatin1Char('\r'));  // "\r\n" is one line break
    return s;
}

// Converts back to a UTF-8 std::string, the encoding Q reads.
std::string S(const QString& s) { return s.toStdString(); }

// The Windows virtual-key code of a key press, 0 when it has none.
int VirtualKey(const QKeyEvent& e) {
    const int k = e.key();
    const bool keypad = e.modifiers() & Qt::KeypadModifier;
    // Digits share one offset, and the keypad modifier picks the base. For example, Key_7 on the
    // keypad gives kNumpad0 + 7, and on the main row kDigit0 + 7.
    if (k >= Qt::Key_0 && k <= Qt::Key_9) return (keypad ? key::kNumpad0 : key::kDigit0) + (k - Qt::Key_0);
    // Qt reports letters by one code whether or not Shift is held, so they map contiguously. For
    // example, Key_C gives 0x41 + 2 = 0x43.
    if (k >= Qt::Key_A && k <= Qt::Key_Z) return 0x41 + (k - Qt::Key_A);
    // Only F1 to F12 are covered. For example, F5 gives 0x70 + 4 = 0x74, and F13 falls through to
    // the switch and returns 0.
    if (k >= Qt::Key_F1 && k <= Qt::Key_F12) return 0x70 + (k - Qt::Key_F1);
    // The remaining keys are mapped one by one. Any other key returns 0, which eventFilter treats
    // as a key not to report.
    switch (k) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return key::kEnter;
        case Qt::Key_Escape:
            return key::kEscape;
        case Qt::Key_Backspace:
            return 0x08;
        case Qt::Key_Tab:
            return 0x09;
        case Qt::Key_Shift:
            return 0x10;
        case Qt::Key_Control:
            return 0x11;
        case Qt::Key_Alt:
            return 0x12;
        case Qt::Key_Space:
            return 0x20;
        case Qt::Key_PageUp:
            return 0x21;
        case Qt::Key_PageDown:
            return 0x22;
        case Qt::Key_End:
            return 0x23;
        case Qt::Key_Home:
            return 0x24;
        case Qt::Key_Left:
            return 0x25;
        case Qt::Key_Up:
            return 0x26;
        case Qt::Key_Right:
            return 0x27;
        case Qt::Key_Down:
            return 0x28;
        case Qt::Key_Insert:
            return 0x2D;
        case Qt::Key_Delete:
            return 0x2E;
        default:
            return 0;
    }
}

// "FW files(*.bin;*.sfw)|*.bin;*.sfw;|Bin File(*.bin)|*.bin||" ->
// "FW files (*.bin *.sfw);;Bin File (*.bin)"
QString QtFilter(const std::string& mfc) {
    // Splits the filter into alternating name and pattern parts. For the example above the parts
    // are "FW files(*.bin;*.sfw)", "*.bin;*.sfw;", "Bin File(*.bin)", "*.bin", "", "". Pairs 0 and
    // 2 produce the two filters, and the empty name at 4 stops the loop.
    QStringList parts = QString::fromStdString(mfc).split(QLatin1Char('|'));
    QStringList filters;
    // i + 1 < size requires every name to have a pattern part. A trailing name without one is
    // ignored.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString name = parts[i].trimmed();
        // The empty name left by the closing "||" ends the list, so anything after it is not read.
        if (name.isEmpty()) break;
        // Only an opening parenthesis after the first character cuts the name: "FW files(*.bin)"
        // becomes "FW files". A name that starts with '(' or has none is kept whole.
        if (int paren = static_cast<int>(name.indexOf(QLatin1Char('('))); paren > 0)
            name = name.left(paren).trimmed();
        // SkipEmptyParts drops the empty entry after a trailing ';', so "*.bin;*.sfw;" yields two
        // patterns.
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        filters << name + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QStringLiteral(")");
    }
    // Qt separates filters with ";;". Input with no complete pair gives an empty string, which the
    // file dialog reads as no filter.
    return filters.join(QStringLiteral(";;"));
}

// A host for ids that have no painted widget: does nothing.
class NoHost final : public ControlHost {
public:
    // bind_painted_control returns this for ids that are not painted widgets, so callers always
    // get a reference. Each call is ignored, and kill_timer reports that no timer was killed.
    void repaint() override {}
    void set_timer(int, uint32_t) override {}
    bool kill_timer(int) override { return false; }
    std::string window_text() const override { return {}; }
    Rect client_rect() const override { return {}; }
    Font window_font() const override { return {}; }
    bool vertical() const override { return false; }
};

}  // namespace

// Declared ahead because StaticColourFilter and MainDialog keep a reference to the view and call
// into it from bodies defined after it.
class QtView;

// Asks the dialog for a static control's colour each time the control paints
// (WM_CTLCOLORSTATIC in its place).
class StaticColourFilter final : public QObject {
public:
    // The parent is the dialog, which deletes the filter with itself.
    StaticColourFilter(QtView& view, QObject* parent) : QObject(parent), view_(view) {}

protected:
    // Hands each paint of a watched label to QtView::paint_static and always returns false, so the
    // label still paints, with the palette just set.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QtView& view_;
};

class MainDialog final : public QDialog {
    Q_OBJECT
public:
    // Dialog 102, or another dialog of res/ (the package builder's 135 and
    // 131); ui stays empty for those.
    MainDialog(QtView& view, int dialog_id) : view_(view) {
        // Only dialog 102 fills ui. The other two are set up through temporaries, so every ui
        // pointer stays null for them. The constructor relies on this when it tests ui.menuBar,
        // and eventFilter when it compares against ui.logTabs.
        if (dialog_id == id::kMainDialog)
            ui.setupUi(this);
        else if (dialog_id == kTokenDialog)
            Ui::Dialog135().setupUi(this);
        else if (dialog_id == kListEditorDialog)
            Ui::Dialog131().setupUi(this);
    }
    static constexpr int kTokenDialog = 135;
    static constexpr int kListEditorDialog = 131;
    // create_qt_view uses this to refuse any other id before a QApplication or dialog is made.
    static bool known(int dialog_id) {
        return dialog_id == id::kMainDialog || dialog_id == kTokenDialog || dialog_id == kListEditorDialog;
    }
    // Value-initialised so its widget pointers are null when another dialog was loaded.
    Ui::Dialog102 ui{};

    // Gives the dialog a chance to keep itself hidden when it is first shown during the run.
    void setVisible(bool visible) override;

protected:
    // Routes the window's close button to the dialog's on_close instead of closing directly.
    void closeEvent(QCloseEvent* event) override;
    void reject() override {}  // Esc reaches the dialog as a key, then as kCancel
    // Qt's own accept path cannot close or hide the dialog; ending goes only through
    // QtView::end_dialog.
    void accept() override {}
    // Accepting only drags that carry URLs is what lets a drop reach dropEvent. Other drags are
    // refused at entry.
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (event->mimeData()->hasUrls()) event->acceptProposedAction();
    }
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QtView& view_;
    // The address of the last key event seen, together with its timestamp, identifies the same
    // event as it propagates to parent widgets. The pointer is only compared, never dereferenced.
    const QEvent* last_key_ = nullptr;
    quint64 last_key_time_ = 0;
    // A QPointer becomes null if the receiving widget is deleted, which disables the duplicate
    // check.
    QPointer<QWidget> last_receiver_;
};

class QtView final : public View {
public:
    QtView(int& argc, char** argv, int dialog_id);
    ~QtView() override;

    int run_modal(ViewEvents& events) override;
    void end_dialog(int code) override;
    bool ended() const override { return ended_; }
    void post(std::function<void()> fn) override;
    // The GUI thread is taken to be the thread the dialog object lives in.
    bool is_ui_thread() const override { return QThread::currentThread() == dialog_->thread(); }
    void set_title(std::string_view title) override { dialog_->setWindowTitle(Q(title)); }
    std::string title() const override { return S(dialog_->windowTitle()); }
    void show_window(bool show) override {
        // MainDialog::setVisible reads this flag and skips on_window_pos_changing while it is set.
        // It is cleared again right after.
        showing_directly_ = true;  // ShowWindow: no on_window_pos_changing
        dialog_->setVisible(show);
        showing_directly_ = false;
    }
    bool window_visible() const override { return dialog_->isVisible(); }
    void activate_window() override;
    bool window_minimised() const override { return dialog_->isMinimized(); }
    void set_icon(int icon_id) override;
    // update() only schedules a repaint; nothing is painted within this call.
    void redraw() override { dialog_->update(); }
    uint64_t window_handle() const override;
    bool has_menu() const override { return has_menu_; }
    void set_text(int control_id, std::string_view text) override;
    std::string text(int control_id) const override;
    void enable(int control_id, bool on) override {
        // An id with no widget is ignored, here and in show.
        if (QWidget* w = control(control_id)) w->setEnabled(on);
    }
    bool enabled(int control_id) const override {
        QWidget* w = control(control_id);
        // An unknown id reads as disabled.
        return w && w->isEnabled();
    }
    void show(int control_id, bool on) override {
        if (QWidget* w = control(control_id)) w->setVisible(on);
    }
    bool visible(int control_id) const override {
        QWidget* w = control(control_id);
        // isHidden reports only the control's own flag, so a control not hidden itself still reads
        // as visible while the whole dialog is hidden.
        return w && !w->isHidden();
    }
    void set_text_colour(int control_id, std::optional<Colour> colour) override;
    void set_background_colour(int control_id, Colour colour) override;
    void pane_append(int pane_id, std::string_view text, std::optional<Colour> colour) override;
    void pane_clear(int pane_id) override;
    void pane_scroll_to_end(int pane_id) override;
    std::string pane_text(int pane_id) const override;
    void list_clear(int control_id) override;
    int list_add(int control_id, std::string_view text) override;
    int list_count(int control_id) const override;
    std::string list_item(int control_id, int index) const override;
    int list_selection(int control_id) const override;
    void list_select(int control_id, int index) override;
    int list_insert(int control_id, int index, std::string_view text) override;
    int list_delete(int control_id, int index) override;
    void tab_clear(int tab_id) override;
    void tab_insert(int tab_id, int position, std::string_view text) override;
    int tab_count(int tab_id) const override;
    std::string tab_text(int tab_id, int position) const override;
    int tab_selection(int tab_id) const override;
    void tab_select(int tab_id, int position) override;
    void menu_check(int command_id, bool checked) override;
    bool menu_checked(int command_id) const override;
    void menu_enable(int command_id, bool on) override;
    bool menu_enabled(int command_id) const override;
    ControlHost& bind_painted_control(int control_id, PaintedControl& control) override;
    void unbind_painted_control(int control_id) override;
    int message_box(const MessageBoxRequest& request) override;
    std::optional<std::string> choose_open_file(const FileOpenRequest& request) override;
    bool modifier_held(Modifier m) const override;
    // Keeps the keyboard modifiers for other threads; GUI thread only.
    void note_modifiers();
    void set_timer(int timer_id, uint32_t period_ms) override;
    bool kill_timer(int timer_id) override;
    bool register_device_notification(std::string_view interface_class) override;
    void watch_fd(int fd, std::function<void()> on_readable) override;

    // For MainDialog: delivers an event unless the dialog ended.
    template <class F>
    void deliver(F&& f) {
        // events_ is null before and after run_modal, and ended_ is set by end_dialog. Together
        // they drop every event outside the run and after the dialog ended, including timer,
        // device and posted events.
        if (events_ && !ended_) f(*events_);
    }
    // True from the first end_dialog on; it is never reset.
    bool ending() const { return ended_; }
    // True only inside run_modal, from before on_init until after stop.
    bool running() const { return events_ != nullptr; }
    bool showing_directly() const { return showing_directly_; }
    // A static control is about to paint: its text colour is the dialog's
    // answer, else the one set by set_text_colour, else the layout's.
    void paint_static(int control_id, QWidget& label);

    // These accessors serve the dialog_of, control_widget and command_action functions at the end
    // of the file.
    QDialog* dialog() const { return dialog_.get(); }
    QWidget* widget(int id) const { return control(id); }
    QAction* action(int id) const { return command(id); }

private:
    // Looks up ids collected by wire_controls. Widgets without a controlId property have no entry
    // and give null.
    QWidget* control(int id) const {
        auto it = controls_.find(id);
        return it == controls_.end() ? nullptr : it->second;
    }
    template <class T>
    T* control_as(int id) const {
        // qobject_cast yields null both for a missing id and for a control of another class. That
        // is why each list and tab method can try several classes in turn.
        return qobject_cast<T*>(control(id));
    }
    QAction* command(int id) const {
        auto it = commands_.find(id);
        return it == commands_.end() ? nullptr : it->second;
    }
    void wire_controls();
    void stop();

    std::unique_ptr<QApplication> app_;  // destroyed last: only when this view made it
    std::unique_ptr<MainDialog> dialog_;
    // The id to widget map is filled once by wire_controls. The widgets belong to the dialog.
    std::map<int, QWidget*> controls_;
    std::map<int, QAction*> commands_;
    // Palettes as loaded, per id. set_text_colour restores from them when clearing a colour, and
    // paint_static falls back to them.
    std::map<int, QPalette> original_palettes_;
    std::map<int, Colour> set_colours_;  // set_text_colour of the statics
    // The text of each QTextEdit pane as the dialog gave it, carriage returns included. pane_text
    // and text() return this rather than reading the widget.
    std::map<int, std::string> pane_texts_;
    std::unique_ptr<TimerTable> timers_;  // made with the dialog, its timers children of it
    // Device monitors stay alive until stop, which clears them.
    std::vector<std::unique_ptr<devices::UsbDeviceMonitor>> monitors_;
    // One notifier per watch_fd call, cleared by stop.
    std::vector<std::unique_ptr<QSocketNotifier>> notifiers_;
    // Shared with every queued call made by post, so each call checks the flag through its own
    // copy of the pointer when it runs.
    std::shared_ptr<std::atomic<bool>> accepting_ = std::make_shared<std::atomic<bool>>(true);
    // Modifier bits recorded on the GUI thread by note_modifiers, read by modifier_held on other
    // threads.
    std::atomic<unsigned> modifiers_{0};
    NoHost no_host_;
    // Set for the length of run_modal; deliver tests it.
    ViewEvents* events_ = nullptr;
    bool ended_ = false;
    bool showing_directly_ = false;
    bool has_menu_ = false;
    QEventLoop* loop_ = nullptr;  // the modal run's loop while it runs
    // The code given to the first end_dialog, returned by run_modal. It stays 0 if the run stops
    // without end_dialog.
    int code_ = 0;
};

// --- MainDialog -------------------------------------------------------------------

void MainDialog::setVisible(bool visible) {
    // Only a show that turns the hidden dialog visible asks on_window_pos_changing, and only
    // during the run, before it ended, and not from show_window or activate_window. Hiding and
    // repeated shows go straight through.
    if (visible && !isVisible() && view_.running() && !view_.ending() && !view_.showing_directly()) {
        // The request starts as a show, and the handler may set show to false to refuse it.
        WindowPosChange change{true};
        view_.deliver([&](ViewEvents& e) { e.on_window_pos_changing(change); });
        if (!change.show) {
            // A refused show leaves the dialog hidden. This is how run_modal's show() can run the
            // loop with the dialog invisible.
            QDialog::setVisible(false);
            return;
        }
    }
    QDialog::setVisible(visible);
}

void MainDialog::closeEvent(QCloseEvent* event) {
    // After end_dialog, a close goes through normally.
    if (view_.ending()) {
        event->accept();
        return;
    }
    event->ignore();  // the dialog decides (OnClose ends it, or refuses)
    view_.deliver([](ViewEvents& e) { e.on_close(); });
}

// Only local files are reported, converted to UTF-8 paths. If no URL is a local file, the drop
// stays unaccepted and nothing is delivered.
void MainDialog::dropEvent(QDropEvent* event) {
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths.push_back(S(url.toLocalFile()));
    if (paths.empty()) return;
    event->acceptProposedAction();
    view_.deliver([&](ViewEvents& e) { e.on_files_dropped(paths); });
}

// run_modal installs this on the whole application, so it sees events of every object, including
// other windows such as message boxes and file dialogs.
bool MainDialog::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
            // Records the modifiers at each key or mouse event, so other threads see the state as
            // of the last input.
            view_.note_modifiers();
            break;
        default:
            break;
    }
    // When dialog 102 is not loaded, logTabs is null and never matches. Returning false lets the
    // tab bar still handle the release.
    if (event->type() == QEvent::MouseButtonRelease && watched == ui.logTabs) {
        const int id = ui.logTabs->property("controlId").toInt();
        view_.deliver([&](ViewEvents& e) { e.on_tab_click(id); });
        return false;
    }
    if (event->type() != QEvent::KeyPress) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // Keys aimed at other windows pass untouched.
    if (!widget || widget->window() != this) return false;
    auto* key_event = static_cast<QKeyEvent*>(event);
    // A key press that a widget ignores travels on to its parents: see it
    // once, where it arrived first.
    if (event == last_key_ && key_event->timestamp() == last_key_time_ && last_receiver_ &&
        widget != last_receiver_ && widget->isAncestorOf(last_receiver_))
        return false;
    // Recorded before any early return, so even keys with no code mark the receiver for the
    // duplicate check.
    last_key_ = event;
    last_key_time_ = key_event->timestamp();
    last_receiver_ = widget;
    const int vk = VirtualKey(*key_event);
    // Keys without a code, and any key after end_dialog, are left to Qt.
    if (!vk || view_.ending()) return false;
    bool swallowed = false;
    // on_key_down returning true consumes the key, and nothing below runs.
    view_.deliver([&](ViewEvents& e) { swallowed = e.on_key_down(vk); });
    if (swallowed) return true;
    // A multi-line edit takes Enter as a line break (ES_WANTRETURN).
    if (vk == key::kEnter)
        if (auto* edit = qobject_cast<QPlainTextEdit*>(widget); edit && !edit->isReadOnly()) return false;
    // Enter is delivered as the button kOk and Escape as kCancel. Both are consumed, so Qt's own
    // default-button and reject handling never see them.
    if (vk == key::kEnter || vk == key::kEscape) {
        const int command = vk == key::kEnter ? id::kOk : id::kCancel;
        view_.deliver([&](ViewEvents& e) { e.on_button(command); });
        return true;
    }
    return false;
}

bool StaticColourFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Paint) {
        auto* label = qobject_cast<QWidget*>(watched);
        // The filter is only installed on labels that carry a controlId, so the id read here is
        // the one wire_controls registered.
        if (label) view_.paint_static(label->property("controlId").toInt(), *label);
    }
    return false;
}

// --- QtView -----------------------------------------------------------------------

QtView::QtView(int& argc, char** argv, int dialog_id) {
    // An existing QApplication is reused, and app_ stays empty then. QApplication keeps argc by
    // reference, so the caller's argc must outlive the view.
    if (!QApplication::instance()) app_ = std::make_unique<QApplication>(argc, argv);
    InitViewResources();
    dialog_ = std::make_unique<MainDialog>(*this, dialog_id);
    // Only dialog 102 has a menu bar; for the other dialogs ui.menuBar is null.
    has_menu_ = dialog_->ui.menuBar != nullptr;
    if (has_menu_) dialog_->layout()->setMenuBar(dialog_->ui.menuBar);
    // Timers fire on the GUI thread and reach on_timer through deliver, so one firing after
    // end_dialog is dropped.
    timers_ = std::make_unique<TimerTable>(dialog_.get(), [this](int timer_id) {
        deliver([timer_id](ViewEvents& e) { e.on_timer(timer_id); });
    });
    // Runs last, after the ui has created every widget and action it scans.
    wire_controls();
}

QtView::~QtView() {
    // stop comes first so device threads are joined and notifiers removed before the dialog, with
    // its filter and timers, is destroyed.
    stop();
    dialog_.reset();
}

void QtView::wire_controls() {
    // One filter serves every static label and dies with the dialog.
    auto* colours = new StaticColourFilter(*this, dialog_.get());  // owned by the dialog
    for (QWidget* w : dialog_->findChildren<QWidget*>()) {
        const QVariant v = w->property("controlId");
        if (!v.isValid()) continue;
        const int id = v.toInt();
        // Each descendant with a controlId is registered. If two carry the same id, the one found
        // later replaces the earlier.
        controls_[id] = w;
        original_palettes_[id] = w->palette();
        // Only labels listed in kStaticControls get the paint-time colour query.
        if (qobject_cast<QLabel*>(w) && std::ranges::count(id::kStaticControls, id) > 0)
            w->installEventFilter(colours);
        // Value labels beside a multi-line caption: one text line high each.
        if (w->property("lineRow").toBool()) w->setFixedHeight(QFontMetrics(w->font()).lineSpacing());
        if (auto* button = qobject_cast<QPushButton*>(w)) {
            // With auto-default off, Enter never clicks a button. eventFilter turns Enter into kOk
            // instead.
            button->setAutoDefault(false);
            button->setDefault(false);
            QObject::connect(button, &QPushButton::clicked, dialog_.get(),
                             [this, id] { deliver([id](ViewEvents& e) { e.on_button(id); }); });
        } else if (auto* list = qobject_cast<QListWidget*>(w)) {
            // currentRowChanged also fires on changes made in code. The list_* methods block
            // signals while they edit, so only user changes reach on_selection_changed.
            QObject::connect(list, &QListWidget::currentRowChanged, dialog_.get(), [this, id](int) {
                deliver([id](ViewEvents& e) { e.on_selection_changed(id); });
            });
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            // activated fires only for a user's choice, not for setCurrentIndex.
            QObject::connect(combo, &QComboBox::activated, dialog_.get(), [this, id](int) {
                deliver([id](ViewEvents& e) { e.on_selection_changed(id); });
            });
        } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
            tabs->setDrawBase(false);
            // tab_* methods block signals, so this reports only user tab changes.
            QObject::connect(tabs, &QTabBar::currentChanged, dialog_.get(), [this, id](int) {
                deliver([id](ViewEvents& e) { e.on_tab_selection_changed(id); });
            });
        }
    }
    for (QAction* a : dialog_->findChildren<QAction*>()) {
        const QVariant v = a->property("commandId");
        if (!v.isValid()) continue;
        const int id = v.toInt();
        commands_[id] = a;
        // The dialog is the connection's context, so the connection ends with the dialog.
        QObject::connect(a, &QAction::triggered, dialog_.get(), [this, a, id](bool checked) {
            // The dialog sets the check mark itself (menu_check): undo Qt's toggle.
            if (a->isCheckable()) {
                QSignalBlocker block(a);
                // Example: clicking a checked item makes Qt uncheck it and pass checked = false.
                // It is set back to true with signals blocked, and the dialog then calls
                // menu_check if it wants the change.
                a->setChecked(!checked);
            }
            deliver([id](ViewEvents& e) { e.on_menu_command(id); });
        });
    }
    // "!" stands at the right end of the menu bar.
    if (QAction* check = command(id::kMenuCheckUpdate)) {
        auto* button = new QToolButton(dialog_->ui.menuBar);
        button->setDefaultAction(check);
        button->setAutoRaise(true);
        button->setObjectName(QStringLiteral("checkUpdateButton"));
        dialog_->ui.menuBar->setCornerWidget(button, Qt::TopRightCorner);
    }
}

int QtView::run_modal(ViewEvents& events) {
    // Set before on_init so that events raised during initialisation are already delivered.
    events_ = &events;
    qApp->installEventFilter(dialog_.get());
    // on_init may call end_dialog, and then no window is shown and no loop runs.
    events.on_init();
    if (!ended_) {
        // QDialog::exec's modal run, with its loop at hand: exec can only be
        // ended by hiding a shown dialog, and this one may be kept hidden.
        QEventLoop loop;
        loop_ = &loop;
        // ApplicationModal blocks input to the application's other windows while the loop runs, as
        // QDialog::exec does.
        dialog_->setWindowModality(Qt::ApplicationModal);
        // show() passes through MainDialog::setVisible, so on_window_pos_changing may keep the
        // dialog hidden here.
        dialog_->show();
        // A handler called during show may already have ended the dialog. This check catches that
        // before the loop starts.
        if (!ended_) loop.exec(QEventLoop::DialogExec);
        // Cleared so a later end_dialog does not touch the loop, which is gone once this block
        // ends.
        loop_ = nullptr;
    }
    // stop runs on both paths, with or without the loop, before events are cut off.
    stop();
    events_ = nullptr;
    return code_;
}

void QtView::stop() {
    // The filter is only removed while an application exists.
    if (QApplication::instance()) qApp->removeEventFilter(dialog_.get());
    monitors_.clear();   // joins their threads: no post comes from them afterwards
    notifiers_.clear();  // watching ends with the run
    *accepting_ = false;
    if (timers_) timers_->kill_all();  // children of the dialog: gone with it at the latest
}

void QtView::end_dialog(int code) {
    // Only the first call counts; later codes are ignored.
    if (ended_) return;
    // Set before hide() so that setVisible and closeEvent already see the dialog as ending.
    ended_ = true;
    code_ = code;
    dialog_->setResult(code);
    dialog_->hide();
    // loop_ is null when end_dialog runs during on_init or show. run_modal then skips or never
    // enters the loop.
    if (loop_) loop_->quit();
}

// May be called from any thread. The function is queued to the dialog's thread and runs there
// later, never inside this call. The flag is checked both when queuing and when running.
void QtView::post(std::function<void()> fn) {
    if (!*accepting_) return;
    QMetaObject::invokeMethod(
        dialog_.get(),
        [accepting = accepting_, fn = std::move(fn)] {
            if (*accepting) fn();
        },
        Qt::QueuedConnection);
}

void QtView::set_icon(int icon_id) {
    // Loads the icon from resources; for example, 128 gives ":/icons/128.png". A missing file
    // gives a null icon. The same icon is also set for the whole application.
    QIcon icon(QStringLiteral(":/icons/%1.png").arg(icon_id));
    dialog_->setWindowIcon(icon);
    if (QApplication::instance()) QApplication::setWindowIcon(icon);
}

uint64_t QtView::window_handle() const {
    const auto wid = static_cast<uint64_t>(dialog_->winId());
    // A zero window id falls back to the dialog object's address, so the handle is never zero.
    return wid ? wid : reinterpret_cast<uintptr_t>(dialog_.get());
}

void QtView::set_text(int control_id, std::string_view text) {
    QWidget* w = control(control_id);
    if (!w) return;
    // QAbstractButton is tried first and covers push, check, radio and tool buttons alike. Ids of
    // other kinds, and unknown ids, are ignored.
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        b->setText(Q(text));
    else if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(Q(text));
    else if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(Q(text));
    else if (auto* m = qobject_cast<QPlainTextEdit*>(w))
        m->setPlainText(Q(text));
    else if (auto* p = qobject_cast<PaintedWidget*>(w))
        p->set_window_text(std::string(text));
    else if (auto* t = qobject_cast<QTextEdit*>(w)) {
        t->setPlainText(Q(text));
        // The stored text is replaced too, so pane_text and later pane_append start from this
        // text.
        pane_texts_[control_id] = text;
    }
}

std::string QtView::text(int control_id) const {
    // An unknown id gives null, so every cast fails and the result is an empty string.
    QWidget* w = control(control_id);
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return S(b->text());
    if (auto* l = qobject_cast<QLabel*>(w)) return S(l->text());
    if (auto* e = qobject_cast<QLineEdit*>(w)) return S(e->text());
    if (auto* m = qobject_cast<QPlainTextEdit*>(w)) return S(m->toPlainText());
    if (auto* p = qobject_cast<PaintedWidget*>(w)) return p->window_text();
    // A rich-text pane returns its stored text, not the widget's document.
    if (qobject_cast<QTextEdit*>(w)) return pane_text(control_id);
    return {};
}

void QtView::activate_window() {
    // Restored first: a minimised window cannot come to the front.
    dialog_->setWindowState(dialog_->windowState() & ~Qt::WindowMinimized);
    // The flag skips on_window_pos_changing, as in show_window.
    showing_directly_ = true;
    dialog_->setVisible(true);
    showing_directly_ = false;
    // Raised first and then activated, so the window is both on top and focused.
    dialog_->raise();
    dialog_->activateWindow();
}

void QtView::paint_static(int control_id, QWidget& label) {
    std::optional<Colour> answer;
    // Outside the run, deliver does nothing and answer stays empty.
    deliver([&](ViewEvents& e) { answer = e.on_ctl_colour(control_id); });
    // set_colours_ only holds colours from set_text_colour. Without one, the colour falls back to
    // the palette stored by wire_controls.
    const auto set = set_colours_.find(control_id);
    const QColor colour = answer ? ToQColor(*answer)
                          : set != set_colours_.end()
                              ? ToQColor(set->second)
                              : original_palettes_[control_id].color(QPalette::WindowText);
    // Setting a palette schedules another paint. Returning when the colour already matches keeps
    // paints from requesting each other endlessly.
    if (label.palette().color(QPalette::WindowText) == colour) return;
    QPalette pal = label.palette();
    pal.setColor(QPalette::WindowText, colour);
    label.setPalette(pal);  // this paint uses it; the repaint it asks for changes nothing
}

void QtView::set_text_colour(int control_id, std::optional<Colour> colour) {
    QWidget* w = control(control_id);
    if (!w) return;
    // Stored for paint_static, and erased when the colour is cleared.
    if (colour)
        set_colours_[control_id] = *colour;
    else
        set_colours_.erase(control_id);
    QPalette pal = w->palette();
    // Every id in controls_ has an entry here, so this never adds a default palette.
    const QPalette& original = original_palettes_[control_id];
    // All three text roles are set, so the colour takes effect for labels, edits and buttons
    // alike. Clearing restores each role from the original palette.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        pal.setColor(role, colour ? ToQColor(*colour) : original.color(role));
    w->setPalette(pal);
}

void QtView::set_background_colour(int control_id, Colour colour) {
    QWidget* w = control(control_id);
    if (!w) return;
    QPalette pal = w->palette();
    // Base, Window and Button are all set, so edits, plain widgets and buttons each pick up the
    // colour.
    pal.setColor(QPalette::Base, ToQColor(colour));
    pal.setColor(QPalette::Window, ToQColor(colour));
    pal.setColor(QPalette::Button, ToQColor(colour));
    w->setPalette(pal);
    // Tab bars and labels paint no background of their own unless auto-fill is on.
    if (qobject_cast<QTabBar*>(w) || qobject_cast<QLabel*>(w)) w->setAutoFillBackground(true);
}

void QtView::pane_append(int pane_id, std::string_view text, std::optional<Colour> colour) {
    auto* pane = control_as<QTextEdit>(pane_id);
    if (!pane) return;
    // The stored text keeps carriage returns, while the widget gets the text without them.
    pane_texts_[pane_id] += text;
    // A separate cursor on the document appends at the end without moving the user's caret or
    // selection.
    QTextCursor cursor(pane->document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format;
    // Without a colour, the pane's own text colour is used, so earlier coloured text does not
    // carry over.
    format.setForeground(colour ? ToQColor(*colour) : pane->palette().color(QPalette::Text));
    cursor.insertText(Q(text), format);
}

void QtView::pane_clear(int pane_id) {
    if (auto* pane = control_as<QTextEdit>(pane_id)) {
        pane->clear();
        pane_texts_[pane_id].clear();
    }
}

void QtView::pane_scroll_to_end(int pane_id) {
    if (auto* pane = control_as<QTextEdit>(pane_id)) {
        pane->moveCursor(QTextCursor::End);
        pane->ensureCursorVisible();
        // Setting the scroll bar to its maximum comes after ensureCursorVisible so the view ends
        // at the bottom even if the caret line was already visible.
        pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum());
    }
}

std::string QtView::pane_text(int pane_id) const {
    auto it = pane_texts_.find(pane_id);
    return it == pane_texts_.end() ? std::string() : it->second;
}

void QtView::list_clear(int control_id) {
    // Blocking signals keeps clearing from firing on_selection_changed.
    QSignalBlocker block(control(control_id));
    if (auto* l = control_as<QListWidget>(control_id)) l->clear();
    if (auto* c = control_as<QComboBox>(control_id)) c->clear();
}

// -1 makes list_insert append, so the result is the new item's index.
int QtView::list_add(int control_id, std::string_view text) { return list_insert(control_id, -1, text); }

int QtView::list_count(int control_id) const {
    if (auto* l = control_as<QListWidget>(control_id)) return l->count();
    if (auto* c = control_as<QComboBox>(control_id)) return c->count();
    // -1 marks an id that is neither a list nor a combo box.
    return -1;
}

std::string QtView::list_item(int control_id, int index) const {
    // The bounds check guards item(index). For a non-list, the count of -1 rejects every index.
    if (index < 0 || index >= list_count(control_id)) return {};
    if (auto* l = control_as<QListWidget>(control_id)) return S(l->item(index)->text());
    if (auto* c = control_as<QComboBox>(control_id)) return S(c->itemText(index));
    return {};
}

int QtView::list_selection(int control_id) const {
    if (auto* l = control_as<QListWidget>(control_id)) return l->currentRow();
    if (auto* c = control_as<QComboBox>(control_id)) return c->currentIndex();
    return -1;
}

void QtView::list_select(int control_id, int index) {
    QSignalBlocker block(control(control_id));
    // An index past the end clears the selection; for example, count 3 and index 5 become -1.
    if (index >= list_count(control_id)) index = -1;
    if (auto* l = control_as<QListWidget>(control_id)) l->setCurrentRow(index);
    if (auto* c = control_as<QComboBox>(control_id)) c->setCurrentIndex(index);
}

// Example: with 3 items, index -1 becomes 3 and appends, index 3 also appends, and index 4 returns
// -1 without inserting.
int QtView::list_insert(int control_id, int index, std::string_view text) {
    const int count = list_count(control_id);
    if (count < 0) return -1;
    if (index == -1) index = count;
    if (index < 0 || index > count) return -1;
    QSignalBlocker block(control(control_id));
    if (auto* l = control_as<QListWidget>(control_id)) l->insertItem(index, Q(text));
    if (auto* c = control_as<QComboBox>(control_id)) c->insertItem(index, Q(text));
    return index;
}

// Returns the count left after deletion, or -1 for an out-of-range index or a non-list.
int QtView::list_delete(int control_id, int index) {
    const int count = list_count(control_id);
    if (index < 0 || index >= count) return -1;
    QSignalBlocker block(control(control_id));
    if (auto* l = control_as<QListWidget>(control_id)) {
        const int selected = l->currentRow();
        // takeItem hands the item over, and the unique_ptr deletes it.
        std::unique_ptr<QListWidgetItem> item(l->takeItem(index));
        // Keeps the same item selected. Example: with row 4 selected, deleting row 2 selects row
        // 3; deleting the selected row clears the selection.
        l->setCurrentRow(selected == index ? -1 : selected > index ? selected - 1 : selected);
    }
    if (auto* c = control_as<QComboBox>(control_id)) c->removeItem(index);
    return count - 1;
}

void QtView::tab_clear(int tab_id) {
    auto* tabs = control_as<QTabBar>(tab_id);
    if (!tabs) return;
    QSignalBlocker block(tabs);
    while (tabs->count() > 0) tabs->removeTab(0);
}

void QtView::tab_insert(int tab_id, int position, std::string_view text) {
    auto* tabs = control_as<QTabBar>(tab_id);
    if (!tabs) return;
    QSignalBlocker block(tabs);
    // Out-of-range positions are clamped. With 2 tabs, position 9 appends at 2 and -1 inserts at
    // 0.
    tabs->insertTab(std::clamp(position, 0, tabs->count()), Q(text));
}

int QtView::tab_count(int tab_id) const {
    auto* tabs = control_as<QTabBar>(tab_id);
    return tabs ? tabs->count() : -1;
}

std::string QtView::tab_text(int tab_id, int position) const {
    auto* tabs = control_as<QTabBar>(tab_id);
    // An out-of-range position or an unknown id gives an empty string.
    return tabs && position >= 0 && position < tabs->count() ? S(tabs->tabText(position)) : std::string();
}

int QtView::tab_selection(int tab_id) const {
    auto* tabs = control_as<QTabBar>(tab_id);
    return tabs ? tabs->currentIndex() : -1;
}

void QtView::tab_select(int tab_id, int position) {
    auto* tabs = control_as<QTabBar>(tab_id);
    // An out-of-range position leaves the selection unchanged.
    if (!tabs || position < 0 || position >= tabs->count()) return;
    QSignalBlocker block(tabs);
    tabs->setCurrentIndex(position);
}

void QtView::menu_check(int command_id, bool checked) {
    if (QAction* a = command(command_id)) {
        QSignalBlocker block(a);
        // An action becomes checkable on first use. Blocking signals keeps the change from
        // emitting anything.
        a->setCheckable(true);
        a->setChecked(checked);
    }
}

bool QtView::menu_checked(int command_id) const {
    QAction* a = command(command_id);
    return a && a->isChecked();
}

void QtView::menu_enable(int command_id, bool on) {
    if (QAction* a = command(command_id)) a->setEnabled(on);
}

bool QtView::menu_enabled(int command_id) const {
    QAction* a = command(command_id);
    return a && a->isEnabled();
}

ControlHost& QtView::bind_painted_control(int control_id, PaintedControl& painted) {
    auto* widget = control_as<PaintedWidget>(control_id);
    // Ids that are not PaintedWidget get the do-nothing host.
    if (!widget) return no_host_;
    widget->bind(&painted);
    return *widget;
}

void QtView::unbind_painted_control(int control_id) {
    // Passing null detaches the painted control from its widget.
    if (auto* widget = control_as<PaintedWidget>(control_id)) widget->bind(nullptr);
}

int QtView::message_box(const MessageBoxRequest& request) {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (request.icon) {
        case MessageIcon::kError:
            icon = QMessageBox::Critical;
            break;
        case MessageIcon::kWarning:
            icon = QMessageBox::Warning;
            break;
        case MessageIcon::kInformation:
            icon = QMessageBox::Information;
            break;
        case MessageIcon::kQuestion:
            icon = QMessageBox::Question;
            break;
        case MessageIcon::kNone:
            break;
    }
    // Ok remains if the button set matches no case.
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    switch (request.buttons) {
        case MessageButtons::kOk:
            buttons = QMessageBox::Ok;
            break;
        case MessageButtons::kOkCancel:
            buttons = QMessageBox::Ok | QMessageBox::Cancel;
            break;
        case MessageButtons::kYesNo:
            buttons = QMessageBox::Yes | QMessageBox::No;
            break;
        case MessageButtons::kYesNoCancel:
            buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
            break;
        case MessageButtons::kRetryCancel:
            buttons = QMessageBox::Retry | QMessageBox::Cancel;
            break;
    }
    // An empty caption falls back to the dialog's title.
    const QString caption = request.caption.empty() ? dialog_->windowTitle() : Q(request.caption);
    // An owned box is parented to the dialog and centred on it; otherwise it stands alone. exec
    // runs its own nested event loop until it closes.
    QMessageBox box(icon, caption, Q(request.text), buttons, request.owned ? dialog_.get() : nullptr);
    switch (box.exec()) {
        case QMessageBox::Cancel:
            return answer::kCancel;
        case QMessageBox::Retry:
            return answer::kRetry;
        case QMessageBox::Yes:
            return answer::kYes;
        case QMessageBox::No:
            return answer::kNo;
        // Any other result, Ok included, reads as kOk.
        default:
            return answer::kOk;
    }
}

std::optional<std::string> QtView::choose_open_file(const FileOpenRequest& request) {
    const QString path = QFileDialog::getOpenFileName(dialog_.get(), QString(), Q(request.initial_folder),
                                                      QtFilter(request.filter));
    // Cancelling gives an empty path, reported as no file.
    if (path.isEmpty()) return std::nullopt;
    return S(path);
}

void QtView::note_modifiers() {
    // queryKeyboardModifiers reads the current state rather than the state of a queued event.
    modifiers_.store(static_cast<unsigned>(QGuiApplication::queryKeyboardModifiers().toInt()));
}

bool QtView::modifier_held(Modifier m) const {
    // Other threads read what the GUI thread saw at the last input event.
    const unsigned mods = is_ui_thread()
                              ? static_cast<unsigned>(QGuiApplication::queryKeyboardModifiers().toInt())
                              : modifiers_.load();
    // Only Shift and Control are told apart; any Modifier other than kShift tests Control.
    return mods & static_cast<unsigned>(m == Modifier::kShift ? Qt::ShiftModifier : Qt::ControlModifier);
}

void QtView::set_timer(int timer_id, uint32_t period_ms) { timers_->set(timer_id, period_ms); }

bool QtView::kill_timer(int timer_id) { return timers_->kill(timer_id); }

bool QtView::register_device_notification(std::string_view interface_class) {
    // The monitor calls back on its own thread. post moves the change to the GUI thread, where
    // deliver drops it if the run has ended.
    auto monitor = start_device_change_monitor(std::string(interface_class), [this](DeviceChange change) {
        post([this, change] { deliver([&](ViewEvents& ev) { ev.on_device_change(change); }); });
    });
    // A monitor that fails to start returns false and is not kept.
    if (!monitor) return false;
    monitors_.push_back(std::move(monitor));
    return true;
}

void QtView::watch_fd(int fd, std::function<void()> on_readable) {
    auto notifier = std::make_unique<QSocketNotifier>(static_cast<qintptr>(fd), QSocketNotifier::Read);
    QSocketNotifier* raw = notifier.get();
    // The callback runs on the GUI thread and only while the run is live. The notifier is the
    // connection's context, so stop's clear ends both.
    QObject::connect(raw, &QSocketNotifier::activated, raw, [this, fn = std::move(on_readable)] {
        if (running() && !ending()) fn();
    });
    notifiers_.push_back(std::move(notifier));
}

QDialog* dialog_of(View& view) {
    // Each helper returns null when the view is not a QtView.
    auto* v = dynamic_cast<QtView*>(&view);
    return v ? v->dialog() : nullptr;
}

QWidget* control_widget(View& view, int control_id) {
    auto* v = dynamic_cast<QtView*>(&view);
    return v ? v->widget(control_id) : nullptr;
}

QAction* command_action(View& view, int command_id) {
    auto* v = dynamic_cast<QtView*>(&view);
    return v ? v->action(command_id) : nullptr;
}

}  // namespace zelm::ui::qt

namespace zelm::ui {

std::unique_ptr<View> create_qt_view(int& argc, char** argv, int dialog_id) {
    // Unknown dialog ids are refused before anything is created.
    if (!qt::MainDialog::known(dialog_id)) return nullptr;
    if (!QApplication::instance()) {
        const char* platform = std::getenv("QT_QPA_PLATFORM");
        const bool has_platform = platform && *platform;
        // With no existing application, no platform chosen and neither an X11 nor a Wayland
        // display set, null is returned instead of constructing a QApplication that has no display
        // to connect to.
        if (!has_platform && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return nullptr;
    }
    return std::make_unique<qt::QtView>(argc, argv, dialog_id);
}

}  // namespace zelm::ui

#include "qt_view.moc"

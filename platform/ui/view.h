// platform/ui: the main window's view, in place of MFC's dialog, controls,
// message map and CString. The dialog logic (CKestrunDlg) is written against
// this interface only; it never sees a toolkit.
//
// This is the interface that view implementations need to implement. All
// members are mandatory, except ones explicitly noted as optional. Two
// implementations exist:
//  - HeadlessView (headless_view.cpp): no window at all. Runs the dialog
//    logic for the unattended command line and for tests: it records every
//    call, keeps every control's state in memory, runs an event loop of
//    posted calls and timers on the injectable clock, and answers message
//    boxes and file choosers from injectable answerers (it never blocks).
//  - the Qt 6 Widgets view (qt/qt_view.cpp): dialog 102 built from
//    res/dialog102.ui, menu 129, icon 128, QTimer timers, queued calls through
//    QMetaObject::invokeMethod, the modal run as QDialog::exec makes it (an
//    application-modal window and a local event loop until end_dialog).
//
// Controls are addressed by the dialog's control ids (namespace id below).
//
// Threads (one rule for every member): the view belongs to the UI thread,
// the thread that calls run_modal (and that constructed the view before it).
// Every member except post() must be called on the UI thread. Library
// callbacks, the worker and the operation threads reach the view only by
// post(): they never call another member and never wait for the UI thread.
// Nothing the view does blocks the UI thread on another thread.
//
// Texts are UTF-8. "\r\n" in a text is one line break (shown as "\n").
// Colours are COLORREF values, 0x00BBGGRR (0x0000FF is red).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelm::ui {

using Colour = uint32_t;  // 0x00BBGGRR

// ---------------------------------------------------------------------------
// Resource and control ids of the main dialog (dialog 102, menu 129, icon 128)
// ---------------------------------------------------------------------------
namespace id {

constexpr int kMainDialog = 102;
constexpr int kMainIcon = 128;
constexpr int kMainMenu = 129;

// Dialog commands that the base dialog ends with (Enter and Esc, below).
constexpr int kOk = 1;
constexpr int kCancel = 2;

// Buttons
constexpr int kLibusbInit = 1002;  // "libusb_init" (no action)
constexpr int kChooseFile = 1004;  // "..."
constexpr int kClearLog = 1005;    // "Clear log"
constexpr int kDownload = 1008;    // "Download"
constexpr int kDump = 1009;        // "Dump"
constexpr int kScan = 1011;        // "Scan"
constexpr int kErase = 1012;       // "Erase"
constexpr int kDetach = 1014;      // "Detach"
constexpr int kErase57 = 1015;     // "EA"
constexpr int kDumpAll = 1017;     // "DumpALL(AI)"
constexpr int kRescue = 1033;      // "Rescue Damaged FW"
constexpr int kSaveHash = 1066;    // "Save hash.bin"

// Edit, lists, tab, progress bar
constexpr int kFileEdit = 1003;    // firmware file name
constexpr int kProgress = 1007;    // text progress bar (a painted control)
constexpr int kDeviceList = 1010;  // list box of the found device
constexpr int kTab = 1016;         // tab control: "Log", "Detail", "UART"
constexpr int kHiddenList = 1047;  // list box, hidden and disabled at start

// Log panes (rich text; one shown at a time by the tab control)
constexpr int kMainPane = 1064;   // tab 0
constexpr int kRelayPane = 1063;  // tab 1
constexpr int kThirdPane = 1065;  // tab 2

// Static texts
constexpr int kDeviceVid = 1035;
constexpr int kDevicePid = 1036;
constexpr int kDeviceBcd = 1037;
constexpr int kDeviceSub = 1038;
constexpr int kFileSub = 1039;
constexpr int kFileVid = 1040;
constexpr int kFilePid = 1041;
constexpr int kFileBcd = 1042;
constexpr int kFileCrc = 1045;
constexpr int kIdLabels = 1059;      // "Vid:\nPid:\nBcd:" (+ "\nSub:")
constexpr int kChipId = 1060;        // chip id and the "Dev >> New" heading
constexpr int kFlashName = 1061;     // flash type name
constexpr int kWriteProtect = 1067;  // "Write Protect : ..."

// Menu 129 commands
constexpr int kMenuClearSnData = 32772;
constexpr int kMenuClearCalibrationData = 32773;
constexpr int kMenuUpdateManufacturer = 32776;
constexpr int kMenuUpdateSerialnumber = 32777;
constexpr int kMenuClearFixPatternData = 32778;
constexpr int kMenuClearAfData = 32779;
constexpr int kMenuCheckUpdate = 32781;

// Every control of dialog 102, in one list (the views and tests walk it).
inline constexpr int kAllControls[] = {
    kLibusbInit, kFileEdit,  kChooseFile, kClearLog,   kProgress,    kDownload, kDump,
    kDeviceList, kScan,      kErase,      kDetach,     kErase57,     kTab,      kDumpAll,
    kRescue,     kDeviceVid, kDevicePid,  kDeviceBcd,  kDeviceSub,   kFileSub,  kFileVid,
    kFilePid,    kFileBcd,   kFileCrc,    kHiddenList, kIdLabels,    kChipId,   kFlashName,
    kRelayPane,  kMainPane,  kThirdPane,  kSaveHash,   kWriteProtect};
// The static text controls: the view asks the dialog for their colours
// each time it paints one (ViewEvents::on_ctl_colour).
inline constexpr int kStaticControls[] = {kDeviceVid, kDevicePid, kDeviceBcd,   kDeviceSub, kFileSub,
                                          kFileVid,   kFilePid,   kFileBcd,     kFileCrc,   kIdLabels,
                                          kChipId,    kFlashName, kWriteProtect};
inline constexpr int kAllMenuCommands[] = {
    kMenuClearSnData,        kMenuClearCalibrationData, kMenuClearFixPatternData, kMenuClearAfData,
    kMenuUpdateManufacturer, kMenuUpdateSerialnumber,   kMenuCheckUpdate};

}  // namespace id

// Key codes of key_down events: the Windows virtual-key numbering, because
// the dialog's key filter is written in it. Enter 13, Esc 27, digits of the
// top row '0'..'9' (0x30..0x39), digits of the number pad 0x60..0x69,
// letters 'A'..'Z' (0x41..0x5A); other keys as the view maps them.
namespace key {
constexpr int kEnter = 13;
constexpr int kEscape = 27;
constexpr int kDigit0 = 0x30;
constexpr int kNumpad0 = 0x60;
}  // namespace key

// System colours (GetSysColor in their place): fixed values, the same in
// every view, so the look and the tests do not depend on a desktop theme.
enum class SysColour { kHighlight, kButtonFace, kWindowText, kWindow, kButtonShadow, kButtonHighlight };
Colour sys_colour(SysColour which);

// ---------------------------------------------------------------------------
// Painting: the canvas and the painted control (the text progress bar)
// ---------------------------------------------------------------------------
struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Size {
    int cx = 0, cy = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// A font as the control asks for it: the window's font, or a copy of it
// turned by escapement tenths of a degree (900 = text running upward).
struct Font {
    std::string family;
    int point_size = 9;
    bool bold = false;
    int escapement = 0;
    friend bool operator==(const Font&, const Font&) = default;
};

// A device context in the painted control's client coordinates.
// Contract: every operation draws only inside the canvas; drawing outside
// its area is cut, never an error. Coordinates are pixels, right and bottom
// exclusive.
class Canvas {
public:
    virtual ~Canvas() = default;
    // The area that needs painting (the clip box), in client coordinates.
    virtual Rect clip_box() const = 0;
    // Fills r with a solid colour.
    virtual void fill_rect(const Rect& r, Colour c) = 0;
    // Draws a one-pixel frame just inside r.
    virtual void frame_rect(const Rect& r, Colour c) = 0;
    // Selects the font for text_extent and draw_text.
    virtual void select_font(const Font& f) = 0;
    // The size of text in the selected font, measured along the text's own
    // direction (cx is the length of the text even when it is turned).
    virtual Size text_extent(std::string_view text) = 0;
    // Draws text with a transparent background at (x, y), the reference
    // point of the selected font (top-left of the text; for a font turned by
    // 900 the bottom-left, the text running upward), clipped to clip.
    virtual void draw_text(int x, int y, std::string_view text, Colour c, const Rect& clip) = 0;
    // Whether this canvas prints (a printer context draws directly).
    virtual bool is_printing() const = 0;
    // A compatible off-screen canvas covering r (same coordinates); null
    // when none can be made (the caller then draws directly).
    virtual std::unique_ptr<Canvas> create_offscreen(const Rect& r) = 0;
    // Copies r of an off-screen canvas made by create_offscreen onto this
    // canvas at the same place.
    virtual void copy_from(Canvas& offscreen, const Rect& r) = 0;
    // The background that the window under this canvas erases with: the
    // dialog face colour for a dialog, its class brush colour when it has
    // one, else the canvas's background colour. Optional to be exact: any
    // colour the window really shows.
    virtual Colour window_background() const = 0;
};

// A control that paints itself and runs its own timers. The view calls both
// members on the UI thread only.
class PaintedControl {
public:
    virtual ~PaintedControl() = default;
    // WM_PAINT: paint the whole control onto target. Must return having
    // completed the paint (the view never asks again for the same paint).
    virtual void paint(Canvas& target) = 0;
    // WM_TIMER of a timer that the control set through its host.
    virtual void on_timer(int timer_id) = 0;
};

// What a painted control asks of the window that shows it. Given by
// View::bind_painted_control; every member is UI-thread only.
class ControlHost {
public:
    virtual ~ControlHost() = default;
    // Immediate full redraw: invalidate, erase and paint now (headless: only
    // counted). Must not call back into the control before returning except
    // through PaintedControl::paint.
    virtual void repaint() = 0;
    // Starts (or restarts) the control's own timer id with period ms; ticks
    // reach PaintedControl::on_timer until kill_timer. A period of 0 ticks
    // as soon as the loop is idle.
    virtual void set_timer(int timer_id, uint32_t period_ms) = 0;
    // Stops it; false when no such timer runs.
    virtual bool kill_timer(int timer_id) = 0;
    // The control's window text (set through View::set_text on its id).
    virtual std::string window_text() const = 0;
    // The client rectangle (left = top = 0).
    virtual Rect client_rect() const = 0;
    // The control's own font or, when it has none, its parent's font.
    virtual Font window_font() const = 0;
    // The vertical style (PBS_VERTICAL) given by the dialog's layout.
    virtual bool vertical() const = 0;
};

// ---------------------------------------------------------------------------
// Requests and events
// ---------------------------------------------------------------------------
enum class MessageIcon { kNone, kError, kWarning, kInformation, kQuestion };
enum class MessageButtons { kOk, kOkCancel, kYesNo, kYesNoCancel, kRetryCancel };

// Answers of a message box: the Windows dialog ids.
namespace answer {
constexpr int kOk = 1;
constexpr int kCancel = 2;
constexpr int kRetry = 4;
constexpr int kYes = 6;
constexpr int kNo = 7;
}  // namespace answer

struct MessageBoxRequest {
    std::string text;
    std::string caption;  // empty: the window title
    MessageIcon icon = MessageIcon::kNone;
    MessageButtons buttons = MessageButtons::kOk;
    bool owned = true;  // false: a box without owner window
};

// A file-open chooser. filter is in MFC form:
// "FW files(*.bin;*.sfw)|*.bin;*.sfw;|Bin File(*.bin)|*.bin||".
struct FileOpenRequest {
    std::string default_extension;  // "bin"
    std::string initial_name;       // "*.sfw;*.bin"
    std::string filter;
    std::string initial_folder;
};

enum class Modifier { kControl, kShift };

// Device-change events (WM_DEVICECHANGE in its place).
namespace device_event {
constexpr uint32_t kArrival = 0x8000;         // DBT_DEVICEARRIVAL
constexpr uint32_t kRemoveComplete = 0x8004;  // DBT_DEVICEREMOVECOMPLETE
constexpr uint32_t kTypeInterface = 5;        // DBT_DEVTYP_DEVICEINTERFACE
}  // namespace device_event

struct DeviceChange {
    uint32_t event = 0;  // kArrival or kRemoveComplete
    uint32_t device_type = device_event::kTypeInterface;
    std::string interface_class;  // "{EEC8CBEB-475C-4BD0-B77E-7E1DA6F7FA80}" as registered
    std::string device_path;      // the USB device's sysfs path
};

// A proposed change of the window's placement (WM_WINDOWPOSCHANGING).
struct WindowPosChange {
    bool show = false;  // the change would show the window; the handler may clear it
};

// The dialog's side: the view calls these on the UI thread, one at a time,
// never from inside another thread. A handler may call any View member,
// including end_dialog and nested message_box / choose_open_file.
// Every handler does nothing by default; a dialog overrides the events it
// handles.
class ViewEvents {
public:
    virtual ~ViewEvents() = default;
    // WM_INITDIALOG: the first event of run_modal, before the window is
    // shown. When the handler ended the dialog, the window is never shown
    // and run_modal returns the code without running the loop.
    virtual void on_init() {}
    // A click on a button (BN_CLICKED), and the dialog commands kOk / kCancel
    // (Enter / Esc not swallowed by on_key_down).
    virtual void on_button(int /*control_id*/) {}
    // A menu command of menu 129.
    virtual void on_menu_command(int /*command_id*/) {}
    // Tab control: the selection changed by the user (TCN_SELCHANGE; a
    // programmatic tab_select raises nothing), and a click on the tab strip
    // (NM_CLICK, after the selection change when the click changed it).
    virtual void on_tab_selection_changed(int /*tab_id*/) {}
    virtual void on_tab_click(int /*tab_id*/) {}
    // A key press anywhere in the dialog, before any control sees it
    // (PreTranslateMessage of WM_KEYDOWN). Return true to swallow the key.
    // Enter and Esc that are not swallowed become on_button(kOk / kCancel).
    virtual bool on_key_down(int /*key_code*/) { return false; }
    // Files dropped onto the dialog (WM_DROPFILES), in drop order.
    virtual void on_files_dropped(const std::vector<std::string>& /*paths*/) {}
    // A dialog timer set by View::set_timer fired (WM_TIMER).
    virtual void on_timer(int /*timer_id*/) {}
    // The user asked to close the window (WM_CLOSE: title-bar button, window
    // manager). The view never closes by itself: only end_dialog ends.
    virtual void on_close() {}
    // A device of a registered interface class arrived or went away.
    virtual void on_device_change(const DeviceChange& /*change*/) {}
    // The window is about to be placed or shown (WM_WINDOWPOSCHANGING);
    // clearing change.show keeps it hidden (the view then hides it).
    virtual void on_window_pos_changing(WindowPosChange& /*change*/) {}
    // The user changed the selection of a list box or a combo box
    // (LBN_SELCHANGE / CBN_SELCHANGE); list_select raises nothing.
    virtual void on_selection_changed(int /*control_id*/) {}
    // WM_CTLCOLORSTATIC: asked each time the view paints a static text
    // control of id::kStaticControls (its text changed, the window was
    // redrawn, the toolkit repaints it). The colour to paint its text in, or
    // nullopt for the colour set by View::set_text_colour, else the view's
    // default. The answer must come from state of the UI thread; the handler
    // must not change controls. Optional: the default answers nullopt.
    virtual std::optional<Colour> on_ctl_colour(int /*control_id*/) { return std::nullopt; }
};

// ---------------------------------------------------------------------------
// The view
// ---------------------------------------------------------------------------
class View {
public:
    virtual ~View() = default;

    // --- Modal run and the UI thread --------------------------------------

    // Runs the dialog modally (DoModal): calls events.on_init(), then unless
    // the dialog already ended, raises on_window_pos_changing({show=true})
    // and shows the window when the handler left show set, then runs the
    // event loop (events, posted calls, timers) until end_dialog. Returns
    // the code given to end_dialog. Called once per view, on the UI thread.
    // The events object must outlive the call.
    virtual int run_modal(ViewEvents& events) = 0;

    // EndDialog: ends the modal run with code once the running handler
    // returns. Later events are not delivered; the window is hidden. The
    // first call's code counts; later calls are ignored. Allowed before the
    // loop runs (inside on_init).
    virtual void end_dialog(int code) = 0;

    // True once end_dialog was called.
    virtual bool ended() const = 0;

    // The one member callable from any thread: queues fn to run on the UI
    // thread inside the event loop, after calls posted earlier (FIFO per
    // view). Never blocks on the UI thread and never runs fn inline, even
    // when called on the UI thread. Calls posted after the loop ended, or
    // still queued when it ends, are discarded (destroyed unrun, on the UI
    // thread or in the view's destructor).
    virtual void post(std::function<void()> fn) = 0;

    // True on the UI thread.
    virtual bool is_ui_thread() const = 0;

    // --- Window -------------------------------------------------------------

    // Window title (SetWindowText / GetWindowText of the dialog).
    virtual void set_title(std::string_view title) = 0;
    virtual std::string title() const = 0;
    // ShowWindow(SW_SHOW / SW_HIDE) of the dialog; showing does not raise
    // on_window_pos_changing.
    virtual void show_window(bool show) = 0;
    virtual bool window_visible() const = 0;
    // SetForegroundWindow + ShowWindow(SW_RESTORE): a minimised window is
    // restored to its size, a hidden one shown; the window is raised above
    // the others and takes the keyboard focus. Like show_window it raises no
    // on_window_pos_changing.
    virtual void activate_window() = 0;
    // IsIconic: the window is minimised.
    virtual bool window_minimised() const = 0;
    // Sets the large and small icon of the window (icon resource id, 128).
    virtual void set_icon(int icon_id) = 0;
    // Redraws the whole window (RedrawWindow / Invalidate) when it is shown.
    virtual void redraw() = 0;
    // A number that names the window for log texts and titles ("[0x%X]"),
    // stable for the view's life; never 0.
    virtual uint64_t window_handle() const = 0;
    // Whether the dialog has a menu (menu 129 is attached).
    virtual bool has_menu() const = 0;

    // --- Controls by id -----------------------------------------------------
    // An unknown id is ignored by setters and gives "", false or -1 from
    // getters (the headless view records it as a call on that id).

    // SetWindowText / GetWindowText of a control (buttons, statics, the
    // edit, the progress bar's own text).
    virtual void set_text(int control_id, std::string_view text) = 0;
    virtual std::string text(int control_id) const = 0;
    // EnableWindow / IsWindowEnabled.
    virtual void enable(int control_id, bool enabled) = 0;
    virtual bool enabled(int control_id) const = 0;
    // ShowWindow(SW_SHOW / SW_HIDE) / IsWindowVisible of the control alone
    // (a control of a hidden window counts as shown when its own flag is).
    virtual void show(int control_id, bool visible) = 0;
    virtual bool visible(int control_id) const = 0;
    // The text colour of a static, the edit or the tab control (what
    // OnDrawItem returns); nullopt restores the default. For a static, an
    // answer of ViewEvents::on_ctl_colour comes first.
    virtual void set_text_colour(int control_id, std::optional<Colour> colour) = 0;
    // The background colour of a pane, the edit or the tab control.
    virtual void set_background_colour(int control_id, Colour colour) = 0;

    // --- Rich log panes (1064, 1063, 1065) ----------------------------------

    // Appends text at the end of the pane (the caret goes to the end first),
    // in colour, or in the pane's default text colour when nullopt. The text
    // is inserted as it is; "\r\n" breaks the line. No length limit.
    virtual void pane_append(int pane_id, std::string_view text, std::optional<Colour> colour) = 0;
    // Empties the pane.
    virtual void pane_clear(int pane_id) = 0;
    // Scrolls the pane so that its end (the caret) is visible.
    virtual void pane_scroll_to_end(int pane_id) = 0;
    // The pane's whole text as appended ("\r\n" kept).
    virtual std::string pane_text(int pane_id) const = 0;

    // --- List boxes and combo boxes -----------------------------------------

    // LB_RESETCONTENT / CB_RESETCONTENT.
    virtual void list_clear(int control_id) = 0;
    // LB_ADDSTRING: appends (no sorting); returns the new item's index.
    virtual int list_add(int control_id, std::string_view text) = 0;
    virtual int list_count(int control_id) const = 0;
    // The item's text; "" for an index out of range.
    virtual std::string list_item(int control_id, int index) const = 0;
    // Selected index, -1 when none; select(-1) clears the selection. An
    // index out of range clears it too. Programmatic selection raises no event.
    virtual int list_selection(int control_id) const = 0;
    virtual void list_select(int control_id, int index) = 0;
    // LB_INSERTSTRING: inserts before index (-1 or the count appends);
    // returns the new item's index, -1 (nothing inserted) for an index
    // beyond the count. The selection stays on the item it was on.
    virtual int list_insert(int control_id, int index, std::string_view text) = 0;
    // LB_DELETESTRING: removes the item; returns the count left, -1 for an
    // index out of range. Deleting the selected item clears the selection;
    // a selection after it moves up with its item.
    virtual int list_delete(int control_id, int index) = 0;

    // --- Tab control (1016) -------------------------------------------------

    // TCM_DELETEALLITEMS.
    virtual void tab_clear(int tab_id) = 0;
    // TCM_INSERTITEM at position (clamped to the count).
    virtual void tab_insert(int tab_id, int position, std::string_view text) = 0;
    virtual int tab_count(int tab_id) const = 0;
    virtual std::string tab_text(int tab_id, int position) const = 0;
    // TCM_GETCURSEL / TCM_SETCURSEL (no event). -1 when there is no tab.
    virtual int tab_selection(int tab_id) const = 0;
    virtual void tab_select(int tab_id, int position) = 0;

    // --- Menu 129 -------------------------------------------------------------
    // Both do nothing when the dialog has no menu.

    virtual void menu_check(int command_id, bool checked) = 0;
    virtual bool menu_checked(int command_id) const = 0;
    // Enables, or disables and greys, an item.
    virtual void menu_enable(int command_id, bool enabled) = 0;
    virtual bool menu_enabled(int command_id) const = 0;

    // --- Painted control (1007) -----------------------------------------------

    // Binds the painted control that the dialog owns to control id (the
    // DDX_Control of the progress bar). The view paints it through
    // control.paint and routes its timers to control.on_timer; the returned
    // host lives as long as the view. The control must outlive the binding:
    // unbind before it is destroyed.
    virtual ControlHost& bind_painted_control(int control_id, PaintedControl& control) = 0;
    // Ends the binding: no paint or timer reaches the control afterwards,
    // and its timers are killed.
    virtual void unbind_painted_control(int control_id) = 0;

    // --- Dialogs and input state ----------------------------------------------

    // MessageBox: shows the box modally and returns the answer (answer::).
    // Qt: a nested modal loop on the UI thread. Headless: the injected
    // answerer's answer, else kOk (kYes for yes/no boxes); never blocks.
    virtual int message_box(const MessageBoxRequest& request) = 0;
    // The file-open chooser; nullopt when cancelled. Headless: the injected
    // answerer, else cancelled.
    virtual std::optional<std::string> choose_open_file(const FileOpenRequest& request) = 0;
    // Whether the modifier key is held now (GetKeyState high bit). Any
    // thread may ask. Headless: injected state, else false.
    virtual bool modifier_held(Modifier m) const = 0;

    // --- Timers and device notification ---------------------------------------

    // SetTimer on the dialog: starts timer id, or restarts it when it runs,
    // with period ms (measured on the injectable clock in the headless
    // view). It fires on_timer(id) every period until kill_timer; a tick
    // that falls due while a handler runs is delivered once afterwards.
    virtual void set_timer(int timer_id, uint32_t period_ms) = 0;
    // KillTimer: false when no such timer runs. A tick already due but not
    // yet delivered is dropped.
    virtual bool kill_timer(int timer_id) = 0;

    // RegisterDeviceNotification for a device-interface class
    // ("{EEC8CBEB-...}"): from now on every USB device that arrives or goes
    // away raises on_device_change with this class (one event per class
    // registered). Returns false when the monitor cannot be started (the
    // event then never comes). The monitor runs on its own thread and
    // reaches the dialog through post(); it stops when the modal run ends.
    virtual bool register_device_notification(std::string_view interface_class) = 0;

    // --- Descriptors ------------------------------------------------------------

    // Watches fd for input: from now until the modal run ends, on_readable
    // runs on the UI thread whenever fd has data to read. It is level
    // triggered (called again while data stays unread), so on_readable must
    // read what is waiting. A descriptor that turns invalid or reports an
    // error without data is no longer watched. The caller keeps fd open
    // until the run has ended. Qt: a QSocketNotifier. Headless: the loop
    // polls the descriptors between its steps and also wakes for them when
    // it waits.
    virtual void watch_fd(int fd, std::function<void()> on_readable) = 0;
};

// ---------------------------------------------------------------------------
// The headless view (headless_view.cpp)
// ---------------------------------------------------------------------------
// Runs the dialog without any window: the unattended command line and the
// tests. Every View member works on in-memory state; the event loop of
// run_modal runs on the calling thread:
//   1. on_init; when it ended the dialog, return at once;
//   2. on_window_pos_changing({show=true}); "shown" when show stayed set;
//   3. loop until end_dialog: run every posted call and injected event in
//      order, then the due timers (earliest first), then the callbacks of
//      watched descriptors that are readable, then, when nothing was due,
//      one idle step (when_idle), else wait: with timers running it sleeps
//      on the process clock (platform/system) in slices of at most 10 ms,
//      so a ManualClock makes timers fire at once (virtual time runs ahead
//      while the loop idles with a timer set: a test that needs a post from
//      another thread before a timer fires posts it before setting the
//      timer, or uses the real clock); with no timer it waits for the next
//      post or a watched descriptor.
// message_box and choose_open_file return the injected answers at once.
// While the run's window is shown, a static control of id::kStaticControls
// that is shown is "painted" when its text is set and at every redraw: the
// view asks the dialog for its colour (on_ctl_colour) and logs the answer.
//
// The call log: one line per View call (getters are not logged), in order:
//   "title <text>"               "show_window 0|1"      "icon <id>"
//   "redraw"                     "end_dialog <code>"    "activate_window"
//   "set_text <id> <text>"       "enable <id> 0|1"      "show <id> 0|1"
//   "text_colour <id> 0x%06X|default"    "background <id> 0x%06X"
//   "pane_append <id> 0x%06X|default <text>"
//   "pane_clear <id>"            "pane_scroll <id>"
//   "list_clear <id>"            "list_add <id> <text>" "list_select <id> <index>"
//   "list_insert <id> <index> <text>"    "list_delete <id> <index>"
//   "tab_clear <id>"             "tab_insert <id> <position> <text>"
//   "tab_select <id> <position>"
//   "menu_check <id> 0|1"        "menu_enable <id> 0|1"
//   "bind <id>"                  "unbind <id>"
//   "control_timer <id> <timer> <ms>"    "control_kill_timer <id> <timer>"
//   "message_box <caption>|<text> -> <answer>"
//   "choose_open_file -> <path>|cancel"
//   "set_timer <timer> <ms>"     "kill_timer <timer>"
//   "register_device_notification <class>"     "watch_fd <fd>"
// and one line per event delivered to the dialog:
//   "on_init"  "on_window_pos_changing show=0|1"  "on_button <id>"
//   "on_menu_command <id>"  "on_tab_selection_changed <id>"  "on_tab_click <id>"
//   "on_key_down <key> -> swallowed|passed"  "on_files_dropped <n>"
//   "on_timer <timer>"  "on_close"  "on_device_change 0x%04X <class>"
//   "on_selection_changed <id>"
//   "ctl_colour <id> 0x%06X|default"  (a static painted, the dialog's answer)
// Texts stand as given ("\r\n" included).
class HeadlessView final : public View {
public:
    // A view of dialog 102 (every id of id::kAllControls and menu 129).
    HeadlessView();
    // A view of another dialog: the controls and menu commands it has (an
    // empty menu list: the dialog has no menu).
    HeadlessView(const std::vector<int>& control_ids, const std::vector<int>& menu_commands);
    ~HeadlessView() override;
    HeadlessView(const HeadlessView&) = delete;
    HeadlessView& operator=(const HeadlessView&) = delete;

    int run_modal(ViewEvents& events) override;
    void end_dialog(int code) override;
    bool ended() const override;
    void post(std::function<void()> fn) override;
    bool is_ui_thread() const override;
    void set_title(std::string_view title) override;
    std::string title() const override;
    void show_window(bool show) override;
    bool window_visible() const override;
    void activate_window() override;
    bool window_minimised() const override;
    void set_icon(int icon_id) override;
    void redraw() override;
    uint64_t window_handle() const override;
    bool has_menu() const override;
    void set_text(int control_id, std::string_view text) override;
    std::string text(int control_id) const override;
    void enable(int control_id, bool enabled) override;
    bool enabled(int control_id) const override;
    void show(int control_id, bool visible) override;
    bool visible(int control_id) const override;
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
    void menu_enable(int command_id, bool enabled) override;
    bool menu_enabled(int command_id) const override;
    ControlHost& bind_painted_control(int control_id, PaintedControl& control) override;
    void unbind_painted_control(int control_id) override;
    int message_box(const MessageBoxRequest& request) override;
    std::optional<std::string> choose_open_file(const FileOpenRequest& request) override;
    bool modifier_held(Modifier m) const override;
    void set_timer(int timer_id, uint32_t period_ms) override;
    bool kill_timer(int timer_id) override;
    bool register_device_notification(std::string_view interface_class) override;
    void watch_fd(int fd, std::function<void()> on_readable) override;

    // --- Test and command-line side (any thread unless noted) --------------

    // The call log (format above) and its reset.
    std::vector<std::string> calls() const;
    void clear_calls();
    // Answers of message boxes and file choosers (UI thread or before run).
    void set_message_box_answerer(std::function<int(const MessageBoxRequest&)> answerer);
    void set_file_chooser(std::function<std::optional<std::string>(const FileOpenRequest&)> chooser);
    void set_modifier(Modifier m, bool held);
    // Whether the dialog has menu 129 (default true).
    void set_has_menu(bool has_menu);
    // Whether the device monitor of register_device_notification really
    // starts (default true; false: only injected device changes arrive).
    void set_device_monitor_enabled(bool enabled);

    // User input: queued like a post and delivered by the loop as the
    // matching event. press_key delivers on_key_down and, for Enter / Esc
    // that were not swallowed, on_button(kOk / kCancel). click_tab selects
    // position (raising on_tab_selection_changed when it changed) and then
    // raises on_tab_click.
    void click(int control_id);
    void choose_menu(int command_id);
    void press_key(int key_code);
    void click_tab(int tab_id, int position);
    // Selects item index of a list box or combo box as the user would, then
    // raises on_selection_changed.
    void choose_item(int control_id, int index);
    void drop_files(std::vector<std::string> paths);
    void request_close();
    // The user minimises the window (queued like a post).
    void minimise_window();
    void inject_device_change(DeviceChange change);

    // A step run by the loop the next time it is idle (nothing posted, no
    // timer due); steps run in the order given, one per idle pass.
    void when_idle(std::function<void()> step);

    // State the View getters do not give.
    struct PaneRun {
        std::string text;
        std::optional<Colour> colour;
        friend bool operator==(const PaneRun&, const PaneRun&) = default;
    };
    std::vector<PaneRun> pane_runs(int pane_id) const;
    std::optional<Colour> text_colour(int control_id) const;
    std::optional<Colour> background_colour(int control_id) const;
    std::vector<int> running_timers() const;  // dialog timers, ascending
    int repaint_count(int control_id) const;  // repaints asked by a bound control
    // The colour a static control's text was last painted in (the dialog's
    // answer, else the colour set by set_text_colour); nullopt for the
    // default colour or when it was never painted.
    std::optional<Colour> painted_text_colour(int control_id) const;
    // Whether the window is the foreground window (activate_window made it
    // so; hiding or minimising it ends that).
    bool window_active() const;
    // Paints the control bound to control_id onto canvas (false when none).
    bool paint_control(int control_id, Canvas& canvas);
    // Calls of View members (other than post) made off the UI thread: a
    // breach of the threading rule, counted so that tests can require 0.
    int off_thread_calls() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// ---------------------------------------------------------------------------
// The Qt 6 Widgets view (qt/qt_view.cpp, library zelm_platform_ui_qt)
// ---------------------------------------------------------------------------
// Creates the QApplication when none exists yet (argc and argv must outlive
// the view) and dialog 102 with its menu and icon, not yet shown. The
// calling thread becomes the UI thread. Returns null when no display can be
// opened. Link zelm_platform_ui_qt to use it.
// Another dialog_id makes that dialog of res/ instead, without a menu: the
// package builder's token dialog (135, res/dialog135.ui) and list editor
// (131, res/dialog131.ui); null for any other id. Their multi-line edits
// take Enter as a line break; their texts are read and set with text() and
// set_text().
std::unique_ptr<View> create_qt_view(int& argc, char** argv, int dialog_id = id::kMainDialog);

}  // namespace zelm::ui

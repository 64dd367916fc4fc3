// Renders dialog 102 with sample content into a PNG (QWidget::grab):
//   QT_QPA_PLATFORM=offscreen ui_dialog_screenshot out.png [min | FACTOR]
// at its default size, at its minimum size ("min"), or at FACTOR times the
// minimum in both directions ("1.5").
// The content is what a window shows after a scan found a camera and a
// download runs: every control of the dialog is filled.
#include "progress/text_progress_ctrl.h"
#include "qt/qt_view.h"
#include "ui/view.h"

#include <QDialog>
#include <QLayout>
#include <QPixmap>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace tarnwick;

using namespace zelm::ui;

namespace {

// Fills dialog 102's controls with sample content in on_init, then posts one call that sizes the
// window, grabs it into a PNG and ends the run with 0 if the file was written or 1 if not.
// run_modal's result becomes main's exit code.
class SampleDialog final : public ViewEvents {
public:
    SampleDialog(View& view, std::string out, double scale)
        : view_(view), out_(std::move(out)), scale_(scale) {}
    // Unbinding stops the view from routing paints and timers to progress_, a member that is
    // destroyed together with this object.
    ~SampleDialog() override { view_.unbind_painted_control(id::kProgress); }

    void on_init() override {
        View& v = view_;
        v.set_icon(id::kMainIcon);
        v.set_title("Tarnwick v1.0.0 Build Dec 12 2026 16:00:00");
        // The host that binding returns is attached to progress_ before any progress_ message
        // below, so the control has a host to read its text from and to repaint through.
        progress_.Attach(v.bind_painted_control(id::kProgress, progress_));

        v.set_text(id::kFileEdit, "/home/user/firmware/sf.sfw");
        v.list_add(id::kDeviceList, "#Test Camera HD .");
        v.list_select(id::kDeviceList, 0);
        v.show(id::kHiddenList, false);
        v.enable(id::kHiddenList, false);
        v.set_text(id::kChipId, "#5A3C91E2     \t\nDev >> New    ");
        v.set_text(id::kIdLabels, "Vid:\nPid:\nBcd:\nSub:");
        const char* device[] = {"0x1234", "0x0B1D", "0x0102", "0x0003"};
        const char* file[] = {"0x1234", "0x0B1D", "0x0103", "0x0004"};
        const int device_ids[] = {id::kDeviceVid, id::kDevicePid, id::kDeviceBcd, id::kDeviceSub};
        const int file_ids[] = {id::kFileVid, id::kFilePid, id::kFileBcd, id::kFileSub};
        for (int i = 0; i < 4; ++i) {
            v.set_text(device_ids[i], device[i]);
            v.set_text(file_ids[i], file[i]);
            // Records the file fields whose text differs from the device's. With these tables only
            // Bcd and Sub differ, so on_ctl_colour answers red for those two ids alone.
            if (std::string(device[i]) != file[i]) differing_.push_back(file_ids[i]);
        }
        v.set_text(id::kFileCrc, "0x5E1A9A3F");
        v.set_text(id::kFlashName, "SF 8Mb");
        v.set_text(id::kWriteProtect, "Write Protect : OFF");

        v.tab_clear(id::kTab);
        v.tab_insert(id::kTab, 0, "Log");
        v.tab_insert(id::kTab, 1, "Detail");
        v.tab_insert(id::kTab, 2, "UART");
        v.set_text_colour(id::kTab, 0x212121);
        v.show(id::kRelayPane, false);
        v.show(id::kThirdPane, false);
        for (int pane : {id::kMainPane, id::kRelayPane, id::kThirdPane, id::kFileEdit})
            v.set_background_colour(pane, 0xF0F0F0);

        // Colours here are in the view's Colour order, where 0x0000FF shows as red and 0xFF2300 as
        // blue, as the Qt tests check on rendered pixels.
        Line("===== Scan =====\r\n");
        Line("DFU device connected.\r\n\t#Test Camera HD : 0x1234 / 0x0B1D / 0x0102 / 0x0003 \r\n");
        for (int i = 0; i < 3; ++i) Line("## Device is Unprotected ##\r\n", 0xFF2300);
        Line("Ready.\r\n\r\n");
        Line(
            "Load /home/user/firmware/sf.sfw\r\n\tVID=0x1234, PID=0x0B1D, BCD=0x0103, SUB=0x0004, "
            "CRC=0x5E1A9A3F\r\n");
        Line("Payload version 0x0103 is newer than module version 0x0102\r\n");
        for (int i = 0; i < 3; ++i) Line("** Sample warning line in red **\r\n", 0x0000FF);
        Line("FW Downloading...(1024.0 KB) \r\n");
        // Scrolling comes after the last append, so the picture shows the end of the log rather
        // than its start.
        v.pane_scroll_to_end(id::kMainPane);

        v.menu_check(id::kMenuClearSnData, true);
        v.menu_check(id::kMenuClearAfData, true);
        v.menu_enable(id::kMenuUpdateManufacturer, false);
        v.menu_enable(id::kMenuUpdateSerialnumber, false);

        progress_.SendMessage(progress_msg::PBM_SETBARCOLOR, 0, 0xF68232);
        progress_.SendMessage(progress_msg::PBM_SETTEXTCOLOR, 0, 0x000000);
        progress_.SendMessage(progress_msg::PBM_SETTEXTBKCOLOR, 0, 0x000000);
        // Position 63 is set after the bar and text colours, so the first paint already uses them.
        progress_.SetPos(63);

        // Once the window is shown and laid out: take the picture and end.
        v.post([this] {
            QDialog* dialog = qt::dialog_of(view_);
            if (dialog && scale_ > 0) {
                // "min" means the larger of the layout's minimum size hint and any minimum size
                // set on the dialog. For example, a 400x300 minimum with scale 1.5 resizes the
                // window to 600x450, and each product is truncated to int.
                const QSize min = dialog->minimumSizeHint().expandedTo(dialog->minimumSize());
                dialog->resize(static_cast<int>(min.width() * scale_),
                               static_cast<int>(min.height() * scale_));
                // Activating the layout at once gives the children their geometry for the new size
                // before grab() renders them. Without it the picture could show the old layout.
                if (dialog->layout()) dialog->layout()->activate();
            }
            // grab() runs only when the dialog exists. A missing dialog and a failed save both
            // print "could not write" and end the run with 1.
            const bool saved = dialog && dialog->grab().save(QString::fromStdString(out_), "PNG");
            std::printf("%s %s\n", saved ? "wrote" : "could not write", out_.c_str());
            view_.end_dialog(saved ? 0 : 1);
        });
    }
    // Closing the window ends the run with 0, so the tool still exits if the window is closed
    // before the posted grab runs.
    void on_close() override { view_.end_dialog(0); }
    // As the tool's dialog answers: a file value that differs from the
    // device's in red, an unprotected device's label in blue.
    std::optional<Colour> on_ctl_colour(int control_id) override {
        // The view asks this each time a static paints, so differing_ has to be complete before
        // the window first paints. on_init fills it before it returns.
        if (std::find(differing_.begin(), differing_.end(), control_id) != differing_.end()) return 0x0000FF;
        if (control_id == id::kWriteProtect) return 0xFF2300;
        return std::nullopt;
    }

private:
    // Adds one log line: a timestamp run with no colour, then the text in the given colour.
    // seconds_ holds milliseconds added to 11 seconds and grows by 437 on each call. Starting from
    // 120, the stamps are [16:02:11.120], [16:02:11.557], [16:02:11.994] and then [16:02:12.431].
    void Line(const char* text, std::optional<Colour> colour = std::nullopt) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "[16:02:%02d.%03d] ", 11 + seconds_ / 1000, seconds_ % 1000);
        seconds_ += 437;
        // The stamp is a run of its own with no colour, so only the text after it takes the line's
        // colour.
        view_.pane_append(id::kMainPane, stamp, std::nullopt);
        view_.pane_append(id::kMainPane, text, colour);
    }

    View& view_;
    std::string out_;
    double scale_;  // 0: the default size
    std::vector<int> differing_;
    CTextProgressCtrl progress_;
    int seconds_ = 120;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s out.png [min | FACTOR]\n", argv[0]);
        return 2;
    }
    std::string out = argv[1];
    double scale = 0;
    if (argc >= 3) {
        // Any argument other than "min" goes through atof, which yields 0 for text that is not a
        // number. So "abc" and "0.5" are both refused with exit code 2.
        scale = std::string(argv[2]) == "min" ? 1.0 : std::atof(argv[2]);
        if (scale < 1.0) {
            std::fprintf(stderr, "size: min, or a factor of at least 1\n");
            return 2;
        }
    }
    // A null view means no view could be created, and the tool exits with 1 before any dialog
    // exists.
    auto view = create_qt_view(argc, argv);
    if (!view) {
        std::fprintf(stderr, "no display (set QT_QPA_PLATFORM=offscreen)\n");
        return 1;
    }
    // The dialog lives on main's stack for the whole modal run, which covers the posted grab that
    // reads out_ and scale_.
    SampleDialog dialog(*view, out, scale);
    return view->run_modal(dialog);
}

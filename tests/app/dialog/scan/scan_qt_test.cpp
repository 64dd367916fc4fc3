// The main dialog in the Qt view, offscreen, with a simulated camera: a
// click on Scan shows the camera's line and ids, the file's BCD that differs
// from the camera's in red and "Write Protect" in blue; the window after the
// scan is written to a PNG.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QPixmap>
#include <QTest>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include "bridge/camera_bridge.h"
#include "dialog/kestrun_dlg.h"
#include "qt/qt_view.h"
#include "scan_fixture.h"
#include "sim/camera.h"
#include "sim/usb_bus.h"
#include "support/temp_folder.h"
#include "system/hook.h"

using namespace tarnwick;

namespace {

namespace id = zelm::ui::id;

// This test builds its own bus, library hook, temp folder and Qt view instead of using ScanSim. A
// second thread drives the dialog while DoModal runs the Qt event loop on this thread.
TEST(ScanQt, ScanShowsTheCamerasLineAndIds) {
    sim::UsbBus bus;
    sim::CameraConfig cfg = sim::CameraConfig::runtime_camera();
    cfg.runtime = sim::runtime_personality(0x1234, 0x5678, "Camera");
    cfg.runtime.bcdDevice = 0x0102;
    cfg.product = "Sim Camera HD";
    auto camera = std::make_shared<sim::Camera>(cfg);
    camera->with_state([](sim::CameraState& s) { s.xu.ic_type = 0x70; });
    bus.attach(camera, {1, {2}});
    // The hook stays installed until the end of the test, so it outlives CameraUnInit.
    const zelm::sys::ScopedHook<&SetCameraDllReader> reader{[]() -> std::optional<std::vector<uint8_t>> {
        std::ifstream in(ZELM_CAMERA_DLL, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }};

    // The firmware file and setting.ini go into this folder, which becomes the dialog's program
    // folder.
    const zelm::test::TempFolder temp_folder("scan_qt");
    const std::filesystem::path& folder = temp_folder.path();
    ASSERT_FALSE(folder.empty());
    // A newer file (BCD 0x0103); the camera reads as unprotected.
    {
        const std::vector<uint8_t> file = FirmwareFile(0x1234, 0x5678, 0x0103);
        std::ofstream(folder / "fw.sfw", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    std::ofstream(folder / "setting.ini") << "[SETTING]\nShowSub=1\nbin=fw.sfw\n";
    // argc and argv are static so they stay valid for as long as the Qt view may use them.
    static int argc = 1;
    static char name[] = "scan_qt_test";
    static char* argv[] = {name, nullptr};
    // The view is created only after the files exist, so the start-up scan already sees fw.sfw.
    std::unique_ptr<zelm::ui::View> view = zelm::ui::create_qt_view(argc, argv);
    ASSERT_NE(view, nullptr);
    DialogShared shared;
    DialogEnvironment env;
    env.program_folder = folder;
    auto dlg = std::make_unique<CKestrunDlg>(shared, env);

    std::vector<std::string> ids;
    std::string line;
    QImage picture;
    std::map<int, QRect> rects;
    int scans_before = -1;
    std::atomic<bool> done{false};
    std::thread driver([&] {
        // Every widget access goes through on_gui, which posts fn to the GUI thread and blocks the
        // driver until it has run.
        auto on_gui = [&](std::function<void()> fn) {
            std::atomic<bool> ran{false};
            view->post([&] {
                fn();
                ran = true;
            });
            // fn and ran live on on_gui's stack; waiting here keeps them alive while the posted
            // call uses them.
            WaitFor([&] { return ran.load(); });
        };
        // The dialog is ready and the window is visible, so the start-up scan has finished.
        WaitFor([&] { return dlg->IsReady() && view->window_visible(); });
        on_gui([&] {
            // Forget the start-up scan's line, then click Scan.
            view->list_clear(id::kDeviceList);
            // Right after the clear, the count is expected to be 0; this proves that any line read
            // later comes from the click.
            scans_before = view->list_count(id::kDeviceList);
            QTest::mouseClick(static_cast<QAbstractButton*>(zelm::ui::qt::control_widget(*view, id::kScan)),
                              Qt::LeftButton);
        });
        // Ready plus an empty queue means the clicked scan and whatever actions it queued are
        // done.
        WaitFor([&] { return dlg->IsReady() && dlg->Queue().Empty(); });
        on_gui([&] {
            // An empty string stands for an empty list, so the line check fails instead of reading
            // past the end.
            line = view->list_count(id::kDeviceList) > 0 ? view->list_item(id::kDeviceList, 0) : "";
            for (int c : {id::kDeviceVid, id::kDevicePid, id::kDeviceBcd, id::kDeviceSub})
                ids.push_back(view->text(c));
            QDialog* window = zelm::ui::qt::dialog_of(*view);
            // Without a dialog window, picture stays null and the ASSERT after DoModal fails.
            if (!window) return;
            for (int c : {id::kFileVid, id::kFileBcd, id::kWriteProtect}) {
                QWidget* w = zelm::ui::qt::control_widget(*view, c);
                // Rectangles are mapped into window coordinates so they index pixels of the
                // grabbed window image.
                rects[c] = QRect(w->mapTo(window, QPoint(0, 0)), w->size());
            }
            // The image is grabbed on the GUI thread right after the scan; the same image is both
            // checked and saved.
            picture = window->grab().toImage();
            picture.save(SCAN_SCREENSHOT, "PNG");
        });
        // done is set only after all the readings, so ASSERT_TRUE(done) shows the driver got
        // through them.
        done = true;
        // end_dialog runs on the GUI thread and makes DoModal return; join then waits for the
        // driver.
        view->post([&] { view->end_dialog(0); });
    });
    dlg->DoModal(*view);
    driver.join();
    dlg.reset();
    // The dialog is destroyed before the bridge is uninitialised.
    ToolCameraBridge().CameraUnInit();

    ASSERT_TRUE(done);
    EXPECT_EQ(scans_before, 0);
    // The list line is the product string followed by a trailing space.
    EXPECT_EQ(line, "Sim Camera HD ");
    EXPECT_EQ(ids, (std::vector<std::string>{"0x1234", "0x5678", "0x0102", "0x1234"}));
    // The text of each static in the rendered window, by its colour.
    ASSERT_FALSE(picture.isNull());
    // Counts the pixels in the control's rectangle that lie within 40 of colour on each channel.
    // For example, with red (255,0,0), (220,30,10) counts but (200,0,0) does not, since 255-200 =
    // 55.
    auto ink = [&](int control, QColor colour) {
        int n = 0;
        const QRect r = rects[control];
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor c = picture.pixelColor(x, y);
                if (std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40 &&
                    std::abs(c.blue() - colour.blue()) < 40)
                    ++n;
            }
        return n;
    };
    // These are Qt RGB values; blue is (0, 0x23, 0xFF).
    const QColor red(255, 0, 0), blue(0, 0x23, 0xFF);
    // More than 5 matching pixels counts as text drawn in that colour; a count of 0 means none
    // was.
    EXPECT_GT(ink(id::kFileBcd, red), 5) << "the file's BCD differs from the camera's";
    EXPECT_EQ(ink(id::kFileVid, red), 0) << "the file's VID is the camera's";
    EXPECT_GT(ink(id::kWriteProtect, blue), 5) << "unprotected";
    EXPECT_EQ(ink(id::kWriteProtect, red), 0);
}

}  // namespace

int main(int argc, char** argv) {
    // The variable is set before any Qt application object exists, so Qt picks the offscreen
    // platform plugin.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// The main dialog in the Qt view, offscreen, with a simulated camera: a
// click on Scan shows the camera's line and ids; the window after the scan
// is written to a PNG.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QPixmap>
#include <QTest>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "bridge/camera_bridge.h"
#include "dialog/kestrun_dlg.h"
#include "qt/qt_view.h"
#include "scan_fixture.h"
#include "sim/camera.h"
#include "sim/usb_bus.h"

namespace {

namespace id = zelm::ui::id;

// The modal loop runs on this thread while a driver thread steps the GUI through posted closures
// and polling. Results are copied into locals and checked only after DoModal returns and the
// driver is joined, so no assertion runs on the driver thread.
TEST(ScanQt, ScanShowsTheCamerasLineAndIds) {
    sim::UsbBus bus;
    sim::CameraConfig cfg = sim::CameraConfig::runtime_camera();
    // The runtime VID 0x1234, PID 0x5678 and bcdDevice 0x0102 set here are what the id edits are
    // expected to show at the end; the product string gives the list line.
    cfg.runtime = sim::runtime_personality(0x1234, 0x5678, "Camera");
    cfg.runtime.bcdDevice = 0x0102;
    cfg.product = "Sim Camera HD";
    auto camera = std::make_shared<sim::Camera>(cfg);
    camera->with_state([](sim::CameraState& s) { s.xu.ic_type = 0x70; });
    // The camera is on the bus before the dialog exists, so the start-up scan already sees it and
    // the list must be cleared before the clicked scan.
    bus.attach(camera, {1, {2}});
    // The reader returns the bytes of the library file; the previous reader is kept so it can be
    // put back after the run.
    const CameraDllReader previous = SetCameraDllReader([]() -> std::optional<std::vector<uint8_t>> {
        std::ifstream in(ZELM_CAMERA_DLL, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    });

    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array; the folder
    // becomes the program folder, with a settings file that sets ShowSub=1.
    char pattern[] = "/tmp/scan_qt_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    std::ofstream(folder / "setting.ini") << "[SETTING]\nShowSub=1\n";
    // Static storage keeps argc and argv valid after this call returns, which a QApplication built
    // from them needs for its whole lifetime.
    static int argc = 1;
    static char name[] = "scan_qt_test";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<zelm::ui::View> view = zelm::ui::create_qt_view(argc, argv);
    ASSERT_NE(view, nullptr);
    DialogShared shared;
    DialogEnvironment env;
    env.program_folder = folder;
    auto dlg = std::make_unique<CKestrunDlg>(shared, env);

    std::vector<std::string> ids;
    std::string line;
    // -1 means "not measured", so a driver that never reaches the first step fails the check
    // against 0.
    int scans_before = -1;
    std::atomic<bool> done{false};
    std::thread driver([&] {
        // Posts fn to the GUI thread and blocks until it has run, so each step sees the effects of
        // the one before; fn and ran are captured by reference, which holds because the wait
        // outlives the closure.
        auto on_gui = [&](std::function<void()> fn) {
            std::atomic<bool> ran{false};
            view->post([&] {
                fn();
                ran = true;
            });
            WaitFor([&] { return ran.load(); });
        };
        WaitFor([&] { return dlg->IsReady() && view->window_visible(); });
        on_gui([&] {
            // Forget the start-up scan's line, then click Scan.
            view->list_clear(id::kDeviceList);
            scans_before = view->list_count(id::kDeviceList);
            QTest::mouseClick(static_cast<QAbstractButton*>(zelm::ui::qt::control_widget(*view, id::kScan)),
                              Qt::LeftButton);
        });
        // Ready with an empty queue means the work started by the click has finished.
        WaitFor([&] { return dlg->IsReady() && dlg->Queue().Empty(); });
        on_gui([&] {
            // An empty list yields "" so the check fails with a readable value instead of reading
            // item 0 of nothing.
            line = view->list_count(id::kDeviceList) > 0 ? view->list_item(id::kDeviceList, 0) : "";
            for (int c : {id::kDeviceVid, id::kDevicePid, id::kDeviceBcd, id::kDeviceSub})
                ids.push_back(view->text(c));
            QDialog* window = zelm::ui::qt::dialog_of(*view);
            if (window) window->grab().save(SCAN_SCREENSHOT, "PNG");
        });
        // done is set before the dialog is ended, so the check at the end proves the driver went
        // through every step.
        done = true;
        // end_dialog is posted rather than called, so it runs on the GUI thread and makes DoModal
        // return.
        view->post([&] { view->end_dialog(0); });
    });
    dlg->DoModal(*view);
    driver.join();
    dlg.reset();
    // The camera bridge and the DLL reader are process-wide, so they are reset here before other
    // tests run.
    ToolCameraBridge().CameraUnInit();
    SetCameraDllReader(previous);
    std::filesystem::remove_all(folder);

    ASSERT_TRUE(done);
    EXPECT_EQ(scans_before, 0);
    EXPECT_EQ(line, "Sim Camera HD ");
    EXPECT_EQ(ids, (std::vector<std::string>{"0x1234", "0x5678", "0x0102", "0x1234"}));
}

}  // namespace

int main(int argc, char** argv) {
    // Set before any Qt object exists so the view needs no display; the 1 overwrites any value
    // already in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// Arrival and removal of a simulated camera (umockdev) reach the USB device
// monitor, and through it the dialog's on_device_change on the UI thread of
// both views.
#include "devices/devices.h"
#include "qt/qt_view.h"
#include "scripted_dialog.h"
#include "sim/camera.h"
#include "sim/usb_bus.h"

#include <QApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

using namespace zelm::ui;
using zelm::devices::UsbDeviceEvent;
using zelm::devices::UsbDeviceMonitor;
using zelm::test::ScriptedDialog;

namespace {

constexpr const char* kCameraClass = "{EEC8CBEB-475C-4BD0-B77E-7E1DA6F7FA80}";
// The only timer id the dialog sets; its callback gives up by ending the dialog with -1.
constexpr int kGiveUpTimer = 99;

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class DeviceChangeTest : public ::testing::Test {
protected:
    // The simulated bus needs the umockdev environment, so the fixture fails early outside it.
    void SetUp() override { ASSERT_TRUE(sim::UsbBus::mock_environment()) << "run under umockdev-wrapper"; }
    sim::UsbBus bus;
};

TEST_F(DeviceChangeTest, MonitorReportsArrivalAndRemovalOfTheDevice) {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<UsbDeviceEvent::Kind, std::string>> events;
    // The callback runs on the monitor's own thread, so events is guarded by mu, and waiters are
    // woken on each event.
    auto monitor = UsbDeviceMonitor::start([&](const UsbDeviceEvent& e) {
        std::lock_guard lock(mu);
        events.emplace_back(e.kind, e.sysfs_path);
        cv.notify_all();
    });
    ASSERT_NE(monitor, nullptr);
    auto has = [&](UsbDeviceEvent::Kind kind) {
        for (auto& [k, path] : events)
            if (k == kind && EndsWith(path, "/1-3")) return true;
        return false;
    };
    sim::UsbDevice& device = bus.attach(std::make_shared<sim::Camera>(), {1, {3}});
    {
        std::unique_lock lock(mu);
        // Waits up to 10 seconds for the arrival, rechecking under the lock each time the callback
        // notifies.
        ASSERT_TRUE(
            cv.wait_for(lock, std::chrono::seconds(10), [&] { return has(UsbDeviceEvent::Kind::kArrival); }));
    }
    bus.unplug(device);
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(
            cv.wait_for(lock, std::chrono::seconds(10), [&] { return has(UsbDeviceEvent::Kind::kRemoval); }));
    }
    monitor.reset();  // joins: nothing is reported afterwards
    const size_t seen = events.size();
    bus.attach(std::make_shared<sim::Camera>(), {1, {4}});
    // events is read without the lock because the monitor's thread has been joined, so the later
    // attach at port 4 reaches no callback.
    EXPECT_EQ(events.size(), seen);
}

// Attaches a camera once the loop runs, unplugs it after its arrival, and
// ends the dialog after the removal; gives up after 10 s.
void RunArrivalThenRemoval(View& view, sim::UsbBus& bus, std::vector<std::string>& seen) {
    ScriptedDialog dialog;
    sim::UsbDevice* device = nullptr;
    dialog.init = [&] {
        EXPECT_TRUE(view.register_device_notification(kCameraClass));
        view.set_timer(kGiveUpTimer, 10000);
        // Posting defers the attach until the loop runs, so the arrival cannot come before the
        // dialog is listening.
        view.post([&] { device = &bus.attach(std::make_shared<sim::Camera>(), {1, {2}}); });
    };
    // kGiveUpTimer is the only timer set, so any tick means 10 seconds passed; ending with -1
    // makes the run_modal check below fail.
    dialog.timer = [&](int) { view.end_dialog(-1); };
    dialog.device = [&](const DeviceChange& c) {
        if (!EndsWith(c.device_path, "/1-2")) return;  // the root hub comes and goes too
        EXPECT_TRUE(view.is_ui_thread());
        EXPECT_EQ(c.interface_class, kCameraClass);
        EXPECT_EQ(c.device_type, device_event::kTypeInterface);
        seen.push_back(c.event == device_event::kArrival          ? "arrival"
                       : c.event == device_event::kRemoveComplete ? "removal"
                                                                  : "other");
        // Unplugging from inside the handler orders the removal after the arrival without
        // depending on timing.
        if (c.event == device_event::kArrival) bus.unplug(*device);
        if (c.event == device_event::kRemoveComplete) view.end_dialog(0);
    };
    // Only the removal branch ends with 0; the give-up timer ends with -1.
    EXPECT_EQ(view.run_modal(dialog), 0);
}

TEST_F(DeviceChangeTest, HeadlessViewDeliversDeviceChangesToTheDialog) {
    HeadlessView view;
    std::vector<std::string> seen;
    RunArrivalThenRemoval(view, bus, seen);
    EXPECT_THAT(seen, ::testing::ElementsAre("arrival", "removal"));
    // No View call came from outside the UI thread during the run.
    EXPECT_EQ(view.off_thread_calls(), 0);
}

TEST_F(DeviceChangeTest, QtViewDeliversDeviceChangesToTheDialog) {
    // argc and argv are static so they stay valid for as long as the created view might hold them.
    static int argc = 1;
    static char name[] = "device_change_test";
    static char* argv[] = {name, nullptr};
    auto view = create_qt_view(argc, argv);
    ASSERT_NE(view, nullptr);
    std::vector<std::string> seen;
    RunArrivalThenRemoval(*view, bus, seen);
    EXPECT_THAT(seen, ::testing::ElementsAre("arrival", "removal"));
}

}  // namespace

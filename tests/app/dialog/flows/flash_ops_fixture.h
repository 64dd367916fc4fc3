// The main dialog on the headless view with a simulated camera on the bus
// and our QuorvaneCamera.dll as the extracted camera library. The dialog
// runs modally; the start-up scan finds the camera; a test's steps run on
// the driver thread.
#pragma once

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/dialog/dialog_fixture.h"
#include "sim/camera.h"
#include "sim/camera_xu.h"
#include "sim/usb_bus.h"
#include "system/hook.h"
#include "utilities.h"

namespace tarnwick {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A flash whose bytes differ from sector to sector and from 0xFF.
inline Bytes FlashPattern(uint32_t size) {
    Bytes b(size);
    for (uint32_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>((i * 7 + (i >> 12)) % 251);
    return b;
}

// The update library's own clock runs in virtual time too; set before any
// thread starts.
inline const bool g_library_virtual_time = [] {
    ::setenv("ZELM_VIRTUAL_TIME", "1", 1);
    return true;
}();

class FlashOpsTest : public DialogFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(g_library_virtual_time);
        DialogFixture::SetUp();
        reader_.emplace([]() -> std::optional<Bytes> { return ReadFile(ZELM_CAMERA_DLL); });
        // Only the test decides when the dialog rescans.
        view_.set_device_monitor_enabled(false);
        WriteSettings("[DEBUG]\r\nErase=1\r\nUpload=1\r\nDetach=1\r\n");
    }
    void TearDown() override {
        DialogFixture::TearDown();
        reader_.reset();
    }

    void WriteSettings(const std::string& text) { std::ofstream(folder_ / "setting.ini") << text; }

    // Attaches a run-time camera with a patterned flash of flash_size bytes.
    sim::Camera& Attach(uint32_t flash_size, const std::function<void(sim::CameraState&)>& setup = {}) {
        auto camera = std::make_shared<sim::Camera>(sim::CameraConfig::runtime_camera());
        camera->with_state([&](sim::CameraState& s) {
            s.flash = sim::Flash(flash_size);
            s.flash.write(0, FlashPattern(flash_size));
            if (setup) setup(s);
        });
        device_ = &bus_.attach(camera, {1, {2}});
        camera_ = camera;
        return *camera;
    }

    // Runs the dialog; steps run once the start-up scan has found the
    // camera; then the dialog is closed. Returns the end code.
    // The steps may end the dialog themselves.
    int RunSteps(const std::function<void()>& steps, DialogEnvironment env = {}) {
        Make({}, std::move(env));
        return Run([&] {
            ASSERT_TRUE(WaitShown());
            ASSERT_TRUE(WaitIdle());
            ASSERT_TRUE(dlg_->m_DevicePresent.load()) << Pane();
            steps();
            if (view_.ended()) return;
            ASSERT_TRUE(WaitIdle());
            OnUi([] {});
            view_.request_close();
        });
    }

    // Runs fn on the UI thread in command-line mode (bodies run inline).
    void Inline(const std::function<void()>& fn) {
        OnUi([&] {
            dlg_->m_Settings.Set(option::CommandLineMode, true);
            fn();
            dlg_->m_Settings.Set(option::CommandLineMode, false);
        });
    }

    // Clicks a button and waits until the operation it started has ended.
    void ClickAndWait(int control_id) {
        OnUi([&] { view_.click(control_id); });
        OnUi([] {});  // the click is delivered
        ASSERT_TRUE(WaitIdle());
    }

    // No operation runs and nothing is queued.
    bool WaitIdle() {
        return WaitFor([this] { return dlg_->IsReady() && dlg_->Queue().Empty(); }, 60000);
    }

    // How often text stands in the main pane.
    size_t Occurrences(const std::string& text) const {
        const std::string pane = Pane();
        size_t n = 0;
        for (size_t at = pane.find(text); at != std::string::npos; at = pane.find(text, at + 1)) ++n;
        return n;
    }
    size_t CountScans() const { return Occurrences("===== Scan =====\r\n"); }
    std::string Pane() const { return view_.pane_text(zelm::ui::id::kMainPane); }
    bool PaneHas(const std::string& text) const { return Pane().find(text) != std::string::npos; }

    Bytes Flash() {
        return camera_->with_state(
            [](sim::CameraState& s) { return Bytes(s.flash.bytes().begin(), s.flash.bytes().end()); });
    }
    uint8_t Register(uint16_t reg) {
        return camera_->with_state([reg](sim::CameraState& s) {
            auto it = s.flash.registers.find(reg);
            return it == s.flash.registers.end() ? uint8_t{0} : it->second;
        });
    }
    // Commands of the camera library's protocol that the camera received.
    size_t Commands(uint8_t opcode, std::optional<uint8_t> named = std::nullopt) {
        const sim::RequestPredicate is_command = sim::xu_command(opcode, named);
        const sim::RequestLog log = device_->log();
        size_t n = 0;
        for (const sim::RequestRecord& r : log.records()) {
            if (r.kind == sim::EventKind::Control && is_command(sim::ControlRequest{r.setup, r.out})) ++n;
        }
        return n;
    }

    sim::UsbBus bus_;
    sim::UsbDevice* device_ = nullptr;
    std::shared_ptr<sim::Camera> camera_;
    std::optional<zelm::sys::ScopedHook<&SetCameraDllReader>> reader_;
};

// How a parameterised test starts a button's operation: clicked in the
// window, or inline as in a command-line run.
enum class Start { Click, Inline };

inline std::string StartName(const ::testing::TestParamInfo<Start>& p) {
    return p.param == Start::Click ? "Click" : "Inline";
}

class StartedOperation : public FlashOpsTest, public ::testing::WithParamInterface<Start> {
protected:
    // Starts the button's operation the way the parameter says and waits
    // for its end.
    void Press(int control_id) {
        if (GetParam() == Start::Click) {
            ClickAndWait(control_id);
        } else {
            Inline([&] { dlg_->on_button(control_id); });
        }
    }
};

}  // namespace tarnwick

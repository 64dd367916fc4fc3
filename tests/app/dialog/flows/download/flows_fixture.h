// The main dialog on the headless view with a simulated camera attached:
// settings and a firmware file in the program folder, a window run whose
// start-up scan finds the camera, and waits for a download to end.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/dialog/dialog_fixture.h"
#include "sim/camera.h"
#include "sim/usb_bus.h"
#include "support/firmware_files.h"

namespace tarnwick {

using Bytes = std::vector<uint8_t>;

inline constexpr uint16_t kVid = sim::kSimVendorId;
inline constexpr uint16_t kPid = sim::kSimRuntimeProductId;
inline constexpr uint8_t kDfuOut = 0x21, kDetach = 0;

// The update library keeps a process clock of its own: virtual time from
// its first use, so its detach waits take no real time.
inline const bool g_library_virtual_time = [] {
    setenv("ZELM_VIRTUAL_TIME", "1", 1);
    return true;
}();

class FlowsFixture : public DialogFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(g_library_virtual_time);
        DialogFixture::SetUp();
    }

    // A run-time camera with the vendor extension (it returns to run-time
    // mode after a download on DFU_DETACH), 4096-byte transfers.
    static sim::CameraConfig Camera() {
        sim::CameraConfig c = sim::CameraConfig::runtime_camera();
        c.dfu.functional.wTransferSize = 4096;
        c.detach_in_dfu_returns_to_runtime = true;
        return c;
    }

    sim::Camera& Attach(sim::CameraConfig config = Camera()) {
        camera_ = std::make_shared<sim::Camera>(config);
        device_ = &bus_.attach(camera_, sim::PortPath{1, {2}});
        return *camera_;
    }

    // setting.ini beside the program: the firmware file, result output, and
    // the extra lines (keys of [SETTING] unless they name another section).
    void WriteSettings(const std::string& extra = {}) {
        std::ofstream out(folder_ / "setting.ini");
        out << "[SETTING]\r\nbin=fw.bin\r\nOutputResult=1\r\nDelay=0\r\n" << extra;
    }

    // fw.bin: an image for the camera with a valid suffix; returns the image.
    Bytes WriteFirmware(uint16_t release = 0x0205, size_t payload = 9000, uint16_t suffix_bcd = 0x0100) {
        const Bytes image = firmware_image(release, payload);
        WriteFile("fw.bin", with_suffix(image, kVid, kPid, suffix_bcd));
        return image;
    }

    void WriteFile(const std::string& name, const Bytes& bytes) {
        std::ofstream out(folder_ / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    std::string ReadFile(const std::string& name) {
        std::ifstream in(folder_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    Bytes Flash(size_t n) {
        return camera_->with_state(
            [&](sim::CameraState& s) { return s.flash.read(0, static_cast<uint32_t>(n)).value_or(Bytes{}); });
    }
    uint16_t RuntimeRelease() {
        return camera_->with_state([](sim::CameraState& s) { return s.config.runtime.bcdDevice; });
    }
    // Bytes that reached the camera in DFU mode, and the downloads it
    // completed (an erase image counts as one).
    size_t SentBytes() {
        return camera_->with_state([](sim::CameraState& s) { return s.dfu.download.received.size(); });
    }
    unsigned CompletedDownloads() {
        return camera_->with_state([](sim::CameraState& s) { return s.dfu.download.completed; });
    }

    // The request of the Download button has run to its end: the scan
    // behind the download queued the summary (28) and the worker took it.
    bool WaitRequestEnd() {
        return WaitFor([this] {
            return dlg_->IsReady() && dlg_->Queue().Empty() &&
                   dlg_->Queue().CurrentAction() == kActionPrintSummary;
        });
    }

    // A window run: the driver runs beside the dialog; then the dialog is
    // closed once no operation runs (a close while one runs is refused).
    int RunFlow(const std::function<void()>& driver) {
        return Run([this, driver] {
            driver();
            CloseWhenIdle();
        });
    }
    void CloseWhenIdle() {
        for (int i = 0; i < 200 && !view_.ended(); ++i) {
            if (WaitFor([this] { return dlg_->IsReady() && dlg_->Queue().Empty(); }, 2000))
                view_.request_close();
            WaitFor([this] { return view_.ended(); }, 50);
        }
    }

    // Runs the Download action inline (as in command-line mode) on the UI
    // thread, `before` just ahead of it; while a rescan that a device change
    // started holds the ready flag, it waits and tries again. False when it
    // never got to run.
    bool RunChecksInline(const std::function<void()>& before = {}) {
        for (int i = 0; i < 200; ++i) {
            WaitFor([this] { return dlg_->IsReady() && dlg_->Queue().Empty(); }, 2000);
            bool started = false;
            OnUi([&] {
                if (before) before();
                dlg_->m_Settings.Set(option::CommandLineMode, true);
                started = dlg_->TryCheckAndStartDfuDownload();
                dlg_->m_Settings.Set(option::CommandLineMode, false);
            });
            if (started) return true;
        }
        return false;
    }

    std::string MainPane() { return view_.pane_text(zelm::ui::id::kMainPane); }
    std::string RelayPane() { return view_.pane_text(zelm::ui::id::kRelayPane); }
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
            ++n;
        return n;
    }

    sim::UsbBus bus_;
    std::shared_ptr<sim::Camera> camera_;
    sim::UsbDevice* device_ = nullptr;
};

}  // namespace tarnwick

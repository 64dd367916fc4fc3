// The main dialog on the headless view with simulated cameras attached:
// settings and firmware files in the program folder, the camera library
// handed to the bridge, scans run on the UI thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/dialog/dialog_fixture.h"
#include "sim/camera.h"
#include "sim/usb_bus.h"
#include "system/hook.h"
#include "utilities.h"

namespace tarnwick {

class ScanSim : public DialogFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // A run-time camera with these ids on a port of its own.
    sim::Camera& AddCamera(uint16_t vid, uint16_t pid, uint16_t bcd = 0x0100);
    // setting.ini of the program folder.
    void WriteSettings(const std::string& text);
    std::filesystem::path WriteFile(const std::filesystem::path& relative, const std::vector<uint8_t>& bytes);

    // Makes the dialog and runs it; body runs once the start-up scan and
    // its follow-up actions are done, then the window closes.
    void RunWith(std::function<void()> body, std::vector<std::string> args = {});
    // One scan as the Scan button runs it, on the UI thread.
    void Scan();
    std::string MainPane();
    size_t Count(const std::string& text);

    sim::UsbBus bus_;

private:
    uint8_t next_port_ = 1;
    std::optional<zelm::sys::ScopedHook<&SetCameraDllReader>> reader_;
};

// A firmware file the simulated camera takes: image and a DFU suffix.
std::vector<uint8_t> FirmwareFile(uint16_t vid, uint16_t pid, uint16_t bcd = 0x0100, size_t payload = 0x400);

}  // namespace tarnwick

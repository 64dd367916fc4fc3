/*
 * Runs the main dialog against simulated cameras on a shared USB bus. SetUp installs a hook
 * through which the camera bridge reads the camera library's bytes from disk. The helpers attach
 * cameras to bus_ and write settings and firmware files into the program folder, and RunWith makes
 * the dialog and runs the test body inside it. Scan, MainPane and Count post their work to the UI
 * thread through OnUi, so the dialog and view are only touched there. TearDown runs the base
 * teardown, then uninitialises the bridge, and only then removes the hook.
 */
#include "scan_fixture.h"

#include <fstream>
#include <iterator>

#include "bridge/camera_bridge.h"
#include "support/firmware_files.h"

namespace tarnwick {

void ScanSim::SetUp() {
    DialogFixture::SetUp();
    // The camera library comes from the bridge's extraction path.
    reader_.emplace([]() -> std::optional<std::vector<uint8_t>> {
        // If the library file cannot be opened, the stream reads nothing and the reader returns an
        // empty vector, not nullopt.
        std::ifstream in(ZELM_CAMERA_DLL, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    });
}

void ScanSim::TearDown() {
    DialogFixture::TearDown();
    // The bridge is shut down while the reader hook is still installed; reader_ is reset only
    // after that.
    ToolCameraBridge().CameraUnInit();
    reader_.reset();
}

sim::Camera& ScanSim::AddCamera(uint16_t vid, uint16_t pid, uint16_t bcd) {
    sim::CameraConfig cfg = sim::CameraConfig::runtime_camera();
    cfg.runtime = sim::runtime_personality(vid, pid, "Camera");
    cfg.runtime.bcdDevice = bcd;
    // std::to_string prints decimal, so pid 0x5678 gives the product "Cam 22136".
    cfg.product = "Cam " + std::to_string(pid);
    auto camera = std::make_shared<sim::Camera>(cfg);
    // next_port_ starts at 1 and goes up by one per call, so each camera gets its own port; it is
    // a uint8_t and wraps after 255.
    bus_.attach(camera, {1, {next_port_++}});
    return *camera;
}

void ScanSim::WriteSettings(const std::string& text) { std::ofstream(folder_ / "setting.ini") << text; }

std::filesystem::path ScanSim::WriteFile(const std::filesystem::path& relative,
                                         const std::vector<uint8_t>& bytes) {
    const std::filesystem::path path = folder_ / relative;
    // Missing parent folders are created first, so paths such as packages/p1/fw.sfw can be written
    // into a fresh folder.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

void ScanSim::RunWith(std::function<void()> body, std::vector<std::string> args) {
    Make(std::move(args));
    Run([this, body = std::move(body)] {
        // If the window never settles, the body is skipped and a failure is recorded; either way
        // the close request follows.
        if (WaitShown())
            body();
        else
            ADD_FAILURE() << "the window did not settle";
        // The close is requested in every case, so Run can return.
        view_.request_close();
    });
}

void ScanSim::Scan() {
    OnUi([this] { dlg_->OnBnClickedScan(); });
}

std::string ScanSim::MainPane() {
    std::string text;
    OnUi([&] { text = view_.pane_text(zelm::ui::id::kMainPane); });
    return text;
}

size_t ScanSim::Count(const std::string& text) {
    const std::string pane = MainPane();
    size_t n = 0;
    // Each search restarts at at + 1, so overlapping matches count: "aa" in "aaa" counts 2.
    for (size_t at = pane.find(text); at != std::string::npos; at = pane.find(text, at + 1)) ++n;
    return n;
}

std::vector<uint8_t> FirmwareFile(uint16_t vid, uint16_t pid, uint16_t bcd, size_t payload) {
    // The image is built from bcd and payload size first, then the suffix adds vid, pid and bcd.
    return with_suffix(firmware_image(bcd, payload), vid, pid, bcd);
}

}  // namespace tarnwick

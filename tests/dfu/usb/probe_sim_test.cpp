// Probing, DFU requests, the vendor handshake and message polling against
// simulated cameras, through the library's internal routines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/log.h"
#include "devices/devices.h"
#include "sim/camera.h"
#include "sim/usb_bus.h"
#include "support/captured_lines.h"
#include "usb/dfu_requests.h"
#include "usb/probe.h"
#include "vendor/message_polling.h"
#include "vendor/vendor_transport.h"
#include "zelm_dfu.h"

namespace {

// DFU_Handle is packed: read its fields by value, never bind references to them.
template <class T>
T field(T value) {
    return value;
}

using sim::CameraConfig;
using sim::FaultRule;
using sim::Match;
using sim::PortPath;

// Both helpers read what the handle's callbacks captured: log lines and camera messages.
bool logged(const std::string& text) { return captured_log().contains(text); }
std::vector<std::string> messages() { return captured_messages().lines(); }

// Checks pred every 2 ms of real time until it holds or ms milliseconds pass, and returns whether
// it held. The polling thread runs on its own, so its effects are awaited this way.
template <class Pred>
bool wait_until(Pred pred, int ms = 3000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// These are requests as the device log matches them. Direction IN with bRequest 0x1A reads and OUT
// with 0x1B writes. The third field is the wValue selector, as 0x0300 and 0x0303 are for the
// string descriptors below.
const Match kVendorReadInfo{0x80, 0x1A, 0xF2, {}};
const Match kVendorReadKey80{0x80, 0x1A, 0x80, {}};
const Match kVendorWriteKey80{0x00, 0x1B, 0x80, {}};
const Match kFifoRead{0x80, 0x1A, 0xC0, {}};

// Each test attaches its own cameras. SetUp routes the handle's log and message callbacks into the
// captures, and TearDown finalizes the handle.
class ProbeSim : public ::testing::Test {
protected:
    void SetUp() override {
        captured_log().clear();
        captured_messages().clear();
        handle_.log_callback = capture_log;
        handle_.message_callback = capture_message;
    }
    void TearDown() override { DFU_Finalize(&handle_); }

    struct Attached {
        sim::Camera& camera;
        sim::UsbDevice& device;
    };
    // Attaches a camera at the given bus and port path and returns the camera together with its
    // device on the simulated bus.
    Attached attach(CameraConfig config, PortPath port) {
        auto camera = std::make_shared<sim::Camera>(std::move(config));
        sim::UsbDevice& device = bus_.attach(camera, port);
        return {*camera, device};
    }

    // Throws instead of returning null, so a test without a found interface fails at once.
    DfuInterface& first() {
        DfuInterface* dif = dfu_first_interface(handle_.context);
        if (!dif) throw std::runtime_error("no interface found");
        return *dif;
    }

    sim::UsbBus bus_;
    DFU_Handle handle_{};
};

// ---- Handshake ---------------------------------------------------------

TEST_F(ProbeSim, HandshakeReadsCapabilitiesAndRefusesAWrongKey) {
    struct Case {
        std::vector<uint8_t> codes;
        bool wrong_seed;
        uint32_t caps;
        bool accepted;
        uint16_t selector;
    };
    // codes are the extension codes the camera reports, and wrong_seed makes its tokens fail. caps
    // is the expected capability set, accepted whether the handshake succeeds, and selector the
    // key the camera saw, 0x80 or 0x81. The unknown code 0x33 gives no capabilities and no
    // handshake.
    const Case cases[] = {
        {{0x80, 0xC0}, false, QVIT_CAP_KEY80 | QVIT_CAP_FIFO, true, 0x80},
        {{0x81}, false, QVIT_CAP_KEY81, true, 0x81},
        {{0x81, 0xC1}, true, QVIT_CAP_KEY81 | QVIT_CAP_SYM, false, 0},
        {{0x80}, true, QVIT_CAP_KEY80, false, 0},
        {{0x33}, false, 0, false, 0},
    };
    // Each case uses a new port, so its path 1-N names only this camera.
    uint8_t port = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(port);
        CameraConfig config = CameraConfig::dfu_camera();
        config.extension_codes = c.codes;
        if (c.wrong_seed) {
            // XOR with 0x3C changes both seeds, so the token the camera gets does not match the
            // one it expects.
            config.seed80 = vendor::kSeed80 ^ 0x3C;
            config.seed81 = vendor::kSeed81 ^ 0x3C;
        }
        auto [camera, device] = attach(config, {1, {port}});
        std::string path = "1-" + std::to_string(port++);
        ASSERT_EQ(DFU_Initialize(&handle_, 0, 0, 0, path.c_str()), 0);

        // Capabilities and the handshake come from DFU_Initialize itself; the selector is read
        // back from the camera's state.
        EXPECT_EQ(dfu_qvit_capabilities(), c.caps);
        EXPECT_EQ(camera.handshake_accepted(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(camera.with_state([](sim::CameraState& s) { return s.vendor.handshake_selector; }),
                      c.selector);
        }
        const int result = dfu_qvit_get_dev_info(&handle_);
        // Without capabilities there is no handshake: the call still returns 0 and no OUT 0x1B
        // request is sent. Otherwise the result is 0 when accepted and -1 when refused.
        if (c.caps == 0) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(device.log().count(Match{0x00, 0x1B, {}, {}}), 0u);
        } else {
            EXPECT_EQ(result, c.accepted ? 0 : -1);
        }
        if (c.wrong_seed) {
            EXPECT_GE(camera.tokens_refused(), 1u);
            // The refusal log carries the capabilities as a decimal number.
            EXPECT_TRUE(logged(" [inter] Qvit extension is not supported(" + std::to_string(c.caps) + ")"));
        }
        DFU_Finalize(&handle_);
        // Unplugging before the next case keeps the next Initialize from finding this camera.
        bus_.unplug(device);
    }
}

// A failed step of the handshake is a refusal; a failed key read sends no token.
TEST_F(ProbeSim, HandshakeFailuresAreRefusals) {
    // A null handle and an empty handle are both refusals.
    EXPECT_FALSE(dfu_qvit_extension(nullptr));
    DFU_Handle empty{};
    EXPECT_FALSE(dfu_qvit_extension(&empty));

    auto [camera, device] = attach(CameraConfig::dfu_camera(), {1, {1}});
    ASSERT_EQ(DFU_Initialize(&handle_, 0, 0, 0, nullptr), 0);
    ASSERT_TRUE(camera.handshake_accepted());

    // The vendor read itself: 1 without a context, 0 without an open handle.
    uint8_t byte = 0;
    EXPECT_EQ(dfu_qvit_get_data(&empty, 0, &byte, 1), 1);
    EXPECT_EQ(dfu_qvit_get_data(&handle_, 0, &byte, 1), 0);
    EXPECT_TRUE(logged("There is no opened dfu device..."));
    // Writing without an open handle gives LIBUSB_ERROR_NO_DEVICE.
    EXPECT_EQ(dfu_qvit_set_data(&handle_, 0x80, 0), LIBUSB_ERROR_NO_DEVICE);

    struct Case {
        const char* what;
        Match match;
        sim::FaultAction action;
        size_t writes;
    };
    // A stalled or 1-byte key read ends the handshake before any token write. A stalled token
    // write counts as its one write.
    const Case cases[] = {
        {"key stalled", kVendorReadKey80, sim::fault::stall(), 0},
        {"key short", kVendorReadKey80, sim::fault::short_answer(1), 0},
        {"token refused", kVendorWriteKey80, sim::fault::stall(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Faults and the log are reset for each case, so the counts cover only this attempt.
        device.clear_faults();
        device.clear_log();
        device.inject(FaultRule::at(c.match, c.action));
        EXPECT_FALSE(dfu_qvit_extension(&handle_));
        EXPECT_EQ(device.log().count(Match{0x00, 0x1B, {}, {}}), c.writes);
    }
    device.clear_faults();
    // With faults cleared, the same handle passes the handshake again, so a failed attempt leaves
    // nothing behind.
    EXPECT_TRUE(dfu_qvit_extension(&handle_));

    // The device cannot be opened: refused.
    bus_.unplug(device);
    // After unplugging, the device cannot be opened, and the handshake is refused.
    EXPECT_FALSE(dfu_qvit_extension(&handle_));
    EXPECT_TRUE(logged(" [util] Cannot open device"));
}

// ---- Message polling ---------------------------------------------------

class PollingSim : public ProbeSim {
protected:
    // The camera argument is unused. The interface is opened and the handle is handed to the
    // poller before polling starts. NoOpenDeviceEndsAtOnce shows that a thread with no open
    // interface ends at once.
    void start_on_open_device(sim::Camera& camera) {
        (void)camera;
        ASSERT_EQ(DFU_Initialize(&handle_, 0, 0, 0, nullptr), 0);
        DfuInterface& dif = first();
        ASSERT_EQ(usb_open(dif.dev.get(), dif.dev_handle), 0);
        dfu_qvit_set_polling_handle(&handle_);
        dfu_qvit_start_polling();
    }
};

TEST_F(PollingSim, MessagesReachTheCallbackUntilFinalize) {
    auto [camera, device] = attach(CameraConfig::dfu_camera(), {1, {1}});
    // The first answer fills all 256 bytes: no terminator.
    const std::string full(256, 'm');
    // The first FIFO read is replaced by 256 'm' bytes, so that message fills the buffer and has
    // no terminator.
    device.inject(FaultRule::at(kFifoRead, sim::fault::reply(sim::Reply::in({full.begin(), full.end()}))));
    camera.push_message("hello");
    start_on_open_device(camera);

    // The full first answer is still reported as one message, followed by hello. Each message gets
    // the [00000] prefix and a CRLF.
    ASSERT_TRUE(wait_until([] { return messages().size() >= 2; }));
    EXPECT_TRUE(dfu_qvit_polling_running());
    auto got = messages();
    EXPECT_EQ(got[0], "[00000] " + full + "\r\n");
    EXPECT_EQ(got[1], "[00000] hello\r\n");
    EXPECT_TRUE(logged(" [UART] ===== Enter dfu_qvit_polling_func to wait msg"));

    // A message pushed later is picked up by the running thread.
    camera.push_message("later");
    ASSERT_TRUE(wait_until([] { return messages().size() >= 3; }));
    EXPECT_EQ(messages()[2], "[00000] later\r\n");

    // Finalize stops and joins the thread before it closes the handle.
    DFU_Finalize(&handle_);
    EXPECT_FALSE(dfu_qvit_polling_running());
    // After the stop that finalize requests, the thread's result is 1.
    EXPECT_EQ(dfu_qvit_polling_result(), 1);
    EXPECT_EQ(messages().size(), 3u);  // an empty FIFO sends nothing
}

TEST_F(PollingSim, ClosingThePolledHandleStopsTheThread) {
    auto [camera, device] = attach(CameraConfig::dfu_camera(), {1, {1}});
    start_on_open_device(camera);
    ASSERT_TRUE(wait_until([&] { return device.log().count(kFifoRead) >= 2; }));
    // Resetting dev_handle closes the handle the thread polls. The check right after, with no
    // wait, expects the thread to be stopped by then.
    first().dev_handle.reset();
    EXPECT_FALSE(dfu_qvit_polling_running());

    dfu_qvit_stop_polling();  // nothing running: returns at once
    EXPECT_FALSE(dfu_qvit_polling_running());
}

TEST_F(PollingSim, ThreadEndsWhenTheDeviceVanishes) {
    auto [camera, device] = attach(CameraConfig::dfu_camera(), {1, {1}});
    start_on_open_device(camera);
    // The third FIFO read finds the device gone.
    device.inject(FaultRule::at(kFifoRead, sim::fault::vanish(), 3));
    ASSERT_TRUE(wait_until([] { return !dfu_qvit_polling_running(); }));
    // A vanished device ends the thread with kDfuErrVendorRead and a last message about the failed
    // status read.
    EXPECT_EQ(dfu_qvit_polling_result(), kDfuErrVendorRead);
    auto got = messages();
    ASSERT_FALSE(got.empty());
    EXPECT_NE(got.back().find(" [UART] Not support get_fw_status("), std::string::npos) << got.back();
}

TEST_F(PollingSim, NoOpenDeviceEndsAtOnce) {
    // The interface is found but never opened, so the thread has nothing to poll.
    attach(CameraConfig::dfu_camera(), {1, {1}});
    ASSERT_EQ(DFU_Initialize(&handle_, 0, 0, 0, nullptr), 0);
    dfu_qvit_set_polling_handle(&handle_);
    dfu_qvit_start_polling();
    ASSERT_TRUE(wait_until([] { return !dfu_qvit_polling_running(); }));
    // With no open device the thread ends with 0 and logs why.
    EXPECT_EQ(dfu_qvit_polling_result(), 0);
    EXPECT_TRUE(logged(" [UART] There is no opened dfu device..."));
}

// ---- Functional descriptor and mode ------------------------------------

TEST_F(ProbeSim, FunctionalDescriptorPlacementsAndVersions) {
    struct Case {
        const char* what;
        sim::FunctionalPlacement placement;
        uint8_t length;
        uint16_t version;  // as the device says
        uint8_t protocol;
        uint16_t want_version;
        uint16_t want_transfer;
        bool dfu_mode;
        const char* log;
    };
    using P = sim::FunctionalPlacement;
    // A device claiming 0x0110 with a short or missing descriptor is taken as 0x0100. With no
    // descriptor, the transfer size is 0. With 7 bytes, the version is deduced from the length but
    // wTransferSize stays 1024. With 5 bytes, the transfer size is lost as well. Protocol 0 counts
    // as DFU mode with version 0x011A but not with 0x0110.
    const Case cases[] = {
        {"interface", P::Interface, 9, 0x0110, 2, 0x0110, 1024, true, nullptr},
        {"configuration", P::Configuration, 9, 0x0110, 2, 0x0110, 1024, true, nullptr},
        {"on request", P::OnRequest, 9, 0x0110, 2, 0x0110, 1024, true, nullptr},
        {"absent", P::Absent, 9, 0x0110, 2, 0x0100, 0, true,
         "Device has DFU interface, but has no DFU functional descriptor"},
        {"7 bytes", P::Interface, 7, 0x0110, 2, 0x0100, 1024, true,
         "Deducing device DFU version from functional descriptor length"},
        {"5 bytes", P::Interface, 5, 0x0110, 2, 0x0100, 0, true,
         "Warning: Transfer size can not be detected"},
        {"5 bytes on request", P::OnRequest, 5, 0x0110, 2, 0x0100, 0, true,
         "Error obtaining DFU functional descriptor"},
        {"dfuse protocol 0", P::Interface, 9, 0x011A, 0, 0x011A, 1024, true, nullptr},
        {"protocol 0 without dfuse", P::Interface, 9, 0x0110, 0, 0x0110, 1024, false, nullptr},
    };
    uint8_t port = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CameraConfig config = CameraConfig::dfu_camera();
        config.dfu.placement = c.placement;
        config.dfu.functional.bLength = c.length;
        config.dfu.functional.bcdDFUVersion = c.version;
        config.dfu.functional.wTransferSize = 1024;
        // Sets the protocol of every interface of class 0xFE, the application-specific class that
        // DFU interfaces use.
        for (auto& cfg : config.dfu.configs)
            for (auto& intf : cfg.interfaces)
                if (intf.cls == 0xFE) intf.protocol = c.protocol;
        auto [camera, device] = attach(config, {1, {port}});
        std::string path = "1-" + std::to_string(port++);
        handle_.options = 1;  // run-time interfaces too
        captured_log().clear();
        ASSERT_EQ(DFU_Initialize(&handle_, 0, 0, 0, path.c_str()), 0);
        DfuInterface& dif = first();
        EXPECT_EQ(dif.func_dfu.bcdDFUVersion, c.want_version);
        EXPECT_EQ(dif.func_dfu.wTransferSize, c.want_transfer);
        EXPECT_EQ(dif.in_dfu_mode(), c.dfu_mode);
        if (c.log) {
            EXPECT_TRUE(logged(c.log));
        }
        // A descriptor on request is fetched with a GET_DESCRIPTOR for type 0x21, wValue 0x2100.
        if (c.placement == P::OnRequest) {
            EXPECT_GE(device.log().count(Match{0x80, 6, 0x2100, {}}), 1u);
        }
        DFU_Finalize(&handle_);
        bus_.unplug(device);
    }
}

// While the debug flag exists each line names the function that logged it.
TEST_F(ProbeSim, DebugPrefixNamesTheLoggingFunction) {
    // The flag file name carries the process id, so parallel test runs do not share it.
    const std::filesystem::path flag =
        std::filesystem::temp_directory_path() / ("zelm_dfu_dbg_probe_" + std::to_string(::getpid()));
    std::FILE* f = std::fopen(flag.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    dfu_set_debug_flag_path(flag.c_str());

    CameraConfig config = CameraConfig::dfu_camera();
    config.dfu.functional.bLength = 7;
    attach(config, {1, {1}});
    const int result = DFU_Initialize(&handle_, 0, 0, 0, nullptr);
    // The flag is removed before the result is asserted, so a failed Initialize leaves no file
    // behind.
    std::filesystem::remove(flag);
    ASSERT_EQ(result, 0);

    // A line counts when it starts with [function: and holds ] text followed by CRLF.
    auto has_line = [](const std::string& function, const std::string& text) {
        for (const std::string& l : captured_log().lines())
            if (l.rfind("[" + function + ":", 0) == 0 && l.find("] " + text + "\r\n") != std::string::npos)
                return true;
        return false;
    };
    // One line comes from DFU_Initialize itself and the other from probing the 7-byte descriptor.
    EXPECT_TRUE(has_line("DFU_Initialize", "test.."));
    EXPECT_TRUE(
        has_line("probe_configuration", "Deducing device DFU version from functional descriptor length"));
}

// ---- Strings and probing faults ----------------------------------------

std::vector<uint8_t> utf16_descriptor(std::u16string text, uint8_t claimed_length = 0) {
    // Builds a string descriptor: byte 0 is the length, byte 1 is type 3, then the UTF-16LE text.
    // ABCDEFGHI gives 2 + 18 = 20 bytes. A nonzero claimed_length replaces byte 0, as 40 does
    // below.
    std::vector<uint8_t> d = {0, 3};
    for (char16_t c : text) {
        d.push_back(static_cast<uint8_t>(c & 0xFF));
        d.push_back(static_cast<uint8_t>(c >> 8));
    }
    d[0] = claimed_length ? claimed_length : static_cast<uint8_t>(d.size());
    return d;
}

TEST_F(ProbeSim, StringAndRequestFaultsWhileProbing) {
    // configure changes the runtime camera, and fault_at names a request to fail with action.
    // listed says whether DFU_Initialize finds the device; name and serial are the texts expected
    // on its interface.
    struct Case {
        const char* what;
        std::function<void(CameraConfig&)> configure;
        std::optional<Match> fault_at;
        sim::FaultAction action;
        bool listed;
        const char* name;
        const char* serial;
        const char* log;
    };
    auto none = [](CameraConfig&) {};
    // The serial's two-byte non-ASCII tail becomes a single '?'. A missing serial and failed
    // string reads give UNKNOWN. A descriptor claiming 40 bytes that arrives with 20 is patched
    // and read in full.
    const Case cases[] = {
        {"narrowing",
         [](CameraConfig& c) { c.serial = "Ab\xC5\xA1"; },
         {},
         {},
         true,
         "APP Mode",
         "Ab?",
         nullptr},
        {"no serial",
         [](CameraConfig& c) { c.serial.reset(); },
         {},
         {},
         true,
         "APP Mode",
         "UNKNOWN",
         nullptr},
        {"patched length",
         [](CameraConfig& c) { c.raw_strings[3] = utf16_descriptor(u"ABCDEFGHI", 40); },
         {},
         {},
         true,
         "APP Mode",
         "ABCDEFGHI",
         "Patching string descriptor 3 length (was 40, received 20)"},
        {"broken langid",
         [](CameraConfig& c) {
             // A LANGID descriptor of only its 2 header bytes lists no language, so neither name
             // nor serial is read.
             c.raw_langid = std::vector<uint8_t>{2, 3};
         },
         {},
         {},
         true,
         "UNKNOWN",
         "UNKNOWN",
         "Broken LANGID string descriptor"},
        {"langid stalled", none, Match{0x80, 6, 0x0300, {}}, sim::fault::stall(), true, "UNKNOWN", "UNKNOWN",
         "Failed to retrieve language identifiers"},
        {"serial short", none, Match{0x80, 6, 0x0303, {}}, sim::fault::short_answer(1), true, "APP Mode",
         "UNKNOWN", "String descriptor 3 too short"},
        {"vendor answer times out",
         [](CameraConfig& c) {
             // With this runtime personality the vendor info read is part of probing, so its
             // timeout drops the device from the list.
             c.runtime = sim::runtime_personality(sim::kSimVendorId, sim::kSimRuntimeProductId, "Camera");
         },
         kVendorReadInfo, sim::fault::timeout(), false, nullptr, nullptr, nullptr},
        {"vanishes at the name", none, Match{0x80, 6, {}, {}}, sim::fault::vanish(), false, nullptr, nullptr,
         nullptr},
    };
    uint8_t port = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CameraConfig config = CameraConfig::runtime_camera();
        c.configure(config);
        auto [camera, device] = attach(config, {1, {port}});
        std::string path = "1-" + std::to_string(port++);
        // The fault is injected after attaching, so it hits the requests DFU_Initialize makes.
        if (c.fault_at) device.inject(FaultRule::at(*c.fault_at, c.action, 1, 0));
        captured_log().clear();
        int r = DFU_Initialize(&handle_, 0, 0, 0, path.c_str());
        if (!c.listed) {
            // A device that fails probing is not listed, and Initialize leaves no context behind.
            EXPECT_EQ(r, DFU_ERR_NO_DEVICE);
            EXPECT_EQ(field(handle_.context), nullptr);
        } else {
            ASSERT_EQ(r, 0);
            DfuInterface& dif = first();
            EXPECT_EQ(dif.alt_name, c.name);
            EXPECT_EQ(dif.serial_name, c.serial);
            if (c.log) {
                EXPECT_TRUE(logged(c.log));
            }
        }
        DFU_Finalize(&handle_);
        // A vanished device is already gone, so only a present one is unplugged.
        if (device.present()) bus_.unplug(device);
    }
}

// ---- Filters and binding -------------------------------------------------

TEST_F(ProbeSim, InterfacePathFilterPicksItsDevice) {
    // Two runtime cameras, told apart by serial, sit on ports 3 and 5 of bus 1.
    CameraConfig a = CameraConfig::runtime_camera();
    a.serial = "FIRST";
    CameraConfig b = CameraConfig::runtime_camera();
    b.serial = "SECOND";
    attach(a, {1, {3}});
    attach(b, {1, {5}});

    zelm::devices::DeviceInterfaceTexts texts;
    // The path filter 1-5 finds the second camera, while 1-9 and a foreign vendor id find nothing.
    // The search is repeated so texts come from a successful search.
    ASSERT_EQ(FindDeviceInterfacePaths(0, 0, 0, "1-5", texts), zelm::devices::kFound);
    EXPECT_EQ(FindDeviceInterfacePaths(0, 0, 0, "1-9", texts), zelm::devices::kNoMoreItems);
    EXPECT_EQ(FindDeviceInterfacePaths(0x1111, 0, 0, "", texts), zelm::devices::kNoMoreItems);
    ASSERT_EQ(FindDeviceInterfacePaths(0, 0, 0, "1-5", texts), zelm::devices::kFound);

    // Initializing with the found interface path binds to that camera: its serial, its path 1-5, a
    // single interface and the instance id in the handle's strings.
    ASSERT_EQ(DFU_Initialize(&handle_, 0, 0, 0, texts.interface_path.c_str()), 0);
    EXPECT_STREQ(handle_.strings[2], "SECOND");
    ASSERT_TRUE(handle_.context->path);
    EXPECT_EQ(*handle_.context->path, "1-5");
    EXPECT_EQ(field(handle_.context)->interfaces.size(), 1u);
    EXPECT_STREQ(handle_.interface_strings[3], texts.instance_id.c_str());
}

TEST_F(ProbeSim, FirstFoundInterfaceBindsBusAndPort) {
    attach(CameraConfig::runtime_camera(), {1, {3}});
    // Both cameras use port 3, but on buses 1 and 2.
    attach(CameraConfig::runtime_camera(), {2, {3}});
    ASSERT_EQ(DFU_Initialize(&handle_, 0, 0, 0, nullptr), 0);
    // Only the first found interface is kept; the other is logged as not matching its bus and
    // port.
    EXPECT_EQ(field(handle_.context)->interfaces.size(), 1u);
    EXPECT_TRUE(logged("bus "));
    EXPECT_TRUE(logged(" not match ("));
}

// ---- DFU requests --------------------------------------------------------

TEST_F(ProbeSim, StatusAbortAndClear) {
    auto [camera, device] = attach(CameraConfig::dfu_camera(), {1, {1}});
    ASSERT_EQ(DFU_Initialize(&handle_, 0, 0, 0, nullptr), 0);
    DfuInterface& dif = first();
    ASSERT_EQ(usb_open(dif.dev.get(), dif.dev_handle), 0);

    DfuStatus status;
    // A full status answer is 6 bytes, and the fresh camera is in dfuIDLE with no error.
    EXPECT_EQ(dfu_get_status(&dif, &status), 6);
    EXPECT_EQ(status.bState, DFU_STATE_dfuIDLE);
    EXPECT_EQ(status.bStatus, DFU_STATUS_OK);
    EXPECT_EQ(dfu_abort_to_idle(&dif, capture_log), 6);

    const Match getstatus{0xA1, 3, {}, {}};
    device.inject(FaultRule::at(getstatus, sim::fault::short_answer(4)));
    // A 4-byte answer returns 4, and the status is set to errUNKNOWN in dfuERROR instead of being
    // read from the short data.
    EXPECT_EQ(dfu_get_status(&dif, &status), 4);
    EXPECT_EQ(status.bStatus, DFU_STATUS_errUNKNOWN);
    EXPECT_EQ(status.bState, DFU_STATE_dfuERROR);

    // Failures of the return to idle are results, never the end of the process.
    device.clear_faults();
    // Request 6 is the DFU abort, and stalling it gives LIBUSB_ERROR_PIPE.
    device.inject(FaultRule::at(Match{0x21, 6, {}, {}}, sim::fault::stall()));
    EXPECT_EQ(dfu_abort_to_idle(&dif, capture_log), LIBUSB_ERROR_PIPE);
    EXPECT_TRUE(logged("Error sending dfu abort request"));

    device.clear_faults();
    // Byte 4 is bState, so forcing dfuERROR after the abort gives LIBUSB_ERROR_OTHER.
    device.inject(FaultRule::at(getstatus, sim::fault::rewrite([](sim::Reply& r) {
                                    if (r.data.size() > 4) r.data[4] = DFU_STATE_dfuERROR;
                                })));
    EXPECT_EQ(dfu_abort_to_idle(&dif, capture_log), LIBUSB_ERROR_OTHER);
    EXPECT_TRUE(logged("Failed to enter idle state on abort"));

    device.clear_faults();
    // A stalled status read after the abort passes back LIBUSB_ERROR_PIPE.
    device.inject(FaultRule::at(getstatus, sim::fault::stall()));
    EXPECT_EQ(dfu_abort_to_idle(&dif, capture_log), LIBUSB_ERROR_PIPE);
    EXPECT_TRUE(logged("Error during abort get_status"));

    // CLRSTATUS outside dfuERROR is stalled and leads there; then it clears.
    device.clear_faults();
    EXPECT_EQ(dfu_clear_status(dif.dev_handle.get(), dif.interface), LIBUSB_ERROR_PIPE);
    EXPECT_EQ(dfu_get_status(&dif, &status), 6);
    EXPECT_EQ(status.bState, DFU_STATE_dfuERROR);
    // In dfuERROR the clear succeeds, and the device goes back to dfuIDLE.
    EXPECT_EQ(dfu_clear_status(dif.dev_handle.get(), dif.interface), 0);
    EXPECT_EQ(dfu_get_status(&dif, &status), 6);
    EXPECT_EQ(status.bState, DFU_STATE_dfuIDLE);
}

TEST_F(ProbeSim, DetachMovesRuntimeCameraToAppDetach) {
    auto [camera, device] = attach(CameraConfig::runtime_camera(), {1, {1}});
    ASSERT_EQ(DFU_Initialize(&handle_, 0, 0, 0, nullptr), 0);
    DfuInterface& dif = first();
    EXPECT_FALSE(dif.in_dfu_mode());
    ASSERT_EQ(usb_open(dif.dev.get(), dif.dev_handle), 0);
    // DETACH moves the runtime camera to appDETACH.
    EXPECT_EQ(dfu_detach(dif.dev_handle.get(), dif.interface), 0);
    EXPECT_EQ(camera.dfu_state(), sim::DfuState::appDETACH);
    // Request 0 is DFU_DETACH. Exactly one is sent, with wValue 1000 as the detach timeout and
    // wIndex as the interface number.
    auto detaches = device.log().controls(Match{0x21, 0, {}, {}});
    ASSERT_EQ(detaches.size(), 1u);
    EXPECT_EQ(detaches[0].setup.wValue, 1000);
    EXPECT_EQ(detaches[0].setup.wIndex, dif.interface);
}

}  // namespace

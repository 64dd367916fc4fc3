// The frame exports through the public header, against simulated cameras.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "sim/camera.h"
#include "sim/usb_bus.h"
#include "zelm_dfu.h"

namespace {

// DFU_Handle is packed: read its fields by value, never bind references to them.
template <class T>
T field(T value) {
    // Passing by value copies the packed field into an aligned temporary before the comparison
    // binds to it.
    return value;
}

using sim::CameraConfig;
using sim::PortPath;

// Each test owns a simulated bus and a zeroed handle; TearDown finalises the handle even after a
// failed assertion, and tests that finalise themselves rely on a second DFU_Finalize being
// accepted.
class FrameSim : public ::testing::Test {
protected:
    void TearDown() override { DFU_Finalize(&handle_); }

    // The camera lives in a shared pointer handed to the bus, so the returned reference holds only
    // while the bus keeps that pointer.
    sim::Camera& attach(CameraConfig config, PortPath port) {
        auto camera = std::make_shared<sim::Camera>(std::move(config));
        bus_.attach(camera, port);
        return *camera;
    }

    // Replaces the run-time personality with the simulator's vendor and run-time product ids and
    // the given interface name.
    static CameraConfig runtime_camera(std::string serial, std::string dfu_name = "APP Mode") {
        CameraConfig c = CameraConfig::runtime_camera();
        c.serial = std::move(serial);
        c.runtime = sim::runtime_personality(sim::kSimVendorId, sim::kSimRuntimeProductId, dfu_name);
        return c;
    }

    sim::UsbBus bus_;
    DFU_Handle handle_{};
};

// rfind starting at position 0 can match only there, so this tests the prefix without scanning the
// rest of the string.
bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }
bool ends_with(const std::string& s, const std::string& suffix) {
    // The size check comes first so that s.size() - suffix.size() cannot wrap around.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST_F(FrameSim, InitialisesOnDfuModeCamera) {
    CameraConfig config = CameraConfig::dfu_camera();
    config.serial = "DFU-42";
    attach(config, {1, {4, 2}});

    // Zero ids and a null path apply no filter, so the only attached camera, in DFU mode, is
    // chosen.
    ASSERT_EQ(DFU_Initialize(&handle_, 0, 0, 0, nullptr), 0);
    ASSERT_NE(field(handle_.context), nullptr);
    EXPECT_EQ(field(handle_.vendor_id), sim::kSimVendorId);
    EXPECT_EQ(field(handle_.product_id), sim::kSimDfuProductId);
    EXPECT_EQ(field(handle_.device_release), config.dfu.bcdDevice);
    EXPECT_STREQ(handle_.strings[0], "Sim Camera Maker");
    EXPECT_STREQ(handle_.strings[1], "Sim Camera");
    EXPECT_STREQ(handle_.strings[2], "DFU-42");
    EXPECT_EQ(field(handle_.reset_after_operation), 1u);

    for (int i = 0; i < 5; ++i) ASSERT_NE(field(handle_.interface_strings[i]), nullptr);
    const std::string location = handle_.interface_strings[0];
    const std::string key = handle_.interface_strings[1];
    const std::string friendly = handle_.interface_strings[2];
    const std::string instance = handle_.interface_strings[3];
    const std::string grandparent = handle_.interface_strings[4];
    // The location names the device's last port, 2 of path 1-4.2; the instance string embeds the
    // 8-character key and then that same port as &0&2.
    EXPECT_TRUE(starts_with(location, "Port_#0002.Hub_#")) << location;
    EXPECT_EQ(key.size(), 8u);
    EXPECT_EQ(friendly, "Sim Camera");
    EXPECT_TRUE(starts_with(instance, "USB\\VID_2FE3&PID_0B23\\2&" + key + "&0&2")) << instance;
    // 1-4.2 -> hub 1-4 -> root hub usb1
    EXPECT_TRUE(starts_with(grandparent, "USB\\VID_")) << grandparent;
    EXPECT_TRUE(ends_with(grandparent, "&0&0")) << grandparent;

    // Finalising clears the context and sets every string pointer back to null.
    DFU_Finalize(&handle_);
    EXPECT_EQ(field(handle_.context), nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(field(handle_.strings[i]), nullptr);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(field(handle_.interface_strings[i]), nullptr);
}

TEST_F(FrameSim, InitialisesOnRuntimeCameraWithIdFilters) {
    attach(runtime_camera("RT-7"), {1, {3}});

    // Filtering on the DFU product id misses a camera in run-time mode, and the failed call leaves
    // the context and the strings null.
    EXPECT_EQ(DFU_Initialize(&handle_, sim::kSimVendorId, sim::kSimDfuProductId, 0, nullptr),
              DFU_ERR_NO_DEVICE);
    EXPECT_EQ(field(handle_.context), nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(field(handle_.strings[i]), nullptr);

    ASSERT_EQ(DFU_Initialize(&handle_, sim::kSimVendorId, sim::kSimRuntimeProductId, 0, nullptr), 0);
    EXPECT_EQ(field(handle_.product_id), sim::kSimRuntimeProductId);
    EXPECT_STREQ(handle_.strings[2], "RT-7");
    ASSERT_NE(field(handle_.interface_strings[3]), nullptr);
    EXPECT_TRUE(ends_with(handle_.interface_strings[3], "&0&3"));
    // 1-3 -> usb1 -> nothing above the root hub
    EXPECT_STREQ(handle_.interface_strings[4], "");

    // A second initialise finalises the first context itself.
    ASSERT_EQ(DFU_Initialize(&handle_, 0, 0, 0, nullptr), 0);
    // The unfiltered second call picks the same single camera.
    EXPECT_STREQ(handle_.strings[2], "RT-7");
}

// Two cameras with the same ids: the texts belong to the device chosen by
// the path filter, not to the last one enumerated.
TEST_F(FrameSim, IdenticalCamerasKeepTheirOwnTexts) {
    attach(runtime_camera("FIRST"), {1, {3}});
    attach(runtime_camera("SECOND"), {1, {5}});

    // Paths are written bus-port, so 1-3 and 1-5 each pick one of the two cameras, and the
    // location and instance strings follow the chosen port.
    for (const char* path : {"1-3", "1-5"}) {
        ASSERT_EQ(DFU_Initialize(&handle_, 0, 0, 0, path), 0) << path;
        const bool first = std::string(path) == "1-3";
        EXPECT_STREQ(handle_.strings[2], first ? "FIRST" : "SECOND");
        EXPECT_TRUE(ends_with(handle_.interface_strings[3], first ? "&0&3" : "&0&5"))
            << handle_.interface_strings[3];
        EXPECT_TRUE(starts_with(handle_.interface_strings[0], first ? "Port_#0003" : "Port_#0005"));
    }
    // No camera sits at 1-4, so the path filter alone makes the call fail.
    EXPECT_EQ(DFU_Initialize(&handle_, 0, 0, 0, "1-4"), DFU_ERR_NO_DEVICE);
}

// The device leaves during probing (at its serial string, after its name
// was read): the open fails, the error comes back, the context stays and the
// three strings exist, empty.
sim::UsbBus* g_settle_bus = nullptr;
// The log callback doubles as a hook: when the library logs the failed read of string 3, the bus
// is settled right then, in the middle of probing.
void settle_when_serial_fails(const char* line) {
    if (g_settle_bus && std::strstr(line, "Failed to retrieve string descriptor 3")) {
        g_settle_bus->settle();
    }
}

TEST_F(FrameSim, OpenFailureKeepsContextAndEmptyStrings) {
    attach(runtime_camera("GONE"), {1, {2}});
    sim::UsbDevice* device = bus_.devices().front();
    // The fault matches a standard GET_DESCRIPTOR request (request type 0x80, request 6) with
    // wValue 0x0303, which is string descriptor index 3, and makes the device vanish.
    device->inject(sim::FaultRule::at(sim::Match{0x80, 6, 0x0303, {}}, sim::fault::vanish()));
    g_settle_bus = &bus_;
    handle_.log_callback = settle_when_serial_fails;

    int r = DFU_Initialize(&handle_, 0, 0, 0, nullptr);
    // Cleared right after the call so that no later log line reaches a bus that no longer exists.
    g_settle_bus = nullptr;
    EXPECT_LT(r, 0);
    ASSERT_NE(field(handle_.context), nullptr);
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(field(handle_.strings[i]), nullptr);
        EXPECT_STREQ(handle_.strings[i], "");
    }
    DFU_Finalize(&handle_);
    EXPECT_EQ(field(handle_.context), nullptr);
}

TEST_F(FrameSim, ListsCamerasWithPortPaths) {
    attach(runtime_camera("SER-A"), {1, {4, 1}});
    attach(runtime_camera("SER-B", "Camera"), {1, {4, 2}});  // answers the vendor request
    CameraConfig dfu = CameraConfig::dfu_camera();
    dfu.serial = "SER-C";
    attach(dfu, {2, {1}});
    CameraConfig silent = runtime_camera("SER-D", "Camera");
    silent.vendor_requests = false;  // listed only with option bit 0
    attach(silent, {2, {2}});

    struct Expected {
        uint16_t pid;
        uint8_t bus, port;
        const char* name;
        const char* serial;
    };
    // Keyed by port path; bus and port number are the path's first and last numbers, so 1-4.1
    // gives bus 1 and port 1.
    const std::map<std::string, Expected> expected = {
        {"1-4.1", {sim::kSimRuntimeProductId, 1, 1, "APP Mode", "SER-A"}},
        {"1-4.2", {sim::kSimRuntimeProductId, 1, 2, "Camera", "SER-B"}},
        {"2-1", {sim::kSimDfuProductId, 2, 1, "DFU Mode", "SER-C"}},
        {"2-2", {sim::kSimRuntimeProductId, 2, 2, "Camera", "SER-D"}},
    };

    // Options 0 leaves out the camera at 2-2 that refuses vendor requests, giving 3 entries, while
    // options 1 lists all 4.
    for (uint8_t options : {0, 1}) {
        auto list = std::make_unique<DFU_DeviceList>();
        std::memset(list.get(), 0, sizeof *list);
        list->options = options;
        ASSERT_EQ(DFU_GetList(list.get()), 0);
        ASSERT_EQ(list->count, options ? 4u : 3u);
        // Counting by path checks that the entries are distinct: seen.size() equals count only
        // when no path repeats.
        std::map<std::string, int> seen;
        for (uint32_t i = 0; i < list->count; ++i) {
            std::string path = list->port_path[i];
            ASSERT_TRUE(expected.count(path)) << path;
            const Expected& e = expected.at(path);
            EXPECT_EQ(list->vendor_id[i], sim::kSimVendorId) << path;
            EXPECT_EQ(list->product_id[i], e.pid) << path;
            EXPECT_EQ(list->bus_number[i], e.bus) << path;
            EXPECT_EQ(list->port_number[i], e.port) << path;
            EXPECT_STREQ(list->interface_name[i], e.name) << path;
            EXPECT_STREQ(list->serial_number[i], e.serial) << path;
            ++seen[path];
        }
        EXPECT_EQ(seen.size(), list->count);
        EXPECT_EQ(seen.count("2-2"), options ? 1u : 0u);
    }
}

// Names and serials of up to 126 characters go into 100-byte fields: cut
// there and terminated, the neighbouring entry untouched.
TEST_F(FrameSim, ListCutsLongTexts) {
    // 126 characters put into a 100-byte field leave 99 characters plus the terminator.
    const std::string serial(126, 'S');
    const std::string name(126, 'N');
    attach(runtime_camera(serial, name), {1, {1}});
    attach(runtime_camera("SHORT"), {1, {2}});

    auto list = std::make_unique<DFU_DeviceList>();
    std::memset(list.get(), 0, sizeof *list);
    ASSERT_EQ(DFU_GetList(list.get()), 0);
    ASSERT_EQ(list->count, 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        if (std::string(list->port_path[i]) == "1-1") {
            EXPECT_EQ(std::string(list->serial_number[i]), serial.substr(0, 99));
            EXPECT_EQ(std::string(list->interface_name[i]), name.substr(0, 99));
        } else {
            EXPECT_STREQ(list->serial_number[i], "SHORT");
            EXPECT_STREQ(list->interface_name[i], "APP Mode");
        }
    }
}

TEST_F(FrameSim, ListStopsAtOneHundredDevices) {
    // 60 cameras on bus 1 and 41 on bus 2 make 101, one more than the list holds.
    for (uint8_t p = 1; p <= 60; ++p) attach(runtime_camera("A" + std::to_string(p)), {1, {p}});
    for (uint8_t p = 1; p <= 41; ++p) attach(runtime_camera("B" + std::to_string(p)), {2, {p}});

    // The 512 guard bytes after the list stay 0xA5 unless the export writes past the end of
    // DFU_DeviceList.
    struct Guarded {
        DFU_DeviceList list;
        uint8_t guard[512];
    };
    auto g = std::make_unique<Guarded>();
    std::memset(g.get(), 0xA5, sizeof *g);
    // Only the list is zeroed; the guard keeps its 0xA5 pattern.
    std::memset(&g->list, 0, sizeof g->list);

    ASSERT_EQ(DFU_GetList(&g->list), 0);
    EXPECT_EQ(g->list.count, 100u);
    for (uint8_t b : g->guard) ASSERT_EQ(b, 0xA5);
    std::map<std::string, int> paths;
    for (uint32_t i = 0; i < g->list.count; ++i) ++paths[g->list.port_path[i]];
    EXPECT_EQ(paths.size(), 100u);
}

// A null handle or list is refused with DFU_ERR_ARGUMENT, while DFU_Finalize accepts both a null
// pointer and a handle that was never initialised, leaving its context null.
TEST(FrameArguments, NullAndEmptyHandles) {
    EXPECT_EQ(DFU_GetVersion(), 0x26052001);
    EXPECT_EQ(DFU_Initialize(nullptr, 0, 0, 0, nullptr), DFU_ERR_ARGUMENT);
    EXPECT_EQ(DFU_GetList(nullptr), DFU_ERR_ARGUMENT);
    DFU_Finalize(nullptr);
    DFU_Handle empty{};
    DFU_Finalize(&empty);
    EXPECT_EQ(field(empty.context), nullptr);
}

}  // namespace

// What libusb sees of the simulated bus: ids, strings, topology,
// descriptors as held, and many devices at once.
#include <cstring>
#include <string>

#include "sim_fixture.h"

namespace simtest {
namespace {

// Checks what libusb reports for simulated cameras: vendor and product ids, string descriptors,
// bus, port and hub paths, where the DFU functional descriptor is placed, several configurations,
// and 101 devices plugged at once. The helpers find a device in libusb's list by the bus number
// and address the simulator gave it and collect its descriptor and port path into a Listed value,
// read a raw string descriptor, and build the UTF-16LE string descriptor a given text should
// produce. Each test plugs its devices through the fixture and opens them before reading
// descriptors or strings.
struct Listed {
    libusb_device_descriptor desc{};
    uint8_t bus = 0, port = 0;
    std::vector<uint8_t> path;
    libusb_device* parent = nullptr;
};

// The libusb view of the device at bus/address (after waiting for it).
Listed listed(libusb_context* ctx, const sim::UsbDevice& dev) {
    Listed out;
    // The predicate accepts only the entry whose bus number and address equal the simulator's and
    // fills out from that entry; on failure the device's sysfs name is printed.
    EXPECT_TRUE(sim::wait_for_device(ctx, [&](libusb_device* d, const libusb_device_descriptor& dd) {
        if (libusb_get_bus_number(d) != dev.bus_number() ||
            libusb_get_device_address(d) != dev.device_number()) {
            return false;
        }
        out.desc = dd;
        out.bus = libusb_get_bus_number(d);
        out.port = libusb_get_port_number(d);
        // Eight slots hold the port chain; libusb_get_port_numbers returns its length or a
        // negative error, in which case path stays empty.
        uint8_t ports[8];
        const int n = libusb_get_port_numbers(d, ports, 8);
        if (n > 0) out.path.assign(ports, ports + n);
        return true;
    })) << dev.port().sysfs_name();
    return out;
}

std::vector<uint8_t> raw_string(libusb_device_handle* h, uint8_t index) {
    std::vector<uint8_t> buf(255);
    const int n = libusb_get_string_descriptor(h, index, 0x0409, buf.data(), static_cast<int>(buf.size()));
    // A failed read gives a negative libusb error; the buffer is then cut to empty instead of to a
    // negative size, so the comparison fails visibly.
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buf;
}

std::vector<uint8_t> utf16le(const std::u16string& s) {
    // Byte 0 is bLength, two header bytes plus two per UTF-16 unit, and byte 1 is the string
    // descriptor type 3; units follow low byte first. For u"Ab" this gives {6, 3, 0x41, 0, 0x62,
    // 0}. A character above U+FFFF takes two units in a u16string, so it adds four bytes.
    std::vector<uint8_t> v{static_cast<uint8_t>(2 + 2 * s.size()), 3};
    for (char16_t c : s) {
        v.push_back(static_cast<uint8_t>(c & 0xFF));
        v.push_back(static_cast<uint8_t>(c >> 8));
    }
    return v;
}

// Plugs three cameras: A with serial A-001 at hub port 4, port 2; B in DFU mode with product id
// 0x0B99 and no serial at 4.3; C with a non-ASCII manufacturer and no product string on bus 2,
// port 7.
TEST_F(SimTest, IdsStringsAndTopologyOfSeveralDevices) {
    sim::CameraConfig a = sim::CameraConfig::runtime_camera();
    a.serial = "A-001";
    sim::CameraConfig b = sim::CameraConfig::dfu_camera();
    b.dfu.pid = 0x0B99;
    b.serial.reset();
    sim::CameraConfig c = sim::CameraConfig::runtime_camera();
    c.manufacturer = "Kamera \xC3\xBC \xE2\x82\xAC \xF0\x9F\x93\xB7";  // u-umlaut, euro sign, U+1F4F7
    c.product.reset();

    auto& da = plug(a, {1, {4, 2}});
    auto& db = plug(b, {1, {4, 3}});
    auto& dc = plug(c, {2, {7}});

    Listed la = listed(*ctx, da), lb = listed(*ctx, db), lc = listed(*ctx, dc);
    EXPECT_EQ(la.desc.idVendor, sim::kSimVendorId);
    EXPECT_EQ(la.desc.idProduct, sim::kSimRuntimeProductId);
    EXPECT_EQ(lb.desc.idProduct, 0x0B99);
    // A removed serial or product string shows as index 0 in the device descriptor.
    EXPECT_EQ(lb.desc.iSerialNumber, 0);
    EXPECT_EQ(lc.desc.iProduct, 0);
    EXPECT_EQ(la.bus, 1);
    // The port number is the last hop of the path, and the sysfs name joins bus and path as 1-4.2.
    EXPECT_EQ(la.port, 2);
    EXPECT_EQ(la.path, (std::vector<uint8_t>{4, 2}));
    EXPECT_EQ(lb.path, (std::vector<uint8_t>{4, 3}));
    EXPECT_EQ(lc.bus, 2);
    EXPECT_EQ(lc.path, (std::vector<uint8_t>{7}));
    EXPECT_EQ(da.port().sysfs_name(), "1-4.2");
    EXPECT_NE(da.device_number(), db.device_number());

    Handle ha = open(da);
    ASSERT_TRUE(ha);
    unsigned char text[256];
    // On this camera index 3 holds the serial and index 2 the product name; the ASCII reader
    // returns the string length, so a positive result means text was read.
    ASSERT_GT(libusb_get_string_descriptor_ascii(ha.get(), 3, text, sizeof text), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "A-001");
    ASSERT_GT(libusb_get_string_descriptor_ascii(ha.get(), 2, text, sizeof text), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "Sim Camera");
    // The DFU run-time interface carries its name.
    libusb_config_descriptor* cfg = nullptr;
    ASSERT_EQ(libusb_get_active_config_descriptor(libusb_get_device(ha.get()), &cfg), 0);
    ASSERT_EQ(cfg->bNumInterfaces, 2);
    // The second interface of the active configuration is the DFU run-time one: class 0xFE with
    // protocol 1.
    const auto& dfu_alt = cfg->interface[1].altsetting[0];
    EXPECT_EQ(dfu_alt.bInterfaceClass, 0xFE);
    EXPECT_EQ(dfu_alt.bInterfaceProtocol, 1);
    ASSERT_GT(libusb_get_string_descriptor_ascii(ha.get(), dfu_alt.iInterface, text, sizeof text), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "APP Mode");
    libusb_free_config_descriptor(cfg);

    Handle hb = open(db);
    ASSERT_TRUE(hb);
    std::vector<uint8_t> none(255);
    // B has no serial, so a request for string 3 stalls, which libusb reports as
    // LIBUSB_ERROR_PIPE.
    EXPECT_EQ(libusb_get_string_descriptor(hb.get(), 3, 0x0409, none.data(), 255), LIBUSB_ERROR_PIPE);

    Handle hc = open(dc);
    ASSERT_TRUE(hc);
    // The UTF-8 manufacturer text must arrive as UTF-16LE, with the camera character as a
    // surrogate pair.
    EXPECT_EQ(raw_string(hc.get(), 1), utf16le(u"Kamera \u00FC \u20AC \U0001F4F7"));
}

TEST_F(SimTest, HubsAreDevicesWithTheirOwnPorts) {
    // The camera sits at path 5.1.2 on bus 3, so three hubs lie between it and the root hub.
    auto& d = plug(sim::CameraConfig::runtime_camera(), {3, {5, 1, 2}});
    ASSERT_TRUE(sim::wait_for_ids(*ctx, sim::kSimVendorId, sim::kSimRuntimeProductId));
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(*ctx, &list);
    libusb_device* cam = nullptr;
    for (ssize_t i = 0; i < n; ++i) {
        if (libusb_get_device_address(list[i]) == d.device_number() && libusb_get_bus_number(list[i]) == 3)
            cam = list[i];
    }
    ASSERT_NE(cam, nullptr);
    std::vector<uint8_t> chain;
    // Walks up through libusb_get_parent, recording each device's port number; the root hub has no
    // parent, ending the loop, and reports port 0.
    for (libusb_device* p = cam; p; p = libusb_get_parent(p)) {
        libusb_device_descriptor dd{};
        libusb_get_device_descriptor(p, &dd);
        chain.push_back(libusb_get_port_number(p));
        if (p != cam) {
            EXPECT_EQ(dd.bDeviceClass, 0x09);  // every parent is a hub
        }
    }
    EXPECT_EQ(chain, (std::vector<uint8_t>{2, 1, 5, 0}));  // up to the root hub
    libusb_free_device_list(list, 1);
}

// Each case plugs a DFU camera on its own port and puts its DFU functional descriptor (type 0x21)
// in the interface's extra bytes, in the configuration's extra bytes, only in answer to
// GET_DESCRIPTOR, or nowhere; two more cases shorten it to 7 and 5 bytes.
TEST_F(SimTest, FunctionalDescriptorIsFoundWhereTheCameraPutsIt) {
    struct Case {
        sim::FunctionalPlacement placement;
        uint8_t length;
    };
    const Case cases[] = {
        {sim::FunctionalPlacement::Interface, 9}, {sim::FunctionalPlacement::Configuration, 9},
        {sim::FunctionalPlacement::OnRequest, 9}, {sim::FunctionalPlacement::Absent, 9},
        {sim::FunctionalPlacement::Interface, 7}, {sim::FunctionalPlacement::Interface, 5},
    };
    uint8_t port = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "placement " << static_cast<int>(c.placement) << " length " << int(c.length));
        sim::CameraConfig cfg = sim::CameraConfig::dfu_camera();
        cfg.dfu.placement = c.placement;
        cfg.dfu.functional.bLength = c.length;
        cfg.dfu.functional.wTransferSize = 0x0800;
        auto& dev = plug(cfg, {1, {port++}});
        Handle h = open(dev);
        ASSERT_TRUE(h);
        libusb_config_descriptor* cd = nullptr;
        ASSERT_EQ(libusb_get_config_descriptor(libusb_get_device(h.get()), 0, &cd), 0);
        const auto& alt = cd->interface[0].altsetting[0];
        // extra_length counts the bytes libusb found after the interface or configuration
        // descriptor that it did not parse itself.
        const int in_iface = alt.extra_length, in_config = cd->extra_length;
        if (c.placement == sim::FunctionalPlacement::Interface) {
            ASSERT_EQ(in_iface, c.length);
            EXPECT_EQ(alt.extra[0], c.length);
            EXPECT_EQ(alt.extra[1], 0x21);
        } else {
            EXPECT_EQ(in_iface, 0);
        }
        EXPECT_EQ(in_config, c.placement == sim::FunctionalPlacement::Configuration ? c.length : 0);
        libusb_free_config_descriptor(cd);

        std::vector<uint8_t> buf(9);
        // GET_DESCRIPTOR with wValue 0x2100 (type 0x21, index 0) asks the device for the
        // functional descriptor directly; every placement but Absent answers with its declared
        // length.
        const int r = control(h.get(), 0x80, 6, 0x2100, 0, buf);
        if (c.placement == sim::FunctionalPlacement::Absent) {
            EXPECT_EQ(r, LIBUSB_ERROR_PIPE);
        } else {
            ASSERT_EQ(r, c.length);
            if (c.length == 9) {
                // wTransferSize sits at bytes 5 and 6, low byte first: 0x0800 arrives as 0x00,
                // 0x08. Shorter forms end before it, so it is checked only at length 9.
                EXPECT_EQ(buf[5] | buf[6] << 8, 0x0800);
            }
        }
    }
}

// Descriptors are served byte for byte as configured, even when their lengths disagree with their
// contents.
TEST_F(SimTest, OddDescriptorsAreServedAsHeld) {
    sim::CameraConfig cfg = sim::CameraConfig::runtime_camera();
    cfg.raw_langid = std::vector<uint8_t>{2, 3};  // no LANGID at all
    std::vector<uint8_t> cut(20, 0x41);           // says 40 bytes, holds 20
    cut[0] = 40;
    cut[1] = 3;
    cfg.raw_strings[3] = cut;
    auto& dev = plug(cfg, {1, {1}});
    Handle h = open(dev);
    ASSERT_TRUE(h);
    std::vector<uint8_t> buf(255);
    // String 0 holds only its two header bytes, so the request returns 2.
    EXPECT_EQ(control(h.get(), 0x80, 6, 0x0300, 0, buf), 2);
    // String 3 declares 40 bytes but holds 20; 20 arrive and byte 0 still says 40.
    EXPECT_EQ(control(h.get(), 0x80, 6, 0x0303, 0x0409, buf), 20);
    EXPECT_EQ(buf[0], 40);
    // A short request gets a short answer.
    std::vector<uint8_t> four(4);
    EXPECT_EQ(control(h.get(), 0x80, 6, 0x0100, 0, four), 4);
}

// A copy of the first configuration with value 2 gains a vendor interface 2, so the device reports
// two configurations and the second has three interfaces.
TEST_F(SimTest, SeveralConfigurationsAndInterfaces) {
    sim::CameraConfig cfg = sim::CameraConfig::runtime_camera();
    sim::ConfigDef second = cfg.runtime.configs[0];
    second.value = 2;
    sim::InterfaceDef vendor;
    vendor.number = 2;
    vendor.cls = 0xFF;
    vendor.subclass = 0;
    vendor.protocol = 0;
    vendor.name = "Camera";
    vendor.role = sim::Role::Other;
    second.interfaces.push_back(vendor);
    cfg.runtime.configs.push_back(second);
    auto& dev = plug(cfg, {1, {1}});
    Handle h = open(dev);
    ASSERT_TRUE(h);
    libusb_device_descriptor dd{};
    libusb_get_device_descriptor(libusb_get_device(h.get()), &dd);
    ASSERT_EQ(dd.bNumConfigurations, 2);
    libusb_config_descriptor* cd = nullptr;
    // Index 1 is the second configuration in descriptor order; its value is 2.
    ASSERT_EQ(libusb_get_config_descriptor(libusb_get_device(h.get()), 1, &cd), 0);
    EXPECT_EQ(cd->bConfigurationValue, 2);
    EXPECT_EQ(cd->bNumInterfaces, 3);
    unsigned char text[64];
    ASSERT_GT(libusb_get_string_descriptor_ascii(h.get(), cd->interface[2].altsetting[0].iInterface, text,
                                                 sizeof text),
              0);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "Camera");
    libusb_free_config_descriptor(cd);
}

// Plugs 101 DFU cameras on ports 1 to 101 of bus 1, each with serial SN followed by its index.
TEST_F(SimTest, HundredAndOneDevices) {
    for (int i = 0; i < 101; ++i) {
        sim::CameraConfig cfg = sim::CameraConfig::dfu_camera();
        cfg.serial = "SN" + std::to_string(i);
        plug(cfg, {1, {static_cast<uint8_t>(i + 1)}});
    }
    // The predicate ignores the device passed to it and counts all DFU cameras, so the wait lasts
    // until the 101st is visible.
    ASSERT_TRUE(sim::wait_for_device(*ctx, [&](libusb_device*, const libusb_device_descriptor&) {
        return sim::count_devices(*ctx, sim::kSimVendorId, sim::kSimDfuProductId) == 101;
    }));
    // Each can be opened and read.
    Handle h = open(*bus.devices()[100]);
    ASSERT_TRUE(h);
    unsigned char text[32];
    ASSERT_GT(libusb_get_string_descriptor_ascii(h.get(), 3, text, sizeof text), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "SN100");
}

}  // namespace
}  // namespace simtest

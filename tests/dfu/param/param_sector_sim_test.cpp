// USB strings and calibration data rewritten in the simulated camera's
// parameter sector, checked by reading the sector back.
#include <cstdlib>
#include <cstring>

#include "../extension/ext_sim_fixture.h"
#include "param/param_sector.h"
#include "prepare/download_operations.h"
#include "sim/camera_extension.h"

namespace {

using Bytes = std::vector<uint8_t>;
// In the standard USB request type, 0x21 means host to device, class, interface; 1 and 2 are the
// DFU standard's DNLOAD and UPLOAD requests.
constexpr uint8_t kDfuOut = 0x21;
constexpr uint8_t kDnload = 1;
constexpr uint8_t kUpload = 2;

// Each test attaches a fresh simulated camera, writes a parameter sector into its flash and keeps
// a copy of that flash, so that every byte after an update can be compared with it.
class ParameterSector : public ExtSim {
protected:
    struct Camera {
        Attached a;
        sim::ParameterSectorLayout layout;
        // This is taken after the sector was written, so it already holds the layout's strings.
        Bytes before;  // the flash before the update
    };
    Camera camera_with_sector(const sim::ParameterSectorLayout& layout,
                              sim::CameraConfig config = extension_camera()) {
        Attached a = attach_and_init(std::move(config));
        // Writing the sector and copying the flash happen in one with_state call, so the copy
        // matches the sector that the update reads.
        Bytes before = a.camera.with_state([&](sim::CameraState& s) {
            sim::write_parameter_sector(s, layout);
            return Bytes(s.flash.bytes().begin(), s.flash.bytes().end());
        });
        return {a, layout, before};
    }
    static Bytes flash(sim::Camera& cam) {
        return cam.with_state(
            [](sim::CameraState& s) { return Bytes(s.flash.bytes().begin(), s.flash.bytes().end()); });
    }
    // The result is optional, so a slot the simulator cannot read compares unequal to any expected
    // text.
    static std::optional<std::string> slot(sim::Camera& cam, uint32_t area, unsigned i) {
        return cam.with_state([&](sim::CameraState& s) { return sim::parameter_string(s.flash, area, i); });
    }
};

// The bytes of slot i's descriptor and its table entry in the string area.
bool in_slot(size_t at, uint32_t area, unsigned i) {
    // Slot i's descriptor is the 64 bytes at area+192+64*i and its table entry is the 6 bytes at
    // area+64+6*i; for slot 2 these are area+320..383 and area+76..81.
    const size_t d = area + 192 + 64 * i, e = area + 64 + 6 * i;
    return (at >= d && at < d + 64) || (at >= e && at < e + 6);
}

TEST_F(ParameterSector, RewritesExactlyTheNamedStringsForEachBlockType) {
    struct Case {
        const char* manufacturer;  // nullptr: not rewritten
        const char* serial;
    };
    const Case cases[] = {{"New Maker", nullptr}, {nullptr, "SN-0042"}, {"Maker Two", "SN-7"}};
    // Type 0xFF is included because the accessors read it as 'A'.
    for (uint8_t type : {uint8_t('A'), uint8_t('>'), uint8_t(0xFF)}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string("type ") + char(type) + " " + (c.manufacturer ? c.manufacturer : "-") +
                         " " + (c.serial ? c.serial : "-"));
            sim::ParameterSectorLayout layout;
            layout.type = type;
            Camera cam = camera_with_sector(layout);
            std::vector<uint32_t> kinds;
            std::vector<const char*> texts;
            // Kind 1 lands in slot 0 and kind 3 in slot 2. The comma pushes onto both vectors in
            // one statement, so kinds and texts stay the same length.
            if (c.manufacturer) kinds.push_back(1), texts.push_back(c.manufacturer);
            if (c.serial) kinds.push_back(3), texts.push_back(c.serial);

            ASSERT_EQ(
                DFU_Internal_Update_Strings(&handle_, int32_t(kinds.size()), kinds.data(), texts.data()), 0);

            const uint32_t area = layout.string_area;
            EXPECT_EQ(slot(cam.a.camera, area, 0), c.manufacturer ? c.manufacturer : layout.texts[0]);
            // Slot 1 is never named, so it must keep the layout's text.
            EXPECT_EQ(slot(cam.a.camera, area, 1), layout.texts[1]);
            EXPECT_EQ(slot(cam.a.camera, area, 2), c.serial ? c.serial : layout.texts[2]);
            const Bytes after = flash(cam.a.camera);
            // Every flash byte outside the named slots' descriptors and table entries must be
            // unchanged, and that includes the header, slot 1 and all flash past the area.
            for (size_t i = 0; i < after.size(); ++i) {
                const bool may_change =
                    (c.manufacturer && in_slot(i, area, 0)) || (c.serial && in_slot(i, area, 2));
                if (!may_change) {
                    ASSERT_EQ(after[i], cam.before[i]) << "flash byte " << i;
                }
            }
            // There is one download of the fixed string-download size whether one or two strings
            // change.
            EXPECT_EQ(out_bytes(cam.a.device, kDfuOut, kDnload), isp::kStringDownloadSize);
            EXPECT_EQ(cam.a.camera.mode(), sim::Mode::Runtime);
            // Each iteration attaches a new camera to handle_, so the handle is finalized before
            // the next iteration.
            DFU_Finalize(&handle_);
        }
    }
}

// With no "MIRL" mark, the update builds the area itself: the mark, the descriptor, the new string
// and its table entry.
TEST_F(ParameterSector, AnUninitialisedAreaTakesTheDevicesDescriptor) {
    sim::ParameterSectorLayout layout;
    layout.initialised = false;
    Camera cam = camera_with_sector(layout);
    const uint32_t kinds[] = {3};
    const char* texts[] = {"SERIAL-99"};
    ASSERT_EQ(DFU_Internal_Update_Strings(&handle_, 1, kinds, texts), 0);

    const Bytes after = flash(cam.a.camera);
    const uint32_t area = layout.string_area;
    EXPECT_EQ(std::string(after.begin() + area, after.begin() + area + 4), "MIRL");
    EXPECT_EQ(after[area + 5], 4);
    // The DFU-mode device's descriptor; its iSerialNumber 3 puts the serial into slot 2.
    const Bytes dfu_descriptor = cam.a.camera.with_state([](sim::CameraState& s) {
        // This copy holds only the config and Dfu mode, so device_descriptor returns what the
        // camera shows in DFU mode rather than in its current mode.
        sim::CameraState view;
        view.config = s.config;
        view.mode = sim::Mode::Dfu;
        return sim::device_descriptor(view);
    });
    // The 18 bytes at area+128 are a USB device descriptor. Its string-index bytes at offsets 14
    // to 16 land at area+142..144, the bytes the string edit reads slot indexes from.
    EXPECT_EQ(Bytes(after.begin() + area + 128, after.begin() + area + 146), dfu_descriptor);
    EXPECT_EQ(slot(cam.a.camera, area, 2), "SERIAL-99");
    // This is slot 2's descriptor offset with bit 23 set, stored big-endian in its table entry.
    const uint32_t address = (area + 320) | 0x800000;
    // The 20 is the descriptor length: 9 UTF-16 units of "SERIAL-99" take 18 bytes, plus the
    // 2-byte header.
    EXPECT_EQ(Bytes(after.begin() + area + 76, after.begin() + area + 82),
              (Bytes{0, 20, uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8),
                     uint8_t(address)}));
    // The rest of the table was cleared.
    EXPECT_EQ(Bytes(after.begin() + area + 64, after.begin() + area + 76), Bytes(12, 0));
}

// Even though the area's last 16 bytes look like a DFU file suffix, the download still holds all
// 4096 bytes of the area, and nothing is stripped.
TEST_F(ParameterSector, AreaEndingLikeADfuSuffixIsDownloadedWhole) {
    sim::ParameterSectorLayout layout;
    Camera cam = camera_with_sector(layout);
    // The area's last 16 bytes carry a suffix signature and ids.
    const Bytes tail = {0x00, 0x01, 0x22, 0x0B, 0xE3, 0x2F, 0x00, 0x01, 'U', 'F', 'D', 16, 1, 2, 3, 4};
    // These are the last 16 bytes of the 4096-byte string area.
    const uint32_t end = layout.string_area + 4096 - 16;
    cam.a.camera.with_state([&](sim::CameraState& s) { s.flash.write(end, tail); });

    const uint32_t kinds[] = {1};
    const char* texts[] = {"Maker"};
    ASSERT_EQ(DFU_Internal_Update_Strings(&handle_, 1, kinds, texts), 0);
    const Bytes after = flash(cam.a.camera);
    EXPECT_EQ(Bytes(after.begin() + end, after.begin() + end + 16), tail);
    EXPECT_EQ(slot(cam.a.camera, layout.string_area, 0), "Maker");
    EXPECT_EQ(out_bytes(cam.a.device, kDfuOut, kDnload), isp::kStringDownloadSize);
}

TEST_F(ParameterSector, CalibrationDataRoundTrips) {
    sim::ParameterSectorLayout layout;
    Camera cam = camera_with_sector(layout);
    Bytes data(10000);
    // The pattern varies from byte to byte (i=1 gives 14), so a shifted or truncated copy shows
    // up.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 11 + 3);
    // 10000 bytes round down to two 4096-byte units, 8192 bytes. With the 8192-byte header that
    // makes 16384 bytes downloaded, and the last 1808 bytes of data are dropped.
    ASSERT_EQ(DFU_Internal_Update_Calibration_Data(&handle_, data.data(), uint32_t(data.size())), 0);
    // Two whole units behind the 8 KB header.
    EXPECT_EQ(out_bytes(cam.a.device, kDfuOut, kDnload), 16384u);

    uint8_t* raw = nullptr;
    uint32_t size = 0;
    // The uploaded buffer is allocated by the call and freed here with std::free. Its size must be
    // the whole image.
    ASSERT_EQ(DFU_Internal_Upload_Buffer(&handle_, &raw, &size, 1), 0);
    std::unique_ptr<uint8_t, decltype(&std::free)> image(raw, &std::free);
    ASSERT_EQ(size, layout.image_size);
    // Calibration data starts right after the 4096-byte string area.
    const uint32_t calibration = layout.string_area + 4096;
    EXPECT_EQ(Bytes(raw + calibration, raw + calibration + 8192), Bytes(data.begin(), data.begin() + 8192));
    // Everything before the calibration region, and everything after its 8192 bytes, must read
    // back as the flash was before.
    EXPECT_EQ(Bytes(raw, raw + calibration), Bytes(cam.before.begin(), cam.before.begin() + calibration));
    EXPECT_EQ(Bytes(raw + calibration + 8192, raw + size),
              Bytes(cam.before.begin() + calibration + 8192, cam.before.begin() + size));
}

// Each malformed sector must be refused after an upload and before any download, and the flash
// must stay untouched.
TEST_F(ParameterSector, MalformedBlocksGive5AndNothingIsDownloaded) {
    struct Case {
        const char* name;
        sim::ParameterSectorLayout layout;
        void (*spoil)(sim::CameraState&);
        bool calibration;
    };
    const Case cases[] = {
        {"magic swapped",
         {},
         [](sim::CameraState& s) {
             // This writes the image's two leading magic bytes in swapped order.
             s.flash.write(0, Bytes{0x28, 0x95});
         },
         false},
        {"unknown type", {.type = 'Z'}, nullptr, false},
        {"entry index past the upload", {.entry_index = 250, .image_size = 0x2000}, nullptr, false},
        {"section past the upload", {.section = 0x7F00}, nullptr, false},
        {"string area past the upload", {.string_area = 0x9000, .image_size = 0x8000}, nullptr, false},
        {"calibration past the upload", {.string_area = 0x6000, .image_size = 0x8000}, nullptr, true},
        {"slot index 0", {.slot_index = {0, 2, 3}}, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera cam = camera_with_sector(c.layout);
        if (c.spoil) cam.a.camera.with_state(c.spoil);
        const Bytes before = flash(cam.a.camera);
        // Both branches below set r.
        int r;
        if (c.calibration) {
            // For the calibration case the data would run from 0x6000+0x1000 = 0x7000 to 0x9000,
            // which is past the 0x8000-byte upload.
            const Bytes data(0x2000, 0x5A);
            r = DFU_Internal_Update_Calibration_Data(&handle_, data.data(), uint32_t(data.size()));
        } else {
            const uint32_t kinds[] = {1};
            const char* texts[] = {"Maker"};
            r = DFU_Internal_Update_Strings(&handle_, 1, kinds, texts);
        }
        EXPECT_EQ(r, DFU_ERR_PARAMETER_BLOCK);
        // 0xA1 is the device-to-host class request type, so an upload was made and the sector was
        // read before it was refused.
        EXPECT_GT(count_requests(cam.a.device, 0xA1, kUpload), 0u);
        EXPECT_EQ(count_requests(cam.a.device, kDfuOut, kDnload), 0u);
        EXPECT_EQ(flash(cam.a.camera), before);
        DFU_Finalize(&handle_);
    }
}

// These argument and size checks fail before any control transfer, so the device log stays empty.
TEST_F(ParameterSector, RefusedSizesAndArgumentsTouchNoDevice) {
    Camera cam = camera_with_sector({});
    const Bytes data(8192, 1);
    EXPECT_EQ(DFU_Internal_Update_Calibration_Data(&handle_, data.data(), 4095), DFU_ERR_PARAMETER_BLOCK);
    // A size of 0 gives 5, as the 4095 size below one unit does.
    EXPECT_EQ(DFU_Internal_Update_Calibration_Data(&handle_, data.data(), 0), 5);
    EXPECT_EQ(DFU_Internal_Update_Calibration_Data(&handle_, nullptr, 8192), DFU_ERR_ARGUMENT);
    EXPECT_EQ(DFU_Internal_Update_Strings(&handle_, 1, nullptr, nullptr), DFU_ERR_ARGUMENT);
    EXPECT_EQ(cam.a.device.log().controls().size(), 0u);
    // A zero handle has no context, so both calls are refused as arguments.
    DFU_Handle bare{};
    EXPECT_EQ(DFU_Internal_Update_Strings(&bare, 0, nullptr, nullptr), DFU_ERR_ARGUMENT);
    EXPECT_EQ(DFU_Internal_Update_Calibration_Data(&bare, data.data(), 8192), DFU_ERR_ARGUMENT);
}

}  // namespace

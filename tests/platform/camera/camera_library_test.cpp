// QuorvaneCamera.dll loaded by path with dlopen, driving a simulated camera
// through every entry.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera/camera_api.h"
#include "camera/camera_protocol.h"
#include "dynlib/dynlib.h"
#include "sim/camera.h"
#include "sim/camera_xu.h"
#include "sim/libusb_wait.h"
#include "sim/usb_bus.h"

namespace {

// The ids the simulated runtime camera reports; tests open sessions with them.
constexpr uint16_t kVid = sim::kSimVendorId;
constexpr uint16_t kPid = sim::kSimRuntimeProductId;

// The library loaded by path, with every entry resolved.
class CameraDll {
public:
    // Empty on success, else what failed.
    std::string load(const char* path) {
        // On failure the module's error text becomes the result, so a non-empty string means the
        // load failed.
        module_ = zelm::dynlib::Module::open(path);
        if (!module_) return module_.error();
        std::string missing;
// For each entry in the list, resolves the symbol of the same name into the matching member and
// appends any name left unresolved, followed by a space.
#define QCAM_RESOLVE(name, type)       \
    name = module_.entry<type>(#name); \
    if (name == nullptr) missing += #name " ";
        QUORVANE_CAMERA_ENTRIES(QCAM_RESOLVE)
#undef QCAM_RESOLVE
        return missing;
    }

// One function pointer member per entry, null until load resolves it.
#define QCAM_SLOT(name, type) type name = nullptr;
    QUORVANE_CAMERA_ENTRIES(QCAM_SLOT)
#undef QCAM_SLOT

private:
    // The pointers are usable only while this module keeps the library loaded.
    zelm::dynlib::Module module_;
};

// Gives each flash address a byte that differs from its neighbours and also shifts every 4096
// bytes, so a misplaced block shows in comparisons. At i = 4096: 4096 × 7 + 1 = 28673, whose low
// byte is 0x01, not the 0x00 at i = 0.
uint8_t pattern(uint32_t i) { return static_cast<uint8_t>(i * 7 + (i >> 12)); }

class CameraLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        // The flash is filled with pattern before the camera is attached and the library is
        // loaded.
        camera_ = std::make_shared<sim::Camera>(sim::CameraConfig::runtime_camera());
        camera_->with_state([](sim::CameraState& s) {
            std::vector<uint8_t> image(s.flash.size());
            for (uint32_t i = 0; i < image.size(); ++i) image[i] = pattern(i);
            s.flash.write(0, image);
        });
        device_ = &bus_.attach(camera_, sim::PortPath{1, {3}});
        const std::string error = dll_.load(ZELM_CAMERA_DLL);
        ASSERT_EQ(error, "");
        // Every test starts with one session open on the runtime camera.
        ASSERT_EQ(dll_.QuorvaneCam_Init_ID(kVid, kPid), kCamOk);
    }

    void TearDown() override {
        if (dll_.QuorvaneCam_UnInit == nullptr) return;
        // Keeps calling UnInit until it stops returning kCamOk, so every session a test opened is
        // closed before the library goes.
        while (dll_.QuorvaneCam_UnInit(0) == kCamOk) {}
    }

    // Returns a copy, so later changes to the flash do not alter what a test already holds.
    std::vector<uint8_t> flash_bytes() {
        return camera_->with_state([](sim::CameraState& s) {
            auto bytes = s.flash.bytes();
            return std::vector<uint8_t>(bytes.begin(), bytes.end());
        });
    }

    // Requests the library sent to the camera since the last clear.
    size_t requests() const { return device_->log().controls().size(); }

    sim::UsbBus bus_;
    std::shared_ptr<sim::Camera> camera_;
    sim::UsbDevice* device_ = nullptr;
    CameraDll dll_;  // unloaded before the bus goes
};

TEST_F(CameraLibrary, RegistersChipMemorySensorAndIdentity) {
    camera_->with_state([](sim::CameraState& s) {
        // Values are set straight in the simulated state and then read back through the library.
        s.flash.registers[0x20A4] = 0x3E;
        const uint8_t marker[4] = {'F', 'W', 'P', 'O'};
        for (uint32_t i = 0; i < 4; ++i) s.xu.memory[0x20001000 + i] = marker[i];
        s.xu.sensor_registers[2] = 0xBEEF;
    });

    uint8_t value = 0;
    EXPECT_EQ(dll_.GetASICRegister(0, 0x20A4, &value), kCamOk);
    EXPECT_EQ(value, 0x3E);
    EXPECT_EQ(dll_.SetASICRegister(0, 0x2C09, 0x5A), kCamOk);
    // Reads the camera's own state, so the write is seen to reach the device and not just the
    // library.
    EXPECT_EQ(camera_->with_state([](sim::CameraState& s) { return s.flash.registers[0x2C09]; }), 0x5A);
    EXPECT_EQ(dll_.GetASICRegister(0, 0x2C09, &value), kCamOk);
    EXPECT_EQ(value, 0x5A);

    std::array<uint8_t, 4> memory{};
    EXPECT_EQ(dll_.GetASICRegister_Leng4(0x20001000, memory.data()), kCamOk);
    EXPECT_EQ(std::string(memory.begin(), memory.end()), "FWPO");

    int32_t sensor = -1;
    EXPECT_EQ(dll_.GetSensorRegister(0, 2, &sensor), kCamOk);
    EXPECT_EQ(sensor, 0xBEEF);

    std::array<uint8_t, 3> sub{};
    EXPECT_EQ(dll_.GetSubVersion(sub.data()), kCamOk);
    EXPECT_EQ(sub, (std::array<uint8_t, 3>{0x12, 0x34, 0x56}));

    std::vector<uint8_t> os(kCamOsInfoSize + 8, 0xEE);
    EXPECT_EQ(dll_.Get_information_OS(os.data()), kCamOk);
    // Low byte at offset 4 and high byte at offset 5.
    EXPECT_EQ(os[4] | (os[5] << 8), 0x0100);  // the camera's BCD
    EXPECT_EQ(os[kCamOsInfoSize], 0xEE) << "written past the 1568-byte block";

    uint32_t type = 0, size = 0;
    std::array<char, kCamFlashNameSize + 4> name{};
    // Filled with '#' so a missing terminator or a write past the name shows.
    name.fill('#');
    EXPECT_EQ(dll_.Get_FlashType(&type), kCamOk);
    EXPECT_EQ(type, 0x1002Du);
    EXPECT_EQ(dll_.Get_FlashTypeName(type, name.data()), kCamOk);
    EXPECT_STREQ(name.data(), "SIMFLASH 8M");
    EXPECT_EQ(dll_.Get_FlashSize(type, &size), kCamOk);
    EXPECT_EQ(size, flash_bytes().size());
    // type + 1 is a flash type this camera lacks, so the size query must fail.
    EXPECT_NE(dll_.Get_FlashSize(type + 1, &size), kCamOk) << "a type the camera does not have";
}

TEST_F(CameraLibrary, FlashNameIsTerminatedWithinItsBuffer) {
    // A 300-character name is longer than the buffer: the library keeps kCamFlashNameSize − 1
    // characters plus a terminator, and the '#' after the buffer stays.
    camera_->with_state([](sim::CameraState& s) { s.xu.flash_name = std::string(300, 'N'); });
    std::array<char, kCamFlashNameSize + 4> name;
    name.fill('#');
    ASSERT_EQ(dll_.Get_FlashTypeName(0x1002D, name.data()), kCamOk);
    EXPECT_EQ(std::strlen(name.data()), kCamFlashNameSize - 1);
    EXPECT_EQ(name[kCamFlashNameSize], '#');
}

TEST_F(CameraLibrary, ChipIdAndProtectionControls) {
    // The update library asks for 10 bytes of the 12-byte chip id: nothing beyond them is written.
    std::array<uint8_t, 16> id;
    id.fill(0xEE);
    uint32_t length = 10;
    ASSERT_EQ(dll_.GetFnXUCtrl(camproto::kSelChipId, id.data(), &length), kCamOk);
    // length comes back as the number of bytes written.
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(id[3], 'D');
    EXPECT_EQ(id[10], 0xEE);
    length = 12;
    ASSERT_EQ(dll_.GetFnXUCtrl(camproto::kSelChipId, id.data(), &length), kCamOk);
    EXPECT_EQ(length, 12u);
    // With the full 12 requested, byte 10 now holds the chip id's value.
    EXPECT_EQ(id[10], 0x06);

    // A capacity larger than the control: the camera's 4 bytes.
    std::array<uint8_t, 100> gpio{};
    // length is in and out: capacity on the way in, bytes received on the way out.
    length = gpio.size();
    ASSERT_EQ(dll_.GetFnXUCtrl(camproto::kSelGpioGet, gpio.data(), &length), kCamOk);
    EXPECT_EQ(length, 4u);
    // In the camera's starting GPIO state bit 0x02 is set and CheckWriteProtected reports 0.
    EXPECT_EQ(gpio[0] & 0x02, 0x02);
    EXPECT_EQ(dll_.CheckWriteProtected(), 0);

    gpio[0] = 0x04;  // not writable, descriptor select set
    // The write reaches the camera's GPIO state byte for byte, and protection is then reported.
    ASSERT_EQ(dll_.SetFnXUCtrl(camproto::kSelGpioSet, gpio.data(), 4), kCamOk);
    EXPECT_EQ(camera_->with_state([](sim::CameraState& s) { return s.xu.gpio[0]; }), 0x04);
    EXPECT_NE(dll_.CheckWriteProtected(), 0);

    gpio[0] = 0x0F;
    // A 1-byte write of 0x0F sets bit 0x02 again, and protection clears.
    ASSERT_EQ(dll_.SetFnXUCtrl(camproto::kSelGpioSet, gpio.data(), 1), kCamOk);
    EXPECT_EQ(dll_.CheckWriteProtected(), 0);

    // A selector the camera does not have, and arguments that cannot be served.
    length = 4;
    // An unknown selector fails as a transfer error and leaves length as it was.
    EXPECT_EQ(dll_.GetFnXUCtrl(0x33, gpio.data(), &length), kCamErrTransfer);
    EXPECT_EQ(length, 4u);
    length = 0;
    // Zero capacity, a null length and null data are each refused as invalid arguments.
    EXPECT_EQ(dll_.GetFnXUCtrl(camproto::kSelGpioGet, gpio.data(), &length), kCamErrInvalidArg);
    EXPECT_EQ(dll_.GetFnXUCtrl(camproto::kSelGpioGet, gpio.data(), nullptr), kCamErrInvalidArg);
    EXPECT_EQ(dll_.SetFnXUCtrl(camproto::kSelGpioSet, nullptr, 4), kCamErrInvalidArg);
}

TEST_F(CameraLibrary, ProtectionUnknownCountsAsProtected) {
    // When the protection query itself fails, the result counts as protected rather than
    // unprotected.
    camera_->with_state([](sim::CameraState& s) { s.xu.fail_opcodes[camproto::kOpWriteProtected] = 0x1234; });
    EXPECT_NE(dll_.CheckWriteProtected(), 0);
}

TEST_F(CameraLibrary, UploadReadsTheWholeFlash) {
    const auto expected = flash_bytes();
    // Static because the progress callback is a captureless lambda passed as a plain function
    // pointer.
    static std::vector<unsigned> progress;
    progress.clear();
    // 16 extra 0xEE bytes reveal any write past the flash size.
    std::vector<uint8_t> buffer(expected.size() + 16, 0xEE);
    ASSERT_EQ(dll_.Upload_FW(buffer.data(), 0x1002D, static_cast<uint32_t>(expected.size()),
                             [](unsigned count) { progress.push_back(count); }),
              kCamOk);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
    EXPECT_EQ(buffer[expected.size()], 0xEE);
    ASSERT_FALSE(progress.empty());
    // Progress counts only rise and end at the full flash size.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), expected.size());

    // The same bytes through the named reads, at an address that is no block boundary.
    std::vector<uint8_t> part(0x1400);
    // The three arguments after the name are address, length and buffer; 0x3F00 and 0x1400 bytes
    // are compared against the same range of the flash.
    ASSERT_EQ(dll_.O__O("read_flash_data", 3, 0x3F00, static_cast<unsigned>(part.size()), part.data()),
              kCamOk);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), expected.begin() + 0x3F00));
    std::array<uint8_t, 64> first{};
    // read_64_bytes takes an address and a buffer, and here it reads the first 64 bytes.
    ASSERT_EQ(dll_.O__O("read_64_bytes", 2, 0, first.data()), kCamOk);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), expected.begin()));

    // Past the end of the flash: refused, never a partial success.
    EXPECT_NE(dll_.Upload_FW(buffer.data(), 0x1002D, static_cast<uint32_t>(expected.size() + 16), nullptr),
              kCamOk);
}

TEST_F(CameraLibrary, EraseSectorErasesExactlyThatSector) {
    const auto before = flash_bytes();
    // Sector 3 spans bytes 3 × kCamSectorSize up to 4 × kCamSectorSize; only those become 0xFF,
    // and every other byte keeps its earlier value.
    ASSERT_EQ(dll_.Erase_Sector(3, 0x1002D), kCamOk);
    const auto after = flash_bytes();
    for (size_t i = 0; i < after.size(); ++i) {
        const bool in_sector = i >= 3 * kCamSectorSize && i < 4 * kCamSectorSize;
        ASSERT_EQ(after[i], in_sector ? 0xFF : before[i]) << "byte " << i;
    }
    const auto sectors = static_cast<uint32_t>(after.size() / kCamSectorSize);
    // sectors is one past the last sector index, so this erase is refused and the flash stays as
    // it was.
    EXPECT_NE(dll_.Erase_Sector(sectors, 0x1002D), kCamOk);
    EXPECT_EQ(flash_bytes(), after);
}

TEST_F(CameraLibrary, NamedCommandsAnswerFromTheCamera) {
    camera_->with_state([](sim::CameraState& s) {
        s.xu.ic_type = 0x6F;
        for (size_t i = 0; i < s.xu.device_hash.size(); ++i)
            s.xu.device_hash[i] = static_cast<uint8_t>(0xA0 + i);
        s.xu.flash_damaged = true;
        s.xu.features = {0, 1, 0, 9};
        s.xu.code_version = 0x4321;
        s.xu.code_offset = 0x11000;
    });

    uint8_t ic = 0;
    EXPECT_EQ(dll_.O__O("get_ic_type", 1, &ic), kCamOk);
    EXPECT_EQ(ic, 0x6F);
    // 33 bytes, so an overrun past the 32-byte hash changes the last one.
    std::array<uint8_t, 33> hash;
    hash.fill(0xEE);
    EXPECT_EQ(dll_.O__O("get_device_hash", 1, hash.data()), kCamOk);
    EXPECT_EQ(hash[0], 0xA0);
    EXPECT_EQ(hash[31], 0xA0 + 31);
    EXPECT_EQ(hash[32], 0xEE);
    uint8_t damaged = 0;
    EXPECT_EQ(dll_.O__O("check_fm25w04_status", 1, &damaged), kCamOk);
    EXPECT_NE(damaged, 0);
    // The rescue command clears the damaged flag that the status command reported.
    EXPECT_EQ(dll_.O__O("rescue_fm25w04", 0), kCamOk);
    EXPECT_EQ(dll_.O__O("check_fm25w04_status", 1, &damaged), kCamOk);
    EXPECT_EQ(damaged, 0);
    std::array<uint8_t, 22> features;
    // Byte 21 must stay 0xEE, so the features answer is at most 21 bytes.
    features.fill(0xEE);
    EXPECT_EQ(dll_.O__O("get_features", 1, features.data()), kCamOk);
    EXPECT_EQ(features[1], 1);
    EXPECT_EQ(features[2], 0);
    EXPECT_EQ(features[21], 0xEE);
    uint16_t version = 0;
    EXPECT_EQ(dll_.O__O("dfu_get_code_version_for_vantel", 1, &version), kCamOk);
    EXPECT_EQ(version, 0x4321);
    uint32_t offset = 0;
    EXPECT_EQ(dll_.O__O("GetDeviceCodeOffset", 1, &offset), kCamOk);
    EXPECT_EQ(offset, 0x11000u);

    // Each dump command switches the camera's dump mode, read back from its state.
    EXPECT_EQ(dll_.O__O("dump_dfu_all", 0), kCamOk);
    EXPECT_EQ(camera_->with_state([](sim::CameraState& s) { return s.xu.dump; }),
              sim::CameraXuState::Dump::All);
    EXPECT_EQ(dll_.O__O("dump_dfu_normal", 0), kCamOk);
    EXPECT_EQ(camera_->with_state([](sim::CameraState& s) { return s.xu.dump; }),
              sim::CameraXuState::Dump::Normal);
}

TEST_F(CameraLibrary, ClearingTablesAndCustomSectors) {
    // Table names go as strings; an unknown one returns kCamNoSuchTable and is not recorded among
    // the cleared tables.
    EXPECT_EQ(dll_.O__O("clear_app_ctrl_tables", 1, "shading table 1"), kCamOk);
    EXPECT_EQ(dll_.O__O("clear_app_ctrl_tables", 1, "af table"), kCamOk);
    EXPECT_EQ(dll_.O__O("clear_app_ctrl_tables", 1, "fix table"), kCamNoSuchTable);
    EXPECT_EQ(camera_->with_state([](sim::CameraState& s) { return s.xu.cleared_tables; }),
              (std::vector<std::string>{"shading table 1", "af table"}));

    // The custom sector of kind 1 starts two flash sectors below the parameter area.
    const uint32_t calibration = camera_->with_state(
        [](sim::CameraState& s) { return s.flash.parameter_offset - 2 * sim::Flash::kSectorSize; });
    const auto before = flash_bytes();
    EXPECT_EQ(dll_.O__O("ClearCustomSector", 1, 1), kCamOk);
    const auto after = flash_bytes();
    EXPECT_TRUE(std::all_of(after.begin() + calibration, after.begin() + calibration + kCamSectorSize,
                            [](uint8_t b) { return b == 0xFF; }));
    // Every byte before that sector is unchanged.
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + calibration, before.begin()));
    // Kind 7 is refused.
    EXPECT_NE(dll_.O__O("ClearCustomSector", 1, 7), kCamOk);

    // A camera without the table protocol says so; the tool then clears the custom sector instead.
    camera_->with_state(
        [](sim::CameraState& s) { s.xu.unsupported_named.insert(camproto::kNamedClearAppCtrlTable); });
    // When the camera lacks the table command, the call returns kCamErrUnsupported.
    EXPECT_EQ(dll_.O__O("clear_app_ctrl_tables", 1, "shading table 2"), kCamErrUnsupported);
}

TEST_F(CameraLibrary, BadNamedCallsSendNothing) {
    // Clearing the log lets requests() count only what the calls below send.
    device_->clear_log();
    uint8_t ic = 0;
    struct Case {
        const char* what;
        int result;
    };
    // Each call runs while the array is built, so all of them have run before the checks.
    const Case cases[] = {
        {"unknown name", dll_.O__O("get_everything", 1, &ic)},
        {"null name", dll_.O__O(nullptr, 0)},
        {"missing output", dll_.O__O("get_ic_type", 0)},
        {"null output", dll_.O__O("get_ic_type", 1, nullptr)},
        {"missing buffer", dll_.O__O("read_64_bytes", 1, 0)},
        {"missing length and buffer", dll_.O__O("read_flash_data", 1, 0)},
        {"zero length", dll_.O__O("read_flash_data", 3, 0, 0, &ic)},
        {"missing table name", dll_.O__O("clear_app_ctrl_tables", 0)},
        {"missing sector kind", dll_.O__O("ClearCustomSector", 0)},
    };
    // Only the unknown name is unsupported; each malformed call is an invalid argument, and none
    // reaches the camera.
    EXPECT_EQ(cases[0].result, kCamErrUnsupported);
    for (size_t i = 1; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].result, kCamErrInvalidArg) << cases[i].what;
    EXPECT_EQ(requests(), 0u);
}

TEST_F(CameraLibrary, ProductStringReachesTheCamera) {
    // A two-byte UTF-8 character is included; the bytes must arrive unchanged.
    const std::string text = "Desk Camera \xC3\xA9";
    EXPECT_EQ(dll_.SetProductString(text.c_str(), static_cast<uint32_t>(text.size()), 0), kCamOk);
    EXPECT_EQ(camera_->with_state([](sim::CameraState& s) { return s.config.product; }), text);
    // Only `length` bytes count.
    EXPECT_EQ(dll_.SetProductString("Webcam XYZ", 6, 0), kCamOk);
    EXPECT_EQ(camera_->with_state([](sim::CameraState& s) { return s.config.product; }), "Webcam");
    // One byte over kMaxProductString is refused, and so is an empty string.
    const std::string too_long(camproto::kMaxProductString + 1, 'p');
    EXPECT_EQ(dll_.SetProductString(too_long.c_str(), static_cast<uint32_t>(too_long.size()), 0),
              kCamErrInvalidArg);
    EXPECT_EQ(dll_.SetProductString("", 0, 0), kCamErrInvalidArg);
}

TEST_F(CameraLibrary, ResetReenumeratesAndTheCameraOpensAgain) {
    const uint8_t before = device_->device_number();
    ASSERT_EQ(dll_.Reset(), kCamOk);
    // settle lets the bus finish re-enumeration before the counts are read.
    bus_.settle();
    EXPECT_EQ(camera_->with_state([](sim::CameraState& s) { return s.xu.resets; }), 1u);
    EXPECT_EQ(device_->enumerations(), 2u);
    // A new device number means the old session no longer reaches the camera, so its register read
    // gets kCamErrNoDevice.
    EXPECT_NE(device_->device_number(), before);

    uint8_t value = 0;
    EXPECT_EQ(dll_.GetASICRegister(0, 0x2000, &value), kCamErrNoDevice);

    // Opening it again (as a rescan does) reaches the re-enumerated camera, also
    // while the old session is still held.
    sim::LibusbContext context;
    // Waits until libusb lists the ids again before reopening.
    ASSERT_TRUE(sim::wait_for_ids(context, kVid, kPid));
    ASSERT_EQ(dll_.QuorvaneCam_Init_ID(kVid, kPid), kCamOk);
    EXPECT_EQ(dll_.GetASICRegister(0, 0x2000, &value), kCamOk);
}

TEST_F(CameraLibrary, SessionsAreCounted) {
    // Two sessions are now open, so the first UnInit only drops the count and the other still
    // works.
    ASSERT_EQ(dll_.QuorvaneCam_Init_ID(kVid, kPid), kCamOk);  // a second user
    EXPECT_EQ(dll_.QuorvaneCam_UnInit(0), kCamOk);
    uint8_t value = 0;
    EXPECT_EQ(dll_.GetASICRegister(0, 0x2000, &value), kCamOk) << "the first UnInit closed the other session";
    EXPECT_EQ(dll_.QuorvaneCam_UnInit(0), kCamOk);
    // After the last UnInit, calls and further UnInit return kCamErrNotOpen.
    EXPECT_EQ(dll_.GetASICRegister(0, 0x2000, &value), kCamErrNotOpen);
    EXPECT_EQ(dll_.QuorvaneCam_UnInit(0), kCamErrNotOpen);
    // And it opens again afterwards.
    ASSERT_EQ(dll_.QuorvaneCam_Init_ID(kVid, kPid), kCamOk);
    EXPECT_EQ(dll_.GetASICRegister(0, 0x2000, &value), kCamOk);
}

TEST_F(CameraLibrary, ConcurrentUsersNeverMixAnswers) {
    camera_->with_state([](sim::CameraState& s) {
        // Register 0x3000 + r holds r × 3, so every answer can be checked against the register
        // asked for.
        for (uint16_t r = 0; r < 64; ++r)
            s.flash.registers[static_cast<uint16_t>(0x3000 + r)] = static_cast<uint8_t>(r * 3);
    });
    ASSERT_EQ(dll_.QuorvaneCam_Init_ID(kVid, kPid), kCamOk);
    std::atomic<int> wrong{0};
    auto user = [&](uint16_t first) {
        for (int round = 0; round < 100; ++round) {
            // Starting points 0 and 17 keep the two threads on different registers at each step,
            // so a swapped answer gives the wrong value.
            const auto reg = static_cast<uint16_t>(0x3000 + (first + round) % 64);
            uint8_t value = 0;
            if (dll_.GetASICRegister(0, reg, &value) != kCamOk ||
                value != static_cast<uint8_t>((reg - 0x3000) * 3)) {
                ++wrong;
            }
        }
    };
    std::thread a(user, 0), b(user, 17);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(CameraLibrary, CameraFailuresAreNeverSuccess) {
    // A status the camera answers passes through; a stalled or cut answer is a transfer error.
    camera_->with_state([](sim::CameraState& s) { s.xu.fail_opcodes[camproto::kOpSubVersion] = 0x55AA; });
    std::array<uint8_t, 3> sub{0xEE, 0xEE, 0xEE};
    EXPECT_EQ(dll_.GetSubVersion(sub.data()), 0x55AA);
    EXPECT_EQ(sub[0], 0xEE);

    const sim::Match answer{camproto::kRequestTypeGet,
                            camproto::kRequestGetCur,
                            camproto::request_value(camproto::kSelAnswer),
                            {}};
    // The answer to the next size query comes back cut short, which must give a transfer error and
    // leave size at 0.
    device_->inject(sim::FaultRule::at(answer, sim::fault::short_answer(9)));
    uint8_t value = 0xEE;
    uint32_t size = 0;
    EXPECT_EQ(dll_.Get_FlashSize(0x1002D, &size), kCamErrTransfer);
    EXPECT_EQ(size, 0u);
    // A stalled answer to the register read also fails, and value keeps 0xEE.
    device_->inject(sim::FaultRule::at(answer, sim::fault::stall()));
    EXPECT_EQ(dll_.GetASICRegister(0, 0x2000, &value), kCamErrTransfer);
    EXPECT_EQ(value, 0xEE);
    device_->inject(sim::FaultRule::on(sim::xu_command(camproto::kOpNamed, camproto::kNamedGetIcType),
                                       sim::fault::stall()));
    EXPECT_EQ(dll_.O__O("get_ic_type", 1, &value), kCamErrTransfer);
    EXPECT_EQ(value, 0xEE);
    // Later exchanges are in step again.
    EXPECT_EQ(dll_.GetASICRegister(0, 0x2000, &value), kCamOk);

    // A command lost on the way: the answer the camera holds is the previous
    // register read's, which must not pass for this one.
    camera_->with_state([](sim::CameraState& s) { s.flash.registers[0x2001] = 0x77; });
    // The register read command gets only an acknowledgement, so the answer the camera holds
    // belongs to the earlier read of 0x2000 and must be rejected.
    device_->inject(
        sim::FaultRule::on(sim::xu_command(camproto::kOpRegRead), sim::fault::reply(sim::Reply::ack())));
    value = 0xEE;
    EXPECT_EQ(dll_.GetASICRegister(0, 0x2001, &value), kCamErrTransfer);
    EXPECT_EQ(value, 0xEE);
    // The next read, without the fault, returns the new value 0x77.
    EXPECT_EQ(dll_.GetASICRegister(0, 0x2001, &value), kCamOk);
    EXPECT_EQ(value, 0x77);
}

TEST_F(CameraLibrary, CameraVanishingMidUploadFailsTheUpload) {
    // The fault hits the fifth flash read command, so four reads of kMaxData bytes finish first,
    // and the last progress count is 4 × kMaxData.
    device_->inject(sim::FaultRule::on(sim::xu_command(camproto::kOpFlashRead), sim::fault::vanish(), 5));
    // Static for the same reason as progress above: the callback cannot capture.
    static unsigned last;
    last = 0;
    const auto size = static_cast<uint32_t>(flash_bytes().size());
    std::vector<uint8_t> buffer(size);
    EXPECT_EQ(dll_.Upload_FW(buffer.data(), 0x1002D, size, [](unsigned count) { last = count; }),
              kCamErrNoDevice);
    EXPECT_EQ(last, 4 * camproto::kMaxData);
    uint8_t value = 0;
    // Once the camera is gone, the session reports no device and reopening finds nothing.
    EXPECT_EQ(dll_.GetASICRegister(0, 0x2000, &value), kCamErrNoDevice);
    EXPECT_EQ(dll_.QuorvaneCam_Init_ID(kVid, kPid), kCamErrNotFound);
}

// Without the fixture's camera.
TEST(CameraLibraryOpen, AnIdNoCameraHasIsNotFound) {
    // A separate bus with one runtime camera and one DFU-mode camera, and no session opened.
    sim::UsbBus bus;
    auto camera = std::make_shared<sim::Camera>(sim::CameraConfig::runtime_camera());
    bus.attach(camera, sim::PortPath{1, {2}});
    auto dfu = std::make_shared<sim::Camera>(sim::CameraConfig::dfu_camera());
    bus.attach(dfu, sim::PortPath{1, {4}});
    CameraDll dll;
    ASSERT_EQ(dll.load(ZELM_CAMERA_DLL), "");

    // 0x7777 is a product id that no attached camera has.
    EXPECT_EQ(dll.QuorvaneCam_Init_ID(kVid, 0x7777), kCamErrNotFound);
    // A camera in DFU mode has no control interface to open.
    EXPECT_EQ(dll.QuorvaneCam_Init_ID(kVid, sim::kSimDfuProductId), kCamErrNotFound);
    uint8_t value = 0;
    // With no session open, calls, UnInit and named commands all return kCamErrNotOpen.
    EXPECT_EQ(dll.GetASICRegister(0, 0x2000, &value), kCamErrNotOpen);
    EXPECT_EQ(dll.QuorvaneCam_UnInit(0), kCamErrNotOpen);
    EXPECT_EQ(dll.O__O("get_ic_type", 1, &value), kCamErrNotOpen);
}

}  // namespace

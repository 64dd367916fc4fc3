// Extension commands and the firmware status against simulated cameras.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "camera/camera_protocol.h"
#include "ext_sim_fixture.h"
#include "extension/extension.h"
#include "prepare/camera_library.h"
#include "sim/camera_extension.h"
#include "support/planted_files.h"
#include "support/scoped_temp_dir.h"
#include "support/temp_folder.h"
#include "symbols/sym_list.h"
#include "system/hook.h"
#include "system/system.h"
#include "system/utf.h"
#include "vendor/maker_ids.h"
#include "vendor/message_polling.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Value that dfu_extension_call returns when a command leaves its own return as is; several tests
// expect it both as the return and in the result output.
constexpr int kDefault = kExtensionDefaultResult;
// DFU class request codes: UPLOAD is 2 and DETACH is 0. The symbol file comes from the camera as a
// DFU upload, so tests match uploads on bmRequestType 0xA1 with this code.
constexpr uint8_t kUploadRequest = 2;
constexpr uint8_t kDetachRequest = 0;

// One symbol per line as address, size and name, both numbers read as hex ("10" gives 0x10). The
// blank line is skipped, and the line whose address starts with 01 is left out, so the list holds
// main, counter and table (count 3) and a search for not_a_symbol fails.
const char kSymbols[] =
    "00401000 20 main\n"
    "\n"
    "00402000 10 counter\n"
    "01403000 8 not_a_symbol\n"
    "00404000 4 table\n";

class Extension : public ExtSim {
protected:
    // Attaches an extension camera and loads its symbol file with the text packed by
    // sim::symbol_container, the form the library unpacks.
    Attached camera_with_symbols(const std::string& text) {
        Attached a = attach_and_init(extension_camera());
        a.camera.with_state(
            [&](sim::CameraState& s) { s.extension.symbol_file = sim::symbol_container(text); });
        return a;
    }
    // What "get_dfu_sym_buffer" hands out: its result, the text (freed here;
    // none when null) and the length.
    struct SymbolBuffer {
        // -7 is a sentinel: it stays only if the command never writes its result.
        int result = -7;
        std::optional<std::string> text;
        uint32_t length = 0;
    };
    // The text is copied into the optional before std::free, so the string handed out must be one
    // the caller frees with free; a null text leaves the optional empty.
    SymbolBuffer symbol_buffer() {
        SymbolBuffer got;
        char* text = nullptr;
        dfu_extension_call(&handle_, "get_dfu_sym_buffer", &got.result, &text, &got.length);
        if (text) got.text = text;
        std::free(text);
        return got;
    }
    // Counts the symbol-file uploads the camera has served, which shows whether a command reused
    // the kept list or fetched again.
    static unsigned symbol_uploads(sim::Camera& cam) {
        return cam.with_state([](sim::CameraState& s) { return s.extension.symbol_uploads; });
    }
};

// Whole file as text; a missing file gives an empty string.
std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---- Firmware status -----------------------------------------------------

TEST_F(Extension, FirmwareStatusIsWrittenAndReadBack) {
    // The run-time camera starts with status 0x01, which the first read must see before anything
    // is set.
    Attached a = attach_and_init(sim::CameraConfig::runtime_camera());
    uint8_t status = 0;
    ASSERT_EQ(DFU_Internal_GetFWStatus(&handle_, &status), 0);
    EXPECT_EQ(status, 0x01);
    ASSERT_EQ(DFU_Internal_SetFWStatus(&handle_, 0x5A), 0);
    EXPECT_EQ(a.camera.fw_status(), 0x5A);
    ASSERT_EQ(DFU_Internal_GetFWStatus(&handle_, &status), 0);
    EXPECT_EQ(status, 0x5A);
    EXPECT_TRUE(logged(" [util] FW Status : 0x5A"));
    EXPECT_TRUE(logged(" [util] Set FW Status to 0x5A"));
    EXPECT_FALSE(device_open());  // opened for each call only

    // An answer without the status byte is a failure; the output stays.
    a.device.inject(
        sim::FaultRule::at(sim::Match::request(0x80, 0x1A, 0x00), sim::fault::short_answer(0), 1, 0));
    // Preset to a value no call writes, so a changed byte would show that the failing read still
    // touched the output.
    status = 0x77;
    EXPECT_LT(DFU_Internal_GetFWStatus(&handle_, &status), 0);
    EXPECT_EQ(status, 0x77);
    a.device.clear_faults();
    // A stall on the set request (0x00, 0x1B) makes the call return LIBUSB_ERROR_PIPE; the log
    // shows the same code as -9.
    a.device.inject(sim::FaultRule::at(sim::Match::request(0x00, 0x1B), sim::fault::stall(), 1, 0));
    EXPECT_EQ(DFU_Internal_SetFWStatus(&handle_, 0x22), LIBUSB_ERROR_PIPE);
    EXPECT_TRUE(logged(" [util] Not support set_fw_status(-9)..."));

    // A zeroed handle has no context, so both calls are refused with DFU_ERR_ARGUMENT before any
    // transfer, as is a null status pointer.
    DFU_Handle bare{};
    EXPECT_EQ(DFU_Internal_GetFWStatus(&bare, &status), DFU_ERR_ARGUMENT);
    EXPECT_EQ(DFU_Internal_SetFWStatus(&bare, 1), DFU_ERR_ARGUMENT);
    EXPECT_EQ(DFU_Internal_GetFWStatus(&handle_, nullptr), DFU_ERR_ARGUMENT);
}

// ---- Symbol file ---------------------------------------------------------

TEST_F(Extension, SymbolFileIsUnpackedAndSymbolsAreFound) {
    Attached a = camera_with_symbols(kSymbols);

    // The buffer comes back whole: same bytes as kSymbols and a length without a terminating zero.
    const SymbolBuffer got = symbol_buffer();
    ASSERT_EQ(got.result, 0);
    ASSERT_TRUE(got.text);
    EXPECT_EQ(*got.text, kSymbols);
    EXPECT_EQ(got.length, std::strlen(kSymbols));
    // The first upload of the symbol file is sent with wValue 0x1000.
    EXPECT_EQ(a.device.log().controls(sim::Match::request(0xA1, kUploadRequest)).front().setup.wValue,
              0x1000);
    // The device is opened for the command only and closed again afterwards.
    EXPECT_FALSE(device_open());

    // The list is built once and kept.
    int count = -7;
    // The list comes back as a linked chain through next, in file order.
    SymbolNode* head = nullptr;
    dfu_extension_call(&handle_, "get_dfu_sym_list", &count, &head);
    ASSERT_EQ(count, 3);
    ASSERT_NE(head, nullptr);
    EXPECT_STREQ(head->name, "main");
    EXPECT_STREQ(head->next->name, "counter");
    EXPECT_STREQ(head->next->next->name, "table");
    // A second call hands back the same head pointer, so the list is built on the first call and
    // then reused.
    SymbolNode* again = nullptr;
    dfu_extension_call(&handle_, "get_dfu_sym_list", &count, &again);
    EXPECT_EQ(again, head);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(symbol_uploads(a.camera), 2u);  // the buffer, then the list once

    int result = -7;
    uint32_t address = 0, size = 0;
    // The search uses the kept list, so it adds no upload; it reports the symbol's address and
    // size.
    dfu_extension_call(&handle_, "search_variable_addr", &result, "counter", &address, &size);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(address, 0x402000u);
    EXPECT_EQ(size, 0x10u);
    // Preset so the failed search can be seen to leave both outputs untouched.
    address = 5;
    size = 6;
    dfu_extension_call(&handle_, "search_variable_addr", &result, "not_a_symbol", &address, &size);
    EXPECT_EQ(result, DFU_ERR_FILE);
    EXPECT_EQ(address, 5u);
    EXPECT_EQ(size, 6u);
    // Still two uploads: neither search fetched the file again.
    EXPECT_EQ(symbol_uploads(a.camera), 2u);
}

// The temporary files go with the command, unless Shift is held.
TEST_F(Extension, SymbolTempFilesStayOnlyWhileShiftIsHeld) {
    Attached a = camera_with_symbols(kSymbols);
    // A private folder, so the files the command leaves can be counted without interference from
    // other tests.
    const zelm::test::TempFolder folder("ext-shift");
    const std::filesystem::path& tmpl = folder.path();
    ASSERT_FALSE(tmpl.empty());
    // While temp_dir lives, the command's temporary files go under tmpl, which files_left walks.
    const zelm::test::ScopedTempDir temp_dir(tmpl);
    auto files_left = [&] {
        size_t n = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(tmpl))
            n += e.is_regular_file() ? 1 : 0;
        return n;
    };
    // Without Shift, the first pass must leave no file. With Shift, the second pass must leave
    // two, and since the first left none, both are from that pass.
    for (bool shift : {false, true}) {
        int result = -7;
        char* text = nullptr;
        uint32_t length = 0;
        {
            // The hook answers the Shift query only for this block; leaving the braces puts the
            // previous key source back before the count.
            const zelm::sys::ScopedHook<&zelm::sys::set_shift_key_source> key{[shift] { return shift; }};
            dfu_extension_call(&handle_, "get_dfu_sym_buffer", &result, &text, &length);
        }
        EXPECT_EQ(result, 0);
        // Freed with std::free, as symbol_buffer does.
        std::free(text);
        EXPECT_EQ(files_left(), shift ? 2u : 0u) << "shift " << shift;
    }
}

// In a temp folder that others may write and that is not sticky, another
// account replaces every file while the symbol file is uploaded: the text
// comes from the camera all the same, and no file is left.
TEST_F(Extension, SymbolFilesReplacedInTheTempFolderAreNotWhatIsRead) {
    // The camera's real symbols are what must come back, whatever lies in the folder.
    Attached a = camera_with_symbols(kSymbols);
    const zelm::test::TempFolder folder("ext-planted");
    ASSERT_FALSE(folder.path().empty());
    ::chmod(folder.path().c_str(), 0777);
    const zelm::test::ScopedTempDir temp_dir(folder.path());
    const std::vector<uint8_t> planted = sim::symbol_container("00409999 4 planted\n");
    // On the first upload request only, every file in the folder is replaced with a planted
    // container before the request goes on to the camera. That is the window in which the
    // command's own files exist.
    a.device.inject(sim::FaultRule::at(
        sim::Match::request(0xA1, kUploadRequest),
        [&](const sim::ControlRequest&, const sim::PassOn& pass_on) {
            zelm::test::ReplaceEveryFile(folder.path(), std::string(planted.begin(), planted.end()));
            return pass_on();
        },
        1, 0));
    const SymbolBuffer got = symbol_buffer();
    ASSERT_EQ(got.result, 0);
    ASSERT_TRUE(got.text);
    // The text is still kSymbols, not the planted symbol, so what is read is not the replaced
    // file.
    EXPECT_EQ(*got.text, kSymbols);
    // The folder is empty afterwards: the command removed its files even after they were replaced.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

// A search with no list yet builds it first, with exactly one upload.
TEST_F(Extension, SearchBuildsTheListFirst) {
    Attached a = camera_with_symbols(kSymbols);
    int result = -7;
    uint32_t address = 0, size = 0;
    dfu_extension_call(&handle_, "search_variable_addr", &result, "table", &address, &size);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(address, 0x404000u);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(symbol_uploads(a.camera), 1u);
}

TEST_F(Extension, SymbolFileIsWrittenWhereAsked) {
    Attached a = camera_with_symbols(kSymbols);
    // An empty path: the library names the file and writes the name back.
    wchar_t path[260] = L"";
    int result = -7;
    dfu_extension_call(&handle_, "get_dfu_sym_file", &result, path);
    ASSERT_EQ(result, 0);
    // The library wrote the chosen path into the caller's buffer as a wide string.
    const std::string made = zelm::sys::wide_to_utf8(path);
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(read_text(made), kSymbols);
    // The made file's parent folder is removed with it, so nothing is left in the temp area.
    std::filesystem::remove_all(std::filesystem::path(made).parent_path());

    // The caller's own path.
    const std::filesystem::path own = std::filesystem::temp_directory_path() / "ext_symbols_test.txt";
    std::wstring wide = own.wstring();
    // A 260-wide buffer, the path followed by zeros, so the string is terminated and there is room
    // the library may write into.
    std::vector<wchar_t> buffer(wide.begin(), wide.end());
    buffer.resize(260, L'\0');
    dfu_extension_call(&handle_, "get_dfu_sym_file", &result, buffer.data());
    EXPECT_EQ(result, 0);
    EXPECT_EQ(read_text(own.string()), kSymbols);
    // The caller's own path comes back unchanged.
    EXPECT_EQ(std::wstring(buffer.data()), wide);
    std::filesystem::remove(own);
}

TEST_F(Extension, SymbolCommandsWithoutSymbols) {
    struct Case {
        const char* name;
        std::vector<uint8_t> codes;
        std::optional<std::vector<uint8_t>> file;  // none: the upload stalls
        int buffer_result;
        const char* buffer_text;  // nullptr: no text
        int list_count;
        int search_result;
    };
    // Each row gives the camera's extension codes, its symbol file, and the expected result of the
    // buffer, list and search commands.
    const Case cases[] = {
        // Without the symbol selector nothing is uploaded.
        {"no capability", {0x80, 0xC0}, sim::symbol_container(kSymbols), 1, nullptr, 1, 74},
        // An empty symbol text gives an empty list.
        {"empty text", {0x80, 0xC0, 0xC1}, sim::symbol_container(""), 0, "", 0, 74},
        // An upload of nothing: the camera holds no symbols.
        {"empty symbol file", {0x80, 0xC0, 0xC1}, std::vector<uint8_t>(), 0, nullptr, 0, 74},
        {"upload refused",
         {0x80, 0xC0, 0xC1},
         std::nullopt,
         LIBUSB_ERROR_PIPE,
         nullptr,
         LIBUSB_ERROR_PIPE,
         74},
    };
    // Each case attaches a new camera and finalizes at the end, so no list is kept from one case
    // to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::CameraConfig config = extension_camera();
        config.extension_codes = c.codes;
        Attached a = attach_and_init(config);
        a.camera.with_state([&](sim::CameraState& s) {
            // Without a file the camera's default is kept; the stall is set up elsewhere, as the
            // field comment says.
            if (c.file) s.extension.symbol_file = *c.file;
        });
        int result = -7;
        char* text = nullptr;
        // A non-zero preset, to catch whether the failing cases still reset the length.
        uint32_t length = 9;
        dfu_extension_call(&handle_, "get_dfu_sym_buffer", &result, &text, &length);
        EXPECT_EQ(result, c.buffer_result);
        if (c.buffer_text) {
            ASSERT_NE(text, nullptr);
            EXPECT_STREQ(text, c.buffer_text);
        } else {
            EXPECT_EQ(text, nullptr);
        }
        std::free(text);

        int count = -7;
        // A non-null preset, so the check below proves the command wrote null rather than left the
        // pointer alone.
        SymbolNode* head = reinterpret_cast<SymbolNode*>(0x1);
        dfu_extension_call(&handle_, "get_dfu_sym_list", &count, &head);
        EXPECT_EQ(count, c.list_count);
        EXPECT_EQ(head, nullptr);
        uint32_t address = 5, size = 6;
        dfu_extension_call(&handle_, "search_variable_addr", &result, "main", &address, &size);
        EXPECT_EQ(result, c.search_result);
        EXPECT_EQ(address, 5u);
        // Without the 0xC1 selector, no upload request is sent to the camera at all.
        if (c.codes.size() == 2) {
            EXPECT_EQ(count_requests(a.device, 0xA1, kUploadRequest), 0u);
        }
        // Drops the context, so the next case's attach starts without this camera's kept state.
        DFU_Finalize(&handle_);
    }
}

// ---- Camera library commands ---------------------------------------------

TEST_F(Extension, SensorTypeIsReadThroughItsRegisterSequence) {
    // Each of the three products runs the sensor register sequence.
    for (uint16_t product : {uint16_t(0x2BAE), uint16_t(0x2BB0), uint16_t(0x2BB2)}) {
        SCOPED_TRACE(product);
        sim::CameraConfig config = extension_camera();
        config.runtime = sim::runtime_personality(kMakerVendorId, product);
        Attached a = attach_and_init(config);
        // Presets the registers the sequence reads and changes, and the sensor value the camera
        // reports.
        a.camera.with_state([](sim::CameraState& s) {
            s.flash.registers[0x20E9] = 0x00;
            s.flash.registers[0x2090] = 0xFF;
            s.flash.registers[0x275E] = 0xFF;
            s.xu.sensor_registers[2] = 0x5A31;
        });
        // The camera library path must be set before get_sensor_type, which loads the library for
        // the call.
        dfu_extension_call(&handle_, "update_dll_path", camera_dll_path());
        int result = -7;
        int32_t sensor = 0;
        // The call returns the result it also writes: 0 on success.
        EXPECT_EQ(dfu_extension_call(&handle_, "get_sensor_type", &result, &sensor), 0);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(sensor, 0x5A31);
        // After the run, each register the sequence wrote holds its final value, checked one by
        // one below.
        const auto regs = a.camera.with_state([](sim::CameraState& s) { return s.flash.registers; });
        EXPECT_EQ(regs.at(0x2015), 0x00);
        EXPECT_EQ(regs.at(0x2004), 0x78);
        EXPECT_EQ(regs.at(0x2600), 0x4A);
        EXPECT_EQ(regs.at(0x2785), 0x00);
        EXPECT_EQ(regs.at(0x20E9), 0x01);
        EXPECT_EQ(regs.at(0x275E), 0x7F & 0xDF);  // 0xFF & 0x1F | 0x60, then & 0xDF
        EXPECT_EQ(regs.at(0x2044), 0x00);
        // 0x2090: bit 4 cleared on the way up; bit 0 (and bit 1, which 0x2BB0
        // never sets) cleared on the way down.
        EXPECT_EQ(regs.at(0x2090), product == 0x2BB0 ? 0xEE : 0xEC);
        EXPECT_FALSE(dfu_camera_has(&DfuCameraFunctionTable::GetSensorRegister));  // unloaded at the end
        DFU_Finalize(&handle_);
    }
}

TEST_F(Extension, SensorTypeStopsAtTheFirstFailingRegisterCall) {
    sim::CameraConfig config = extension_camera();
    config.runtime = sim::runtime_personality(kMakerVendorId, 0x2BB0);
    Attached a = attach_and_init(config);
    // The sensor read fails with 0x1234, which comes back both as the return value and as the
    // result.
    a.camera.with_state([](sim::CameraState& s) { s.xu.fail_opcodes[camproto::kOpSensorRead] = 0x1234; });
    dfu_extension_call(&handle_, "update_dll_path", camera_dll_path());
    int result = -7;
    int32_t sensor = -1;
    EXPECT_EQ(dfu_extension_call(&handle_, "get_sensor_type", &result, &sensor), 0x1234);
    EXPECT_EQ(result, 0x1234);
    // The sensor output keeps its preset -1 when the read fails.
    EXPECT_EQ(sensor, -1);
    // Nothing after the sensor read ran.
    const auto regs = a.camera.with_state([](sim::CameraState& s) { return s.flash.registers; });
    // 0x2785 keeps 0x08, the value the sequence wrote before the read, where a full run ends with
    // 0x00.
    EXPECT_EQ(regs.at(0x2785), 0x08);
}

TEST_F(Extension, SensorTypeOfAnotherDeviceIsRefused) {
    // extension_camera's run-time personality is none of the sequence's products.
    Attached a = attach_and_init(extension_camera());
    int result = -7;
    int32_t sensor = -1;
    EXPECT_EQ(dfu_extension_call(&handle_, "get_sensor_type", &result, &sensor), kDefault);
    EXPECT_EQ(result, kDefault);
    EXPECT_TRUE(logged("[Warning] Get Sensor Type -> devic ID not match!"));
    // No register was written, so the refusal comes before any step of the sequence.
    EXPECT_EQ(a.camera.with_state([](sim::CameraState& s) { return s.flash.registers.size(); }), 0u);
}

TEST_F(Extension, GpioPortBytes) {
    Attached a = attach_and_init(extension_camera());
    a.camera.with_state([](sim::CameraState& s) { s.xu.gpio = {0x06, 0x11, 0x22, 0x33}; });
    dfu_extension_call(&handle_, "update_dll_path", camera_dll_path());
    // The expected bytes fit one port byte per eight GPIO numbers for 2, 9 and 20 (bytes 0, 1 and
    // 2); 0x107 reads byte 0 as 2 does.
    for (auto [gpio, port] :
         {std::pair{2, 0x06}, std::pair{9, 0x11}, std::pair{20, 0x22}, std::pair{0x107, 0x06}}) {
        int result = -7;
        uint8_t byte = 0;
        dfu_extension_call(&handle_, "get_gpio_status", &result, gpio, &byte);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(byte, port) << gpio;
    }
    // A library file that does not load: the result is still 0 and the byte stays.
    UnloadCameraLibrary();
    const std::filesystem::path broken = std::filesystem::temp_directory_path() / "ext_not_a_library.dll";
    std::ofstream(broken) << "not a library";
    const std::wstring broken_path = broken.wstring();
    dfu_extension_call(&handle_, "update_dll_path", broken_path.c_str());
    int result = -7;
    uint8_t byte = 0x99;
    dfu_extension_call(&handle_, "get_gpio_status", &result, 2, &byte);
    // A failed load still reports 0, and only the untouched 0x99 shows that nothing was read.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(byte, 0x99);
    std::filesystem::remove(broken);
}

// ---- Device commands -----------------------------------------------------

TEST_F(Extension, DetachOnlyFromTheOtherMode) {
    struct Case {
        const char* command;
        bool dfu_camera;
        bool sent;
    };
    // A detach goes out only when the camera is in the other mode. Run-time to DFU, or DFU to
    // run-time, sends exactly one DFU_DETACH; otherwise nothing is sent.
    const Case cases[] = {
        {"detach_to_dfu_mode", false, true},
        {"detach_to_dfu_mode", true, false},
        {"detach_to_app_mode", false, false},
        {"detach_to_app_mode", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + (c.dfu_camera ? " in DFU mode" : " in run-time mode"));
        sim::CameraConfig config = extension_camera();
        if (c.dfu_camera) {
            config.start_in_dfu = true;
            config.dfu.functional.wTransferSize = 1024;
        }
        Attached a = attach_and_init(config);
        int result = -7;
        // Returns kDefault, with a result of 0 even when no detach was needed.
        EXPECT_EQ(dfu_extension_call(&handle_, c.command, &result), kDefault);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(count_requests(a.device, 0x21, kDetachRequest), c.sent ? 1u : 0u);
        // Finalized per case, so each row attaches its own camera.
        DFU_Finalize(&handle_);
    }
}

TEST_F(Extension, DeviceDescriptorAndStatus) {
    Attached a = attach_and_init(extension_camera());
    int result = -7;
    // 18 bytes is the size of a USB device descriptor.
    uint8_t descriptor[18] = {};
    dfu_extension_call(&handle_, "get_device_descriptor", &result, descriptor);
    EXPECT_EQ(result, 0);
    const Bytes expected = a.camera.with_state([](sim::CameraState& s) { return sim::device_descriptor(s); });
    // The bytes match the simulated camera's own descriptor exactly.
    EXPECT_EQ(Bytes(descriptor, descriptor + 18), expected);

    dfu_extension_call(&handle_, "dfu_get_status", &result);
    EXPECT_EQ(result, 6);
    EXPECT_EQ(handle_.context->status.bState, 0);  // appIDLE
    // The status command, too, opens the device only for the call.
    EXPECT_FALSE(device_open());
}

TEST_F(Extension, UploadBufferPassesThrough) {
    Attached a = attach_and_init(extension_camera());
    // The camera's upload holds 8192 bytes, which must all come back.
    a.camera.with_state([](sim::CameraState& s) { s.dfu.upload.size = 8192; });
    int result = -7;
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    dfu_extension_call(&handle_, "dfu_internal_upload_buffer", &result, &buffer, &size, 1);
    ASSERT_EQ(result, 0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(size, 8192u);
    // The returned buffer is the caller's to free with std::free.
    std::free(buffer);
    // The upload leaves the camera in run-time mode.
    EXPECT_EQ(a.camera.mode(), sim::Mode::Runtime);
}

TEST_F(Extension, DataCommandsRunWhenTheDeviceIsGone) {
    Attached a = attach_and_init(extension_camera());
    // With the device gone, only commands on caller data can still do their work.
    bus_.unplug(a.device);

    const uint8_t data[] = {9, 8, 7};
    int result = -7;
    uint32_t crc = 0;
    dfu_extension_call(&handle_, "calc_crc", &result, data, 3, &crc);
    EXPECT_EQ(result, 0);
    // A real CRC, not the 0xFFFFFFFF that an empty input gives.
    EXPECT_NE(crc, 0xFFFFFFFFu);

    // A device command does not run and its outputs are defined.
    uint8_t descriptor[18];
    // Preset to 0xAA, so the all-zero result proves the failed command cleared the descriptor.
    std::memset(descriptor, 0xAA, sizeof descriptor);
    result = -7;
    EXPECT_EQ(dfu_extension_call(&handle_, "get_device_descriptor", &result, descriptor), kDefault);
    EXPECT_EQ(result, kDefault);
    EXPECT_EQ(Bytes(descriptor, descriptor + 18), Bytes(18, 0));
    // A non-null preset, which the failed command must reset to null, along with a zero length.
    char* text = reinterpret_cast<char*>(0x1);
    uint32_t length = 3;
    EXPECT_EQ(dfu_extension_call(&handle_, "get_dfu_sym_buffer", &result, &text, &length), kDefault);
    EXPECT_EQ(result, kDefault);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(length, 0u);
}

TEST_F(Extension, PollingKeepsTheDeviceOpenUntilStopped) {
    Attached a = attach_and_init(extension_camera());
    // Polling opens the device and keeps it open while its thread runs.
    dfu_extension_call(&handle_, "start_polling_msg_fifo");
    EXPECT_TRUE(device_open());
    EXPECT_TRUE(dfu_qvit_polling_running());
    a.camera.push_message("hello from the camera");
    // Waits up to about two seconds (1000 times 2 ms) for the polling thread to deliver the
    // message.
    for (int i = 0; i < 1000 && messages().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_FALSE(messages().empty());
    EXPECT_NE(messages().front().find("hello from the camera"), std::string::npos);

    // A command meanwhile leaves the polling alone.
    int result = -7;
    // The status command runs while polling is on and leaves the polling thread running.
    dfu_extension_call(&handle_, "dfu_get_status", &result);
    EXPECT_EQ(result, 6);
    EXPECT_TRUE(dfu_qvit_polling_running());

    // Stopping the polling also closes the device that polling held open.
    dfu_extension_call(&handle_, "stop_polling_msg_fifo");
    EXPECT_FALSE(dfu_qvit_polling_running());
    EXPECT_FALSE(device_open());
}

}  // namespace

// The extension dispatcher and its commands on caller data, with a zeroed
// handle (no context, no device).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "extension/extension.h"
#include "file/dfu_crc.h"
#include "prepare/camera_library.h"
#include "prepare/white_list.h"
#include "support/temp_folder.h"
#include "symbols/sym_list.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Value that dfu_extension_call returns when a command leaves its own return as is.
constexpr int kDefault = kExtensionDefaultResult;

// Writes the n low bytes of v most significant first; v 0x0205 with n 2 gives 02 05.
void put_be(Bytes& b, size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}
// Writes the n low bytes of v least significant first; v 0x0205 with n 2 gives 05 02.
void put_le(Bytes& b, size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// image + a DFU suffix with these ids and a valid CRC (bad_crc: off by one).
Bytes with_suffix(Bytes image, uint16_t vendor, uint16_t product, uint16_t release, bool bad_crc = false) {
    // The 16-byte DFU suffix, in order: bcdDevice, idProduct, idVendor, bcdDFU 0x0100, the "UFD"
    // signature, length 16, and a CRC-32.
    const size_t at = image.size();
    image.resize(at + 16);
    put_le(image, at, release, 2);
    put_le(image, at + 2, product, 2);
    put_le(image, at + 4, vendor, 2);
    put_le(image, at + 6, 0x0100, 2);
    image[at + 8] = 'U';
    image[at + 9] = 'F';
    image[at + 10] = 'D';
    image[at + 11] = 16;
    // The CRC covers the image and the first 12 suffix bytes; adding 1 makes it wrong on purpose.
    put_le(image, at + 12, dfu_crc32(kDfuCrcInit, image.data(), at + 12) + (bad_crc ? 1 : 0), 4);
    return image;
}

class TempDir {
public:
    std::string write(const std::string& name, const Bytes& bytes) const {
        // Each file is written as raw bytes under the folder, replacing any earlier file of that
        // name.
        const std::string p = (path_ / name).string();
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return p;
    }
    std::string path(const std::string& name) const { return (path_ / name).string(); }

private:
    zelm::test::TempFolder folder_{"exttest"};
    // A reference into folder_, which is valid only because folder_ is declared, and so built,
    // before path_.
    const std::filesystem::path& path_ = folder_.path();
};

// Each test gets a zeroed handle, and TearDown resets the global white list and library path a
// command may have set.
class Extension : public ::testing::Test {
protected:
    void TearDown() override {
        dfu_set_white_list(0, nullptr, nullptr);
        dfu_set_camera_library_path(nullptr);
    }
    DFU_Handle handle_{};  // no context: nothing touches a device
    TempDir dir_;
};

// ---- Dispatcher ----------------------------------------------------------

TEST_F(Extension, NameEndsAtTheColonAndTheTextIsNeverAFormat) {
    const uint8_t data[] = {1, 2, 3};
    int result = -7;
    uint32_t crc = 0;
    // Conversions in the text would read arguments that are not there.
    EXPECT_EQ(dfu_extension_call(&handle_, "calc_crc:%s%s%n%n", &result, data, 3, &crc), kDefault);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(crc, dfu_crc32(kDfuCrcInit, data, 3));

    // Case matters, the whole name must match, and a long text is read only
    // up to its 259th character.
    for (const std::string& text : {std::string("CALC_CRC"), std::string("calc_crc2"), std::string(5000, 'c'),
                                    std::string("calc") + std::string(300, ' ') + ":"}) {
        result = -7;
        EXPECT_EQ(dfu_extension_call(&handle_, text.c_str(), &result, data, 3, &crc), kDefault);
        // No command ran, so the result keeps its -7.
        EXPECT_EQ(result, -7);
    }
    // A null handle or a null text is refused with DFU_ERR_ARGUMENT.
    EXPECT_EQ(dfu_extension_call(nullptr, "calc_crc"), DFU_ERR_ARGUMENT);
    EXPECT_EQ(dfu_extension_call(&handle_, nullptr), DFU_ERR_ARGUMENT);
}

TEST_F(Extension, SettingsAreKeptAndTheCallKeepsItsDefaultResult) {
    const uint16_t device[] = {0x2FE3, 0x1111, 0, 0};
    const uint16_t file[] = {0x2FE3, 0x2222, 0, 0};
    // The count and both arrays are stored, and the call returns kDefault.
    EXPECT_EQ(dfu_extension_call(&handle_, "update_white_list", 4u, device, file), kDefault);
    const WhiteList wl = dfu_white_list();
    EXPECT_EQ(wl.count, 4u);
    EXPECT_EQ(wl.device, device);
    EXPECT_EQ(wl.file, file);

    const wchar_t* path = L"/opt/camera/QuorvaneCamera.dll";
    EXPECT_EQ(dfu_extension_call(&handle_, "update_dll_path", path), kDefault);
    EXPECT_EQ(dfu_camera_library_path(), path);
    // These names return kDefault and read no further arguments.
    EXPECT_EQ(dfu_extension_call(&handle_, "register++"), kDefault);
    EXPECT_EQ(dfu_extension_call(&handle_, "get_dfu_extension"), kDefault);
}

TEST_F(Extension, DeviceCommandsWithoutAContextPresetTheirOutputs) {
    int result = -7;
    // A non-null preset, to prove the command resets the text to null.
    char* text = reinterpret_cast<char*>(0x1);
    uint32_t length = 99;
    // Unlike the other device commands, the symbol buffer returns DFU_ERR_ARGUMENT instead of
    // kDefault, and writes it to result as well.
    EXPECT_EQ(dfu_extension_call(&handle_, "get_dfu_sym_buffer", &result, &text, &length), DFU_ERR_ARGUMENT);
    EXPECT_EQ(result, DFU_ERR_ARGUMENT);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(length, 0u);

    uint8_t descriptor[18];
    std::memset(descriptor, 0xAA, sizeof descriptor);
    result = -7;
    EXPECT_EQ(dfu_extension_call(&handle_, "get_device_descriptor", &result, descriptor), kDefault);
    EXPECT_EQ(result, DFU_ERR_ARGUMENT);
    // Even when refused, the descriptor output is cleared to zeros.
    EXPECT_EQ(Bytes(descriptor, descriptor + 18), Bytes(18, 0));

    uint8_t* buffer = reinterpret_cast<uint8_t*>(0x1);
    uint32_t size = 5;
    EXPECT_EQ(dfu_extension_call(&handle_, "dfu_internal_upload_buffer", &result, &buffer, &size, 0),
              kDefault);
    EXPECT_EQ(result, DFU_ERR_ARGUMENT);
    // The upload buffer output is reset to null and its size to 0.
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(size, 0u);

    for (const char* cmd : {"detach_to_dfu_mode", "detach_to_app_mode", "dfu_get_status"}) {
        result = -7;
        EXPECT_EQ(dfu_extension_call(&handle_, cmd, &result), kDefault) << cmd;
        EXPECT_EQ(result, DFU_ERR_ARGUMENT) << cmd;
    }

    int count = -7;
    SymbolNode* head = reinterpret_cast<SymbolNode*>(0x1);
    dfu_extension_call(&handle_, "get_dfu_sym_list", &count, &head);
    EXPECT_EQ(count, 1);
    // The list head is written as null, with a count of 1.
    EXPECT_EQ(head, nullptr);
    uint32_t address = 5, symbol_size = 6;
    dfu_extension_call(&handle_, "search_variable_addr", &result, "main", &address, &symbol_size);
    EXPECT_EQ(result, DFU_ERR_ARGUMENT);
    // A refused search leaves the caller's address as it was.
    EXPECT_EQ(address, 5u);

    // A zeroed handle names no camera of the sensor sequence.
    int32_t sensor = -7;
    EXPECT_EQ(dfu_extension_call(&handle_, "get_sensor_type", &result, &sensor), kDefault);
    EXPECT_EQ(result, kDefault);
    EXPECT_EQ(sensor, -7);
}

// ---- CRC and image queries -----------------------------------------------

TEST_F(Extension, CalcCrcMatchesTheSuffixCrc) {
    Bytes image(1000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7);
    const Bytes file = with_suffix(image, 0x2FE3, 0x0B22, 0x0100);
    int result = -7;
    uint32_t crc = 0;
    // The length stops before the four stored CRC bytes, so the CRC is taken over the image plus
    // the first 12 suffix bytes, the same span with_suffix used.
    dfu_extension_call(&handle_, "calc_crc", &result, file.data(), int(file.size() - 4), &crc);
    EXPECT_EQ(result, 0);
    // The stored CRC, read little-endian.
    EXPECT_EQ(crc, uint32_t(file[file.size() - 4] | file[file.size() - 3] << 8 | file[file.size() - 2] << 16 |
                            uint32_t(file[file.size() - 1]) << 24));
    // A zero or negative length gives 0xFFFFFFFF with result 0.
    for (int length : {0, -5}) {
        crc = 0;
        dfu_extension_call(&handle_, "calc_crc", &result, file.data(), length, &crc);
        EXPECT_EQ(crc, 0xFFFFFFFFu);
        EXPECT_EQ(result, 0);
    }
    dfu_extension_call(&handle_, "calc_crc", &result, nullptr, 10, &crc);
    EXPECT_EQ(result, DFU_ERR_ARGUMENT);
}

TEST_F(Extension, LoadBufferInfoFillsBothRecords) {
    // Family 'A' at byte 2, then the big-endian version at 8338 and the code size at 8492, which
    // the info records must pick up.
    Bytes image(8600, 0x11);
    image[2] = 'A';
    put_be(image, 8338, 0x0205, 2);
    put_be(image, 8492, 0x00123000, 4);
    const Bytes file = with_suffix(image, 0x2FE3, 0x0B22, 0x0310);
    const uint32_t crc = file[file.size() - 4] | file[file.size() - 3] << 8 | file[file.size() - 2] << 16 |
                         uint32_t(file[file.size() - 1]) << 24;

    int result = -7;
    DFU_FirmwareInfo info{};
    dfu_extension_call(&handle_, "load_buffer_info", &result, &info, file.data(), unsigned(file.size()));
    EXPECT_EQ(result, 0);
    // The unary plus passes a copy of the field, so gtest's reference parameters never bind to the
    // struct member itself.
    EXPECT_EQ(+info.crc, crc);
    EXPECT_EQ(+info.vendor_id, 0x2FE3);
    EXPECT_EQ(+info.product_id, 0x0B22);
    EXPECT_EQ(+info.device_release, 0x0310);
    EXPECT_EQ(+info.bcd_dfu, 0x0100);
    EXPECT_EQ(+info.version, 0x0205);
    EXPECT_EQ(+info.code_size, 0x123000u);

    DFU_FirmwareInfo2 info2{};
    dfu_extension_call(&handle_, "load_buffer_info2", &result, &info2, file.data(), unsigned(file.size()));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(+info2.version, 0x0205u);
    EXPECT_EQ(+info2.code_size, 0x123000u);

    // Rejections by suffix: all-0xFFFF ids and a missing suffix give 3, a wrong CRC gives 65.
    struct Case {
        const char* name;
        Bytes file;
        int result;
    };
    const Case cases[] = {
        {"ids all 0xFFFF", with_suffix(image, 0xFFFF, 0xFFFF, 0xFFFF), 3},
        {"no suffix", image, 3},
        {"CRC does not match", with_suffix(image, 0x2FE3, 0x0B22, 0x0310, true), 65},
        // A short image: the identity fields lie outside it.
        {"short image", with_suffix(Bytes{0, 0, 'A', 0}, 0x2FE3, 0x0B22, 0x0310), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DFU_FirmwareInfo out{};
        // Preset, so the zero version seen in the short-image case proves the record was cleared.
        out.version = 0x7777;
        dfu_extension_call(&handle_, "load_buffer_info", &result, &out, c.file.data(),
                           unsigned(c.file.size()));
        EXPECT_EQ(result, c.result);
        if (c.result == 0) {
            EXPECT_EQ(+out.version, 0);
            EXPECT_EQ(+out.code_size, 0u);
        }
    }
}

TEST_F(Extension, BinaryHashByFamily) {
    // Family 'A'; the 32 bytes at 0x1018 are what comes back as the digest.
    Bytes a(0x2000, 0);
    a[2] = 'A';
    for (int i = 0; i < 32; ++i) a[0x1018 + i] = uint8_t(0xC0 + i);
    Bytes lt = a;
    lt[2] = '<';
    Bytes nine = a;
    nine[2] = '9';
    // 0x1037 bytes is one short of 0x1038, where the digest would end.
    Bytes short_a(0x1037, 0);
    short_a[2] = '>';

    struct Case {
        const char* name;
        std::string path;
        int result;
        bool digest;
    };
    const Case cases[] = {
        {"family A", dir_.write("a.bin", a), 0, true},
        {"family <", dir_.write("lt.bin", lt), 65, false},
        {"family 9", dir_.write("nine.bin", nine), 3, false},
        {"too short for the digest", dir_.write("short.bin", short_a), 3, false},
        {"missing file", dir_.path("none.bin"), 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int result = -7;
        uint8_t digest[32] = {};
        // The result is returned and also written to result; every case but family 'A' leaves the
        // digest at zeros.
        EXPECT_EQ(dfu_extension_call(&handle_, "get_binary_hash", &result, c.path.c_str(), digest), c.result);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(Bytes(digest, digest + 32),
                  c.digest ? Bytes(a.begin() + 0x1018, a.begin() + 0x1038) : Bytes(32, 0));
    }
    int result = -7;
    // Null path and digest give 0.
    EXPECT_EQ(dfu_extension_call(&handle_, "get_binary_hash", &result, nullptr, nullptr), 0);
    EXPECT_EQ(result, 0);
}

// A partitioned image: entry 0 at 4096 (one unit), the code headers at 4096
// and 8192 with the family's magics, the version at 8192 + 139.
Bytes partitioned_image(uint8_t family, uint16_t magic1, uint16_t magic2) {
    Bytes b(3 * 4096, 0);
    b[2] = family;
    // Bytes 517 to 521 give one partition entry, with start and length 1 each in 4096-byte units,
    // so entry 0 covers 4096 to 8191.
    b[517] = 1;
    put_le(b, 518, 1, 2);
    put_le(b, 520, 1, 2);
    put_le(b, 4096, magic1, 2);
    put_le(b, 8192, magic2, 2);
    // The version word 0x0417 sits 139 bytes into the second code header.
    put_le(b, 8192 + 139, 0x0417, 2);
    return b;
}

TEST_F(Extension, CodeVersionOfPartitionedImages) {
    struct Case {
        const char* name;
        Bytes image;
        uint32_t length;
        int result;
        uint32_t version;  // 0xCAFE: the caller's value stays
    };
    const Bytes d = partitioned_image('D', 0x2C95, 0x2D95);
    // Each row gives an image, the length passed, and the expected result and version.
    const Case cases[] = {
        {"family D", d, uint32_t(d.size()), 0, 0x0417},
        {"family <", partitioned_image('<', 0x2995, 0x2A95), uint32_t(d.size()), 0, 0x0417},
        {"second magic wrong", partitioned_image('D', 0x2C95, 0x2995), uint32_t(d.size()), 0, 0xCAFE},
        {"other family", partitioned_image('E', 0x2C95, 0x2D95), uint32_t(d.size()), 0, 0},
        {"second header cut off", d, 8192 + 100, 3, 0xCAFE},
        {"no partition table", d, 300, 3, 0xCAFE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int result = -7;
        // The caller's value that the command must either replace or keep.
        uint32_t version = 0xCAFE;
        dfu_extension_call(&handle_, "get_fw_code_version", &result, c.image.data(), c.length, &version);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(version, c.version);
    }
}

// ---- .smt validation -----------------------------------------------------

struct SmtPair {
    Bytes firmware;
    Bytes production;
};

// Family 'A': the production image's last entry (of three) names a section
// at 0x100 whose code is 4096 bytes; the firmware is its own 8 KB header,
// that code, a blank sector, and (with a trailer) the trailing table.
SmtPair parameter_family_pair(bool trailer) {
    // The production image is 0x6000 bytes of 0xFF, with fields written at fixed offsets.
    SmtPair p;
    p.production.assign(0x6000, 0xFF);
    Bytes& prod = p.production;
    // Three blocks; the table at 16 holds 44-byte entries, and the last one, at 16 + 88, points to
    // the section at 0x100.
    prod[6] = 3;
    put_be(prod, 16 + 44 * 2, 0x100, 4);
    for (size_t i = 0x100; i < 0x1100; ++i) prod[i] = uint8_t(i * 5 + 1);
    // In the section header: the code length 0x1000 at +304, the string area at +312, and at +316
    // the trailer's offset, or 0xFFFFFFFF for none.
    put_be(prod, 0x100 + 304, 0x1000, 4);
    put_be(prod, 0x100 + 312, 0x3000, 4);
    put_be(prod, 0x100 + 316, trailer ? 0x5000 : 0xFFFFFFFF, 4);
    put_be(prod, 60, 0, 4);  // no extra sector
    if (trailer)
        for (size_t i = 0; i < 40; ++i) prod[0x5000 + i] = uint8_t(0x40 + i);

    // The firmware is an 8 KB header of 0x33 with family 'A', then a copy of the section's 4096
    // code bytes and a 0xFF sector.
    Bytes fw(8192, 0x33);
    fw[2] = 'A';
    fw.insert(fw.end(), prod.begin() + 0x100, prod.begin() + 0x1100);
    fw.resize(fw.size() + 4096, 0xFF);
    if (trailer) {
        fw.insert(fw.end(), prod.begin() + 0x5000, prod.begin() + 0x5030);  // up to the blank row
        // 16 bytes of 0xFF after the 0x30 trailer bytes.
        fw.resize(fw.size() + 0x10, 0xFF);
    }
    p.firmware = with_suffix(fw, 0x2FE3, 0x0B22, 0x0100);
    return p;
}

// Family '<': two partitions; with two copies the second one is also kept
// at 0x5000 (the first code header's word at 0x1A).
SmtPair partitioned_pair(bool two_copies) {
    SmtPair p;
    Bytes fw(3 * 4096, 0);
    fw[2] = '<';
    for (size_t i = 3; i < 4096; ++i) fw[i] = uint8_t(i);
    // Two 5-byte partition entries: entry 0 is one unit at unit 1, and entry 1 is one unit at unit
    // 3.
    fw[517] = 2;
    put_le(fw, 518, 1, 2);
    put_le(fw, 520, 1, 2);
    put_le(fw, 523, 3, 2);
    put_le(fw, 525, 1, 2);
    for (size_t i = 4096; i < fw.size(); ++i) fw[i] = uint8_t(i * 3);
    fw[8192 + 13] = two_copies ? 1 : 0;  // byte 13 of the second code header
    fw[4096 + 0x22] = 0;
    // This word gives 0x5000 as the place of the second copy.
    put_le(fw, 4096 + 0x1A, 0x5000, 4);

    Bytes& prod = p.production;
    prod.assign(0x6000, 0xFF);
    // The production holds the header at 0, entry 0's code at 4096 and entry 1's at 3 * 4096, as
    // the table says; with two copies there is one more at 0x5000.
    std::copy_n(fw.begin(), 4096, prod.begin());
    std::copy_n(fw.begin() + 4096, 4096, prod.begin() + 4096);
    std::copy_n(fw.begin() + 8192, 4096, prod.begin() + 3 * 4096);
    if (two_copies) std::copy_n(fw.begin() + 8192, 4096, prod.begin() + 0x5000);
    p.firmware = with_suffix(fw, 0x2FE3, 0x0B22, 0x0100);
    return p;
}

TEST_F(Extension, SmtValidationComparesByFamily) {
    struct Case {
        const char* name;
        SmtPair pair;
        void (*spoil)(SmtPair&);
        int result;
    };
    // Each spoil changes one byte or field of a matching pair; every spoiled case must fail with
    // 3.
    const Case cases[] = {
        {"A agrees", parameter_family_pair(false), nullptr, 0},
        {"A with trailer agrees", parameter_family_pair(true), nullptr, 0},
        {"A code differs", parameter_family_pair(false), [](SmtPair& p) { p.production[0x800] ^= 1; }, 3},
        {"A trailer differs", parameter_family_pair(true), [](SmtPair& p) { p.production[0x5001] ^= 1; }, 3},
        {"A section past the image", parameter_family_pair(false),
         [](SmtPair& p) { put_be(p.production, 16 + 88, 0x7000, 4); }, 3},
        {"A code length past the image", parameter_family_pair(false),
         [](SmtPair& p) { put_be(p.production, 0x100 + 304, 0xFFFFFF00, 4); }, 3},
        {"A string area past the image", parameter_family_pair(false),
         [](SmtPair& p) { put_be(p.production, 0x100 + 312, 0x9000, 4); }, 3},
        {"A no blocks", parameter_family_pair(false), [](SmtPair& p) { p.production[6] = 0; }, 3},
        {"A production cut short", parameter_family_pair(false),
         [](SmtPair& p) { p.production.resize(0x120); }, 3},
        {"< agrees", partitioned_pair(false), nullptr, 0},
        {"< two copies agree", partitioned_pair(true), nullptr, 0},
        {"< second copy differs", partitioned_pair(true), [](SmtPair& p) { p.production[0x5010] ^= 1; }, 3},
        {"< header differs", partitioned_pair(false), [](SmtPair& p) { p.production[100] ^= 1; }, 3},
        {"< partition past the image", partitioned_pair(false),
         [](SmtPair& p) { put_le(p.firmware, 523, 0x7000, 2); }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, so a spoil changes only this case and not the table.
        SmtPair pair = c.pair;
        if (c.spoil) c.spoil(pair);
        // The same two names every case, so each case overwrites the last one's files.
        const std::string fw = dir_.write("fw.sfw", pair.firmware);
        const std::string prod = dir_.write("fw.smt", pair.production);
        int result = -7;
        EXPECT_EQ(dfu_extension_call(&handle_, "sfw_smt_validation", &result, fw.c_str(), prod.c_str()),
                  c.result);
        EXPECT_EQ(result, c.result);
    }
}

TEST_F(Extension, SmtValidationFilesAndFamiliesThatAreNotChecked) {
    Bytes nine(64, 0);
    nine[2] = '9';
    Bytes lt(64, 0);
    lt[2] = '<';
    const std::string nine_path = dir_.write("nine.sfw", nine);
    const std::string lt_path = dir_.write("lt.sfw", lt);
    const std::string missing = dir_.path("missing.smt");
    struct Case {
        const char* name;
        const char* firmware;
        const char* production;
        int result;
    };
    // Family 9 is never checked, so its production file is not even opened. Family '<' needs both
    // files, and a null path on either side gives 0.
    const Case cases[] = {
        {"family 9: production never opened", nine_path.c_str(), missing.c_str(), 0},
        {"family <: production missing", lt_path.c_str(), missing.c_str(), 3},
        {"firmware missing", missing.c_str(), lt_path.c_str(), 3},
        {"no production path", lt_path.c_str(), nullptr, 0},
        {"no firmware path", nullptr, lt_path.c_str(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int result = -7;
        EXPECT_EQ(dfu_extension_call(&handle_, "sfw_smt_validation", &result, c.firmware, c.production),
                  c.result);
        EXPECT_EQ(result, c.result);
    }
}

}  // namespace

// The scan's decisions that need no device (protection, built-in
// conditions) and the descriptor search of dual-descriptor images.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "fileinfo/descriptor_signature.h"
#include "scan/scan_steps.h"

using namespace tarnwick;

namespace {

// A camera library whose entries answer from this state.
struct FakeCamera {
    // Register values by address; a register not in the map answers kCamErrInvalidArg.
    std::map<uint16_t, uint8_t> registers;
    // Four-byte memory contents by address, for the marker read at the variable's address.
    std::map<uint32_t, std::array<uint8_t, 4>> memory;
    int check_write_protected = 0;
    // Defaults to 0x02, bit 1 set; rows override it.
    uint8_t gpio0 = 0x02;
} g_cam;

int FakeGetRegister(int, uint16_t reg, uint8_t* value) {
    auto it = g_cam.registers.find(reg);
    if (it == g_cam.registers.end()) return kCamErrInvalidArg;
    *value = it->second;
    return kCamOk;
}
int FakeMemory(uint32_t address, uint8_t* out4) {
    auto it = g_cam.memory.find(address);
    if (it == g_cam.memory.end()) return kCamErrInvalidArg;
    std::memcpy(out4, it->second.data(), 4);
    return kCamOk;
}
int FakeCheckWriteProtected() { return g_cam.check_write_protected; }
// Answers only selector 0x0C with room for at least one byte, returning the single GPIO byte and
// setting the length to 1.
int FakeGetFnXU(uint8_t selector, uint8_t* data, uint32_t* length) {
    if (selector != 0x0C || *length < 1) return kCamErrInvalidArg;
    data[0] = g_cam.gpio0;
    *length = 1;
    return kCamOk;
}

// The two markers are the same four bytes in opposite order.
constexpr std::array<uint8_t, 4> kFwpo = {'F', 'W', 'P', 'O'};
constexpr std::array<uint8_t, 4> kOpwf = {'O', 'P', 'W', 'F'};
// The address the symbol lookup returns when it succeeds, and where the memory marker is placed.
constexpr uint32_t kVariable = 0x8000;

// Places the marker bytes in registers 0x700..0x703, in order.
void SetMarkerRegisters(std::array<uint8_t, 4> bytes) {
    for (uint16_t i = 0; i < 4; ++i) g_cam.registers[static_cast<uint16_t>(0x700 + i)] = bytes[i];
}

struct ProtectionRow {
    const char* name;
    uint8_t chip_type;
    bool has_check;
    int check;
    bool lookup_ok;
    std::optional<std::array<uint8_t, 4>> at_variable;
    std::optional<std::array<uint8_t, 4>> in_registers;
    uint8_t reg2045;
    uint8_t gpio0;
    bool known, write_protected;
};

// Each row builds a function table with or without the check entry, fills the fake camera, and
// compares whether protection is known and whether it is write-protected.
TEST(ScanProtection, DecisionTable) {
    const ProtectionRow rows[] = {
        {"symbols: marker, gpio bit 1 clear", 0x76, true, 0, true, kFwpo, {}, 0, 0x00, true, true},
        {"symbols: reversed marker, writable", 0x80, true, 0, true, kOpwf, {}, 0, 0x02, true, false},
        {"symbols: failed lookup reads nothing", 0x76, true, 0, false, kFwpo, kFwpo, 0, 0x00, false, false},
        {"check entry says protected", 0x70, true, 1, true, {}, {}, 0, 0x02, true, true},
        {"check entry, marker at the variable", 0x70, true, 0, true, kOpwf, {}, 0, 0x00, true, false},
        {"check entry, no address: registers", 0x70, true, 0, false, {}, kFwpo, 0, 0x00, true, false},
        {"no check entry: reversed marker unknown", 0x70, false, 0, true, kOpwf, kOpwf, 0x00, 0x00, false,
         false},
        {"no check entry: 0x2045 bit 0 clear", 0x70, false, 0, true, {}, kFwpo, 0x00, 0x02, true, true},
        {"no check entry: 0x2045 bit 0 set", 0x70, false, 0, true, {}, kFwpo, 0x01, 0x00, true, false},
    };
    for (const ProtectionRow& row : rows) {
        // Resetting the whole fake per row stops registers or memory from one row from answering
        // in the next.
        g_cam = {};
        g_cam.check_write_protected = row.check;
        g_cam.gpio0 = row.gpio0;
        g_cam.registers[0x2045] = row.reg2045;
        if (row.at_variable) g_cam.memory[kVariable] = *row.at_variable;
        if (row.in_registers) SetMarkerRegisters(*row.in_registers);
        CameraFunctionTable t;
        t.GetASICRegister = FakeGetRegister;
        t.GetASICRegister_Leng4 = FakeMemory;
        t.GetFnXUCtrl = FakeGetFnXU;
        // The check entry is left unset when the row has none, which changes the path the decision
        // takes.
        if (row.has_check) t.CheckWriteProtected = FakeCheckWriteProtected;
        // The lookup is counted so each row can require it to run at most once.
        int lookups = 0;
        const tarnwick::ProtectionFacts f =
            tarnwick::DecideProtection(t, row.chip_type, [&]() -> std::optional<uint32_t> {
                ++lookups;
                return row.lookup_ok ? std::optional<uint32_t>(kVariable) : std::nullopt;
            });
        EXPECT_EQ(f.known, row.known) << row.name;
        EXPECT_EQ(f.write_protected, row.write_protected) << row.name;
        EXPECT_LE(lookups, 1) << row.name;
    }
}

// Words come in records of four; the first record passing both tests gives the index. In "second
// record", record 0 asks BCD 0x0200 under code 3 and fails for device 0x0100, record 1 (0x0100,
// code 5) passes, so the result is 1.
TEST(ScanConditions, FirstRecordWhoseTwoTestsPassAccepts) {
    struct Row {
        const char* name;
        std::vector<uint16_t> words;  // BCD, SUB, BCD code, SUB code per record
        uint16_t bcd;
        uint32_t sub;
        std::optional<size_t> accepted;
    };
    const Row rows[] = {
        {"equal", {0x0100, 0x0012, 0, 0}, 0x0100, 0x0012, 0},
        {"BCD >: device above", {0x0100, 0, 2, 0}, 0x0101, 7, 0},
        {"BCD >: device equal", {0x0100, 0, 2, 0}, 0x0100, 7, std::nullopt},
        {"SUB 2: device below", {0, 0x0050, 0, 2}, 0x0100, 0x0040, 0},
        {"SUB 4: device below", {0, 0x0050, 0, 4}, 0x0100, 0x0040, std::nullopt},
        {"record value 0 passes any code", {0, 0, 1, 1}, 0x0100, 0x0040, 0},
        {"second record", {0x0200, 0, 3, 0, 0x0100, 0, 5, 0}, 0x0100, 0, 1},
        {"unknown code compares equal", {0x0100, 0, 9, 0}, 0x0101, 0, std::nullopt},
        {"a partial record is no record", {0x0100, 0, 0}, 0x0100, 0, std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(tarnwick::FirstPassingCondition(row.words, row.bcd, row.sub), row.accepted) << row.name;
    }
}

// Each descriptor is the 8 signature bytes, vid 0x1234 low byte first, and a pid whose low byte
// counts up from 1 by position, so the second descriptor has pid 2.
std::vector<uint8_t> ImageWithDescriptors(size_t size, std::vector<size_t> at) {
    std::vector<uint8_t> image(size, 0);
    uint16_t n = 1;
    for (size_t p : at) {
        std::memcpy(image.data() + p, kDeviceDescriptorSignature.data(), 8);
        image[p + 8] = 0x34;
        image[p + 9] = 0x12;
        image[p + 10] = static_cast<uint8_t>(n++);
    }
    return image;
}

// In every row the expected count is one more than the descriptors placed between 0x1000 and the
// last 16 bytes.
TEST(DescriptorSignatures, CountedFrom0x1000UpToTheSuffixAndReadInsideTheImage) {
    struct Row {
        const char* name;
        size_t size;
        std::vector<size_t> at;
        size_t count;
    };
    const Row rows[] = {
        {"one descriptor is not dual", 0x2000, {0x1100}, 2},
        {"two descriptors", 0x2000, {0x1100, 0x1180}, 3},
        {"before 0x1000 not counted", 0x2000, {0x0F00, 0x1100}, 2},
        {"in the suffix not counted", 0x2000, {0x1100, 0x2000 - 16}, 2},
    };
    for (const Row& row : rows) {
        const std::vector<uint8_t> image = ImageWithDescriptors(row.size, row.at);
        EXPECT_EQ(CountDescriptorSignatures(image).count, row.count) << row.name;
    }
    const std::vector<uint8_t> image = ImageWithDescriptors(0x2000, {0x1100, 0x1180});
    EXPECT_EQ(NextDescriptorSignature(image, 0x1100), 0x1180u);
    EXPECT_EQ(ReadDescriptorIds(image, 0x1180)->pid, 2u);
    const std::vector<uint8_t> far = ImageWithDescriptors(0x2000, {0x1100, 0x1100 + 257});
    // A descriptor 257 bytes after the first lies outside the 256 bytes searched.
    EXPECT_FALSE(NextDescriptorSignature(far, 0x1100)) << "only 256 bytes after the first";
    // Ids begin 8 bytes into a descriptor, so one starting 10 bytes before the end would read past
    // the image and gives no value.
    EXPECT_FALSE(ReadDescriptorIds(image, image.size() - 10)) << "ids past the end";
    // The family that carries its own descriptor handling is not searched.
    std::vector<uint8_t> own = image;
    own[0x100] = '9';
    own[4] = 0x89;
    own[5] = 0x1B;
    EXPECT_TRUE(SkipsDescriptorSearch(own));
    // Changing byte 5 alone from 0x1B to 0x1A stops the search from being skipped.
    own[5] = 0x1A;
    EXPECT_FALSE(SkipsDescriptorSearch(own));
}

}  // namespace

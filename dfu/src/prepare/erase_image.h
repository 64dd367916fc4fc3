// The synthetic images that erase a camera's flash: which chip family a
// device belongs to (where its ids tell), the erase size, and the three
// image layouts with their checksums and suffix. The simulated camera of
// the tests reads the same layouts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// Largest erase: its length in 4096-byte units must fit the header's
// 16-bit field (2047 Mbit = 65504 units).
constexpr int kEraseMaxMegabits = 2047;
constexpr uint32_t kEraseBytesPerMegabit = 0x20000;
constexpr uint32_t kEraseUnit = 4096;

// megabits * 0x20000 bytes; nullopt unless 1 <= megabits <= kEraseMaxMegabits.
std::optional<uint32_t> erase_size_bytes(int megabits);

// The chip family as far as the device's ids tell it.
struct EraseFamilyLookup {
    enum class Kind {
        Known,         // family holds it
        UnknownMaker,  // a maker product of the 0x0Bxx range without a family
        AskCamera,     // not the maker's camera line: ask the camera library
    };
    Kind kind = Kind::AskCamera;
    uint8_t family = 0;
};
EraseFamilyLookup erase_family_from_ids(uint16_t vendor, uint16_t product, uint16_t bcd_device);

// Layout of the "A" / ">" image (no suffix).
namespace erase_a {
constexpr uint8_t kMagic[2] = {0x01, 0xF3};
constexpr int kFamily = 2;
constexpr int kWord103 = 36;  // u32 LE 0x103
constexpr int kWordOne = 40;  // u16 LE 1
constexpr int kZero = 42;
constexpr int kSum1 = 63;   // 0x78 ^ bytes 0..61
constexpr int kSum2 = 127;  // 0x78 ^ bytes 64..67
}  // namespace erase_a

// Layout of the "9" image (no suffix).
namespace erase_9 {
constexpr uint32_t kSize = 0x11000;
constexpr uint8_t kMagic[6] = {0x00, 0x10, 0xC9, 0x0B, 0x89, 0x1B};
constexpr int kFamily = 256;  // '9', then two zero bytes
}  // namespace erase_9

// Layout of the partitioned image ("<", "D" to "K"): a 4096-byte header, the
// erased area and a 16-byte DFU suffix.
namespace erase_p {
constexpr uint32_t kHeaderSize = 0x1000;
constexpr uint16_t kMagic = 1000;  // u16 LE at 0
constexpr int kFamily = 2;
constexpr int kDeviceValue = 4;  // 32 bytes the boot code checks
constexpr int kTable = 516;      // u32 LE 0x105: one entry from unit 0
constexpr int kUnits = 520;      // u16 LE length in 4096-byte units
constexpr int kZeroFrom = 522;   // zero up to kSum
constexpr int kSum = 542;        // 0x78 ^ bytes 0..541
constexpr uint16_t kSuffixBcdDevice = 0xFF01;
constexpr uint16_t kSuffixBcdDfu = 0x0100;
}  // namespace erase_p

inline constexpr std::array<uint8_t, 32> kEraseDeviceValue = {
    'Z', 'E', 'L', 'M', '-', 'E', 'R', 'A', 'S', 'E', '-', 'I', 'M', 'A', 'G', 'E',
    '-', 'H', 'E', 'A', 'D', 'E', 'R', '-', 'V', 'A', 'L', 'U', 'E', '-', '0', '1'};

// The product id a partitioned erase image names in its suffix; 0 for a
// family without that layout.
uint16_t erase_suffix_product(uint8_t family);

// The erase image of family for size bytes (a valid erase_size_bytes
// value). Empty for a family that has no image layout.
std::vector<uint8_t> build_erase_image(uint8_t family, uint32_t size);

// The firmware-protection decision: whether the camera keeps a protection
// marker ("FWPO") and whether its flash is write-protected.
#include <algorithm>

#include "scan/scan_steps.h"

namespace tarnwick {

namespace {

// The reversed byte order is accepted only where IsProtectionMarker is called with reversed_too
// true, which DecideProtection does and RegisterProtection does not.
constexpr std::array<uint8_t, 4> kMarker = {'F', 'W', 'P', 'O'};
constexpr std::array<uint8_t, 4> kMarkerReversed = {'O', 'P', 'W', 'F'};
// DecideProtection sends chip types at or above this value down the symbol-address path alone;
// lower ones use CheckWriteProtected or the registers.
constexpr uint8_t kChipTypeWithSymbols = 0x76;
// Bit 0: the firmware status; clear while the flash is protected.
constexpr uint16_t kFirmwareStatusRegister = 0x2045;

// Registers 0x700-0x703; bytes that cannot be read stay 0.
std::array<uint8_t, 4> MarkerRegisters(const CameraFunctionTable& t) {
    // Every byte starts at 0 and keeps it when its read fails, so a failed read can never complete
    // the marker.
    std::array<uint8_t, 4> bytes{};
    if (t.GetASICRegister == nullptr) return bytes;
    for (uint16_t i = 0; i < 4; ++i) {
        uint8_t value = 0;
        if (t.GetASICRegister(0, static_cast<uint16_t>(0x700 + i), &value) == kCamOk) bytes[i] = value;
    }
    return bytes;
}

// nullopt when the four-byte read is missing or fails, so callers can tell bytes that could not be
// read from bytes read as zero.
std::optional<std::array<uint8_t, 4>> MemoryWord(const CameraFunctionTable& t, uint32_t address) {
    std::array<uint8_t, 4> bytes{};
    if (t.GetASICRegister_Leng4 == nullptr || t.GetASICRegister_Leng4(address, bytes.data()) != kCamOk) {
        return std::nullopt;
    }
    return bytes;
}

// GetFnXUCtrl selector 0xC, byte 0 bit 1 clear: the flash is protected.
bool ProtectedByGpio(const CameraFunctionTable& t) {
    if (t.GetFnXUCtrl == nullptr) return false;
    uint8_t data[4] = {};
    uint32_t length = sizeof data;
    // A failed call or a reply with no bytes counts as not protected.
    if (t.GetFnXUCtrl(0x0C, data, &length) != kCamOk || length < 1) return false;
    return (data[0] & 0x02) == 0;
}

}  // namespace

bool IsProtectionMarker(std::span<const uint8_t, 4> bytes, bool reversed_too) {
    if (std::equal(bytes.begin(), bytes.end(), kMarker.begin())) return true;
    return reversed_too && std::equal(bytes.begin(), bytes.end(), kMarkerReversed.begin());
}

ProtectionFacts DecideProtection(const CameraFunctionTable& t, uint8_t chip_type,
                                 const std::function<std::optional<uint32_t>()>& lookup_fwprotect) {
    ProtectionFacts facts;
    if (chip_type >= kChipTypeWithSymbols) {
        // The marker lies at the "FWProtect" variable; without its address
        // nothing is read.
        const std::optional<uint32_t> address = lookup_fwprotect();
        if (!address) return facts;
        const std::optional<std::array<uint8_t, 4>> bytes = MemoryWord(t, *address);
        // known needs both a readable word and the marker, in either byte order; write_protected
        // is asked only then and stays false otherwise.
        facts.known = bytes && IsProtectionMarker(*bytes, true);
        if (facts.known) facts.write_protected = ProtectedByGpio(t);
        return facts;
    }
    if (t.CheckWriteProtected != nullptr) {
        // A nonzero answer settles both facts at once. Otherwise only known is decided below, and
        // write_protected stays false on this path.
        if (t.CheckWriteProtected() != 0) {
            facts.known = true;
            facts.write_protected = true;
            return facts;
        }
        std::optional<std::array<uint8_t, 4>> bytes;
        if (const std::optional<uint32_t> address = lookup_fwprotect()) bytes = MemoryWord(t, *address);
        // The marker registers stand in when the symbol lookup or the memory read fails, so bytes
        // always holds a value before it is dereferenced below.
        if (!bytes) bytes = MarkerRegisters(t);
        facts.known = IsProtectionMarker(*bytes, true);
        return facts;
    }
    return RegisterProtection(t);
}

ProtectionFacts RegisterProtection(const CameraFunctionTable& t) {
    ProtectionFacts facts;
    facts.known = IsProtectionMarker(MarkerRegisters(t), false);
    if (facts.known && t.GetASICRegister != nullptr) {
        // Starting at 0xFF, a read that fails without writing leaves bit 0 set, and the check
        // below also requires kCamOk.
        uint8_t value = 0xFF;
        facts.write_protected =
            t.GetASICRegister(0, kFirmwareStatusRegister, &value) == kCamOk && (value & 0x01) == 0;
    }
    return facts;
}

}  // namespace tarnwick

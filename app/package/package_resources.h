// The firmware package a copy of the tool carries in its resources, and its
// reader (LoadResources, CheckBinaryLength).
//
// Formats (all package resources have language 0x400):
// - RCDATA 133 source list, 134 destination list, 142 erase rules, 147
//   firmware conditions, enciphered: the 10-digit marker kPackageListMarker,
//   a u16 word count N, N u16 words (little-endian), padded to 16 bytes.
//   Records: DeviceIdRecord (133, 134), EraseRule (142), FirmwareCondition
//   (147, one per slot in slot order). The n-th source record pairs with the
//   n-th destination record.
// - Firmware slot N (N >= 1000): "NAME" N, display name, plain text; "BIN" N,
//   the image enciphered, its size the image length rounded up to 16; "LEN"
//   N, the image length, 4 bytes big-endian. Slots are numbered in ascending
//   order of their ids; NAME ids below 1000 are no slots.
// - String 140: the package's window title ("NA" when none).
// - RCDATA 141, enciphered: setting.ini text, no terminator; the text ends
//   at the first NUL or 0xFF byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "id_list_format.h"
#include "resources/resources.h"

namespace tarnwick {

inline constexpr std::string_view kPackageListMarker = kIdListMarker;
inline constexpr uint16_t kResSourceList = 133;
inline constexpr uint16_t kResDestinationList = 134;
inline constexpr uint16_t kResToolTitle = 140;
inline constexpr uint16_t kResInternalSetting = 141;
inline constexpr uint16_t kResEraseList = 142;
inline constexpr uint16_t kResConditionList = 147;
inline constexpr uint16_t kFirstSlotId = 1000;
inline constexpr size_t kPackageTableWords = 1000;
inline constexpr size_t kMaxSlots = 1000;
// Bytes of 0xFF after the slot-0 image in its buffer.
inline constexpr size_t kImageSlack = 100;

struct DeviceIdRecord {
    uint16_t VID, PID, BCD, SUB;
};
struct EraseRule {
    uint16_t VID, PID, BCD, SUB, conditions;
    uint8_t bcd_code() const { return static_cast<uint8_t>(conditions >> 8); }
    uint8_t sub_code() const { return static_cast<uint8_t>(conditions & 0xFF); }
};
struct FirmwareCondition {
    uint16_t BCD, SUB, BCDCode, SUBCode;
};

// A line for the relay log.
using RelayLog = std::function<void(const std::string&)>;

// The firmware image the download uses: `length` bytes of image in a buffer
// that may hold 0xFF bytes after them.
struct FirmwareImage {
    std::shared_ptr<const std::vector<uint8_t>> buffer;
    size_t length = 0;
    bool empty() const { return length == 0; }
};

// What LoadResources fills. The tables do not change after it; the image
// changes with CheckBinaryLength and is read as a snapshot, so any thread may
// read while another replaces it.
class PackageResources {
public:
    // Word tables and their counts. DeviceIdCount is the count both device
    // lists are read with (the destination list's, as the last one read);
    // PairedWords() is what the scan and the white list walk: a record that
    // lies beyond either list's own end is never used (all-zero records
    // would match any device).
    std::array<uint16_t, kPackageTableWords> Source{};
    std::array<uint16_t, kPackageTableWords> Destination{};
    size_t DeviceIdCount = 0;
    size_t SourceWords = 0;
    size_t DestinationWords = 0;
    std::array<uint16_t, kPackageTableWords> Erase{};
    size_t EraseCount = 0;  // words
    std::array<uint16_t, kPackageTableWords> Conditions{};
    size_t ConditionCount = 0;      // words
    std::vector<uint16_t> SlotIds;  // ascending, at most kMaxSlots
    bool PackagePresent = false;

    size_t PairedWords() const { return std::min(SourceWords, DestinationWords) / 4 * 4; }
    size_t PairedRecords() const { return PairedWords() / 4; }
    DeviceIdRecord SourceRecord(size_t i) const { return device_record(Source, i); }
    DeviceIdRecord DestinationRecord(size_t i) const { return device_record(Destination, i); }
    size_t EraseRuleCount() const { return EraseCount / 5; }
    EraseRule EraseRuleAt(size_t i) const;
    size_t ConditionRecordCount() const { return ConditionCount / 4; }
    FirmwareCondition ConditionAt(size_t i) const;
    // The built-in condition of a slot, when the list holds one for it.
    std::optional<FirmwareCondition> SlotCondition(size_t slot) const;

    FirmwareImage Image() const;
    void SetImage(std::vector<uint8_t> buffer, size_t length);

    // The module the package was read from (null before LoadResources).
    std::shared_ptr<const zelm::res::ResourceModule> Module() const { return module_; }

private:
    friend bool LoadResources(PackageResources&, std::shared_ptr<const zelm::res::ResourceModule>,
                              const RelayLog&);
    static DeviceIdRecord device_record(const std::array<uint16_t, kPackageTableWords>& t, size_t i);

    std::shared_ptr<const zelm::res::ResourceModule> module_;
    mutable std::mutex image_mutex_;
    FirmwareImage image_;
};

// Reads the package of the module (the running program's: ResourceModule::
// self()), logging each step to the relay log. Returns the package-present
// mark: the caller appends "*" to the window title when it is set. A
// missing or invalid list leaves its table empty; nothing here fails the
// start.
bool LoadResources(PackageResources& package, std::shared_ptr<const zelm::res::ResourceModule> module,
                   const RelayLog& log);

// Makes the image of slot `slot` the firmware image (a buffer of exactly its
// length). 1 on success; 0 when the slot's LEN or BIN resource is missing or
// does not hold the image (BIN must be LEN rounded up to 16 bytes): the
// caller then sets the last result to 3.
int CheckBinaryLength(PackageResources& package, size_t slot, const RelayLog& log);

// The image of slot `slot` as CheckBinaryLength reads it, without making it
// the firmware image; nullopt when CheckBinaryLength would return 0.
std::optional<FirmwareImage> ReadSlotImage(const PackageResources& package, size_t slot, const RelayLog& log);

// The package's window title (string 140), "" when it does not load.
std::string LoadToolTitle(const zelm::res::ResourceModule& module);

// The built-in setting text (RCDATA 141, deciphered, up to the first NUL or
// 0xFF byte); nullopt when missing or empty, so nothing is laid over the
// settings then.
std::optional<std::string> LoadInternalSetting(const zelm::res::ResourceModule& module);

// One deciphered list resource read into a table: whole records of
// record_words words only, at most table.size() words and no more than the
// resource holds after its 12-byte header.
enum class ListStatus { TooShort, BadMarker, Ok };
struct ParsedList {
    ListStatus status = ListStatus::TooShort;
    size_t words = 0;  // words stored into the table
};
ParsedList ParsePackageList(std::span<const uint8_t> bytes, size_t record_words, std::span<uint16_t> table);

// A deciphered resource: its stored bytes deciphered (a size that is not a
// whole number of blocks is deciphered from a zero-padded copy, the size
// kept). nullopt when there is no such resource or it cannot be deciphered.
std::optional<std::vector<uint8_t>> LoadDeciphered(const zelm::res::ResourceModule& module,
                                                   const zelm::res::ResId& type, uint16_t id);

}  // namespace tarnwick

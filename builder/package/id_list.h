// The list resources of a package (RCDATA 133, 134, 142, 147) in their plain
// form: a 10-digit marker, a u16 word count and the words, little-endian.
// The store enciphers the whole buffer; its length is padded to 16 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "id_list_format.h"

namespace zelm::builder {

// Resource ids of the package lists and the built-in settings.
inline constexpr uint16_t kSourceListId = 133;
inline constexpr uint16_t kDestinationListId = 134;
inline constexpr uint16_t kInternalSettingId = 141;
inline constexpr uint16_t kEraseListId = 142;
inline constexpr uint16_t kFirmwareConditionsId = 147;

// Each list table holds this many 16-bit words.
inline constexpr size_t kWordTableSize = 1000;
inline constexpr size_t kDeviceIdWords = 4;   // VID, PID, BCD, SUB
inline constexpr size_t kEraseRuleWords = 5;  // VID, PID, BCD, SUB, conditions
inline constexpr size_t kConditionWords = 4;  // BCD, SUB, BCD code, SUB code
inline constexpr size_t kMaxDeviceIdRecords = kWordTableSize / kDeviceIdWords;      // 250
inline constexpr size_t kMaxEraseRules = kWordTableSize / kEraseRuleWords;          // 200
inline constexpr size_t kMaxFirmwareConditions = kWordTableSize / kConditionWords;  // 250

// The plain resource: marker, N = words.size(), the words, then zero bytes
// up to the next multiple of 16. words.size() must fit in 16 bits.
std::vector<uint8_t> EncodeIdList(std::span<const uint16_t> words);

// The words of a deciphered list resource of `bytes.size()` bytes. nullopt
// when it is 10 bytes or shorter or the marker differs. The word count is
// bounded by what the resource holds after its header and by `capacity`.
std::optional<std::vector<uint16_t>> DecodeIdList(std::span<const uint8_t> bytes, size_t capacity);

}  // namespace zelm::builder

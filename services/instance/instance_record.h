// The record that masters and the hidden instance window exchange as the
// data of WM_COPYDATA (9764 bytes, little-endian, unused bytes zero).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "system/utf.h"

enum class RecordCategory : uint32_t { Query = 0, Command = 1, Notice = 2 };

struct InstanceRecord {
    uint32_t sender_window;
    uint32_t category;
    uint32_t type;
    uint32_t value;
    uint32_t value2;  // carried, not used
    char16_t reply_text[512];
    uint32_t reply_length;  // bytes
    uint32_t reserved;
    char16_t message_text[2048];
    char16_t sender_name[260];
    char16_t link_text[2048];
};
static_assert(sizeof(InstanceRecord) == 9764);
static_assert(offsetof(InstanceRecord, category) == 4);
static_assert(offsetof(InstanceRecord, type) == 8);
static_assert(offsetof(InstanceRecord, value) == 12);
static_assert(offsetof(InstanceRecord, value2) == 16);
static_assert(offsetof(InstanceRecord, reply_text) == 20);
static_assert(offsetof(InstanceRecord, reply_length) == 1044);
static_assert(offsetof(InstanceRecord, reserved) == 1048);
static_assert(offsetof(InstanceRecord, message_text) == 1052);
static_assert(offsetof(InstanceRecord, sender_name) == 5148);
static_assert(offsetof(InstanceRecord, link_text) == 5668);

inline constexpr uint32_t kMasterCopyKind = 0xFF;  // dwData of a master's record
inline constexpr uint32_t kReplyCopyKind = 1;      // dwData of a reply

// The record in a WM_COPYDATA's bytes; nullopt unless there are exactly
// sizeof(InstanceRecord) of them.
std::optional<InstanceRecord> DecodeInstanceRecord(std::span<const uint8_t> bytes);
std::vector<uint8_t> EncodeInstanceRecord(const InstanceRecord& record);

// A text field up to its first NUL or its end (an unterminated field is
// read to its size and no further), as UTF-8; unpaired surrogates become
// U+FFFD.
template <size_t N>
std::string RecordText(const char16_t (&field)[N]);
// Stores a text, cut so that a NUL terminator always fits; returns the
// count of UTF-16 units stored.
template <size_t N>
size_t SetRecordText(char16_t (&field)[N], std::string_view text);

template <size_t N>
std::string RecordText(const char16_t (&field)[N]) {
    size_t n = 0;
    while (n < N && field[n] != u'\0') ++n;
    return zelm::sys::utf16_to_utf8(std::u16string_view(field, n));
}

template <size_t N>
size_t SetRecordText(char16_t (&field)[N], std::string_view text) {
    std::u16string wide = zelm::sys::utf8_to_utf16(text);
    size_t n = wide.size() < N ? wide.size() : N - 1;
    if (n > 0 && n < wide.size() && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;  // keep pairs whole
    for (size_t i = 0; i < N; ++i) field[i] = i < n ? wide[i] : u'\0';
    return n;
}

// The head of every id list a package carries (source, destination, erase
// rules, firmware conditions): a 10-digit marker, then a u16 word count,
// little-endian. The builder writes it and the tool reads it.
#pragma once

#include <cstddef>
#include <string_view>

inline constexpr std::string_view kIdListMarker = "2015092201";
inline constexpr size_t kIdListHeaderSize = 12;

// The tool title of a package: string 140, entry 12 of string block 9.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelm::builder {

inline constexpr uint16_t kToolTitleStringId = 140;

// The new block 9 with `title` as entry 12. A missing block, or one of 32
// bytes or less, is built fresh (entries 0-11 and 13-15 empty); a longer one
// keeps everything before and after entry 12 byte for byte. nullopt when the
// walk over its 16 entries leaves the block (a malformed block) or the title
// has more than 0xFFFF UTF-16 units.
std::optional<std::vector<uint8_t>> BuildTitleBlock(std::optional<std::span<const uint8_t>> old_block,
                                                    std::u16string_view title);

// Sets string 140 of `file` in `language` to the UTF-8 `title`, keeping the
// file's other resources, in one update. Nonzero on success; 0 leaves the
// file unchanged.
int UpdateToolTitleResource(const std::filesystem::path& file, std::string_view title, uint16_t language);

}  // namespace zelm::builder

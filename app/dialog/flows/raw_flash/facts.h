// Values shared by the raw flash operations of the "57" chips.
#pragma once

#include <cstdint>

namespace tarnwick {

// The chip type that "get_ic_type" answers for the chips whose flash the
// camera library reads and erases directly.
inline constexpr uint8_t kRawFlashChip = 0x6F;
inline constexpr uint32_t kSectorBytes = 4096;
// The raw dump's file in the program folder.
inline constexpr char kRawDumpFileName[] = "Dump.bin";
// A raw flash operation that fails ends with DFU_ERR_ARGUMENT; an EA that
// finds no camera library or another chip with kResultInvalidOperation.

}  // namespace tarnwick

// How much flash an erase through the update library may take.
#pragma once

#include <cstdint>
#include <optional>

#include "results/result_codes.h"

namespace tarnwick {

class CKestrunDlg;

// What an erase takes when the scan read no flash size.
enum class UnscannedFlash {
    LibraryDefault,  // the update library's own erase size (4 Mbit), or FlashSize when smaller
    FlashSize,       // FlashSize as it is
};

// The update library's erase size when it is given none.
inline constexpr unsigned kLibraryEraseMegabits = 4;

// Megabits to erase: the smaller of the flash size the scan read (bytes)
// and FlashSize (Mbit); without a scanned size (0 bytes), as `unscanned`
// says. 0 when nothing may be erased (FlashSize 0, or a scanned flash
// under 1 Mbit).
unsigned EraseMegabits(uint32_t scanned_bytes, uint8_t flash_size_setting, UnscannedFlash unscanned);

// EraseMegabits for the dialog's device and settings. A size of 0 is
// refused: the reason is logged, m_LastResult holds kResultUnknownFlashSize and
// nullopt is returned.
std::optional<unsigned> AllowedEraseMegabits(CKestrunDlg& dlg, UnscannedFlash unscanned);

}  // namespace tarnwick

// How much flash an erase through the update library may take.
#pragma once

#include <cstdint>
#include <optional>

#include "results/result_codes.h"

namespace tarnwick {

class CKestrunDlg;

// Megabits to erase: the smaller of the flash size the scan read (bytes)
// and FlashSize (Mbit); FlashSize alone when the scan read no size. 0 when
// nothing may be erased (FlashSize 0, or a scanned flash under 1 Mbit).
unsigned EraseMegabits(uint32_t scanned_bytes, uint8_t flash_size_setting);

// EraseMegabits for the dialog's device and settings. A size of 0 is
// refused: the reason is logged, m_LastResult holds kResultUnknownFlashSize and
// nullopt is returned.
std::optional<unsigned> AllowedEraseMegabits(CKestrunDlg& dlg);

}  // namespace tarnwick

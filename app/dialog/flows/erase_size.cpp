/*
 * Works out how many megabits an erase through the update library may cover, from the flash size
 * the scan read and the FlashSize setting. AllowedEraseMegabits reads both from the dialog, passes
 * them to EraseMegabits and turns a zero into a refusal that is logged and left in m_LastResult.
 */
#include "flows/erase_size.h"

#include <algorithm>

#include "dialog/kestrun_dlg.h"

namespace tarnwick {

namespace {
// One megabit is 2^17 = 131072 bytes, so shifting a byte count right by 17 gives whole megabits.
constexpr unsigned kBytesPerMegabitShift = 17;
}  // namespace

unsigned EraseMegabits(uint32_t scanned_bytes, uint8_t flash_size_setting, UnscannedFlash unscanned) {
    if (scanned_bytes == 0) {
        // With no scanned size, LibraryDefault caps FlashSize at 4: a FlashSize of 2 gives 2 and
        // 16 gives 4.
        return unscanned == UnscannedFlash::FlashSize
                   ? flash_size_setting
                   : std::min<unsigned>(kLibraryEraseMegabits, flash_size_setting);
    }
    // For example, 0x200000 scanned bytes give 16 Mbit, cut to 8 when FlashSize is 8; under 131072
    // bytes gives 0.
    return std::min<unsigned>(scanned_bytes >> kBytesPerMegabitShift, flash_size_setting);
}

std::optional<unsigned> AllowedEraseMegabits(CKestrunDlg& dlg, UnscannedFlash unscanned) {
    const uint32_t scanned = dlg.m_FlashSizeBytes;
    const uint8_t setting = dlg.m_Settings.FlashSize;
    const unsigned megabits = EraseMegabits(scanned, setting, unscanned);
    if (megabits != 0) return megabits;
    dlg.Log("Erase refused: no flash size to erase (flash 0x%X bytes, FlashSize %u Mbit)\r\n",
            static_cast<unsigned>(scanned), static_cast<unsigned>(setting));
    dlg.m_LastResult.store(tarnwick::kResultUnknownFlashSize);
    return std::nullopt;
}

}  // namespace tarnwick

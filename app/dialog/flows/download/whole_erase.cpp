// The erase-rule pass and the whole erase before the download.
#include "dialog/kestrun_dlg.h"
#include "flows/download/camera_reads.h"
#include "flows/download/download_rules.h"
#include "flows/download/download_steps.h"
#include "flows/erase_size.h"

namespace tarnwick {

namespace {
// The chip type whose flash is erased sector by sector.
constexpr uint8_t kSectorEraseChip = 0x6F;
}  // namespace

// The path is a fixed prefix followed by the decimal megabit count (8 appends "8"); it is handed
// to DFU_Download as the download path.
std::wstring MagicErasePath(unsigned megabits) { return L"eqc83acpguagyu" + std::to_wstring(megabits); }

int32_t EraseFlashMegabits(CKestrunDlg& dlg, unsigned megabits) {
    const std::wstring path = MagicErasePath(megabits);
    const int32_t result = DFU_Download(&dlg.m_Handle, path.c_str());
    dlg.m_LastResult.store(result);
    return result;
}

int32_t WholeEraseIfAsked(CKestrunDlg& dlg) {
    Settings& s = dlg.m_Settings;
    // Cleared first so a match from an earlier download never carries over; only a matching erase
    // rule for this device sets it again.
    s.Set(option::WholeEraseToDL, false);
    if (dlg.m_Package.EraseRuleCount() > 0) {
        const RuleIds device{dlg.m_Device.vid, dlg.m_Device.pid, dlg.m_Device.bcd,
                             ReadDeviceSubVersionWord()};
        if (FirstMatchingEraseRule(dlg.m_Package, device)) s.Set(option::WholeEraseToDL, true);
    }
    // With AnyBinary, a file for another vid or pid is enough to force the whole erase even when
    // no rule matched.
    const bool otherKind = dlg.m_Device.vid != dlg.m_File.vid || dlg.m_Device.pid != dlg.m_File.pid;
    // 0 means nothing was erased and the download may go on.
    if (!s.Has(option::WholeEraseToDL) && !(s.Has(option::AnyBinary) && otherKind)) return 0;

    dlg.Log("==========P=R=E=P=A=R=I=N=G==========\r\n");
    // The sector-erase chip needs no megabit count, so the size check applies only to the library
    // erase.
    const bool sectorErase = dlg.QueryChipType() == kSectorEraseChip;
    std::optional<unsigned> megabits;
    if (!sectorErase) {
        // Refused before anything is written to the camera.
        megabits = AllowedEraseMegabits(dlg, UnscannedFlash::LibraryDefault);
        // The refusal code AllowedEraseMegabits stored is passed back.
        if (!megabits) return dlg.m_LastResult.load();
    }
    if (UnlockFlashThroughXu()) dlg.Log(".\r\n");
    const int32_t result = sectorErase ? dlg.Erase57() : EraseFlashMegabits(dlg, *megabits);
    dlg.m_LastResult.store(result);
    // A failed erase returns at once, without re-opening the connection.
    if (result != 0) return result;
    // The erased camera comes back as a new device, so the connection and camera library are
    // opened again before the download.
    ReopenConnection(dlg);
    dlg.Log("=====================================\r\n");
    return 0;
}

}  // namespace tarnwick

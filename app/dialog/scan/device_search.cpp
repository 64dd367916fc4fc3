// One search pass of the scan and its four search modes: the package's
// firmware slots and device lists, the device set of the settings, the
// MasterMode package folders, and the loaded file or the source list with
// any device after them.
#include <cstdlib>
#include <cstring>

#include "debug_logger.h"
#include "ini/ini.h"
#include "scan/scan_steps.h"
#include "system/system.h"
#include "utilities.h"
#include "vendor/maker_ids.h"

namespace tarnwick {

namespace {

namespace id = zelm::ui::id;

// DFU_Initialize on the dialog's handle; its result is the last result.
bool TryDevice(CKestrunDlg& dlg, int vid, int pid, int bcd) {
    const int result = DFU_Initialize(&dlg.m_Handle, vid, pid, bcd, nullptr);
    dlg.m_LastResult = result;
    return result == 0;
}

// The loaded file names a device (a file that failed to load has ids 0,
// which would match any device).
bool FileNamesDevice(const CKestrunDlg& dlg) { return dlg.m_File.vid != 0 && dlg.m_File.pid != 0; }

RelayLog Relay(CKestrunDlg& dlg) {
    return [&dlg](const std::string& line) { dlg.LogRelay("%s", line.c_str()); };
}

// a) The package: each slot's image, then the source list, then the maker's
// vendor id with any product.
bool FindInPackage(CKestrunDlg& dlg, const ScanRun& run) {
    PackageResources& package = dlg.m_Package;
    for (size_t slot = 0; slot < package.SlotIds.size(); ++slot) {
        if (run.nested) {
            // The operation keeps its image; the slot is only identified.
            std::optional<FirmwareImage> image = ReadSlotImage(package, slot, Relay(dlg));
            if (!image) {
                dlg.m_LastResult = DFU_ERR_FILE;
                continue;
            }
            dlg.m_PackageImageForLoad = &*image;
            dlg.LoadBinInfo("tmp");
            dlg.m_PackageImageForLoad = nullptr;
        } else {
            if (CheckBinaryLength(package, slot, Relay(dlg)) != 1) {
                dlg.m_LastResult = DFU_ERR_FILE;
                continue;
            }
            dlg.LoadBinInfo("tmp");
        }
        if (FileNamesDevice(dlg) && TryDevice(dlg, dlg.m_File.vid, dlg.m_File.pid, 0)) return true;
    }
    for (size_t i = 0; i < package.PairedRecords(); ++i) {
        const DeviceIdRecord r = package.SourceRecord(i);
        if (TryDevice(dlg, r.VID, r.PID, r.BCD)) return true;
        zelm::sys::sleep_ms(500);
    }
    return TryDevice(dlg, kMakerVendorId, 0, 0);
}

// b) The device set: the entry's ids, its NEW ids, and once a set entry has
// matched before, its ids with any BCD.
bool FindDeviceInSet(CKestrunDlg& dlg) {
    Settings& s = dlg.m_Settings;
    for (size_t i = 0; i < s.DeviceSetCount && i < s.DeviceSet.size(); ++i) {
        const DeviceSetEntry& e = s.DeviceSet[i];
        const int vid = static_cast<int>(e.VID & 0xFFFF), pid = static_cast<int>(e.PID & 0xFFFF);
        bool ok = TryDevice(dlg, vid, pid, static_cast<int>(e.BCD & 0xFFFF));
        if (!ok && e.NEW_VID != 0 && e.NEW_PID != 0) {
            ok = TryDevice(dlg, e.NEW_VID, e.NEW_PID, e.NEW_BCD);
            if (ok) dlg.Log("Newer version already downloaded!\r\n");
        }
        if (!ok && s.Has(option::SetMatched)) ok = TryDevice(dlg, vid, pid, 0);
        if (ok) {
            s.Set(option::SetMatched, true);
            dlg.LoadBinInfo(e.FirmwarePath.string());
            return true;
        }
    }
    return false;
}

// The sub-folders of a folder; an unreadable folder is logged and has none.
std::vector<std::string> PackageFolders(CKestrunDlg& dlg, const std::filesystem::path& folder) {
    try {
        return ListSubFolders(folder);
    } catch (const std::exception& e) {
        DBG_LOG("MasterMode: %s: %s", folder.string().c_str(), e.what());
        dlg.LogRelay("%s : %s\r\n", folder.string().c_str(), e.what());
        return {};
    }
}

std::optional<std::filesystem::path> ExistingFolder(const CKestrunDlg& dlg, const std::string& part) {
    std::error_code ec;
    const std::filesystem::path given(part);
    if (std::filesystem::is_directory(given, ec)) return given;
    if (given.is_relative() && std::filesystem::is_directory(dlg.m_ProgramFolder / given, ec)) {
        return dlg.m_ProgramFolder / given;
    }
    return std::nullopt;
}

// c) MasterMode: the firmware file of each package folder below the source
// folders; a device that no package folder names is never taken.
bool FindInMasterFolders(CKestrunDlg& dlg, ScanRun& run) {
    dlg.m_LastResult = DFU_ERR_NO_DEVICE;
    run.retry_budget = 0;
    for (const std::string& part : SplitString(dlg.m_Settings.SourcePath.string(), ";")) {
        if (part.empty()) continue;
        const std::optional<std::filesystem::path> folder = ExistingFolder(dlg, part);
        if (!folder) continue;
        for (const std::string& sub : PackageFolders(dlg, *folder)) {
            const std::filesystem::path package = *folder / sub;
            const std::string name =
                zelm::ini::get_string(package / "setting.ini", "SETTING", "bin", "sf.sfw");
            const std::filesystem::path file = package / name;
            std::error_code ec;
            if (!std::filesystem::is_regular_file(file, ec)) continue;
            SetControlText(dlg, id::kFileEdit, file.string());
            dlg.LoadBinInfo(file.string());
            if (FileNamesDevice(dlg) && TryDevice(dlg, dlg.m_File.vid, dlg.m_File.pid, 0)) {
                // A dual-descriptor file is downloaded from its patched copy.
                if (!run.nested && !dlg.m_DualDescriptor) dlg.m_Settings.FirmwarePath = file;
                return true;
            }
            dlg.Log("0x%04X/0x%04X Not found, next\r\n\r\n", dlg.m_File.vid, dlg.m_File.pid);
        }
    }
    if (dlg.m_LastResult == 0) dlg.m_LastResult = DFU_ERR_NO_DEVICE;
    return false;
}

// d) The loaded file's ids (or the source list), then any device.
bool FindLoadedOrAny(CKestrunDlg& dlg) {
    const PackageResources& package = dlg.m_Package;
    if (package.PairedRecords() == 0) {
        if (TryDevice(dlg, dlg.m_File.vid, dlg.m_File.pid, 0)) return true;
    } else {
        for (size_t i = 0; i < package.PairedRecords(); ++i) {
            const DeviceIdRecord r = package.SourceRecord(i);
            if (TryDevice(dlg, r.VID, r.PID, r.BCD)) return true;
            zelm::sys::sleep_ms(100);
        }
    }
    return TryDevice(dlg, 0, 0, 0);
}

uint8_t RandomByte() { return static_cast<uint8_t>(std::rand()); }

}  // namespace

bool SearchPass(CKestrunDlg& dlg, ScanRun& run) {
    Settings& s = dlg.m_Settings;
    if (s.ScanDelay != 0) {
        dlg.Log("Scan Delay...%d(ms)", s.ScanDelay);
        zelm::sys::sleep_ms(static_cast<uint32_t>(s.ScanDelay));
    }
    SetControlText(dlg, id::kFlashName, "");
    SetControlText(dlg, id::kWriteProtect, "Write Protect : Unknown");

    std::memset(&dlg.m_DeviceList, 0, sizeof dlg.m_DeviceList);
    if (s.AnyDevice) dlg.m_DeviceList.options |= 1;
    DFU_GetList(&dlg.m_DeviceList);
    dlg.m_Handle.log_callback = &CKestrunDlg::DfuLogCallback;
    dlg.m_Handle.progress_callback = &CKestrunDlg::DfuProgressCallback;
    dlg.m_Handle.message_callback = &CKestrunDlg::DfuLog2Callback;
    dlg.m_ChipId.mask = static_cast<uint8_t>(std::rand() % 241 + 7);
    for (uint8_t& b : dlg.m_ChipId.bytes) b = RandomByte();

    // No search has run yet: nothing found.
    dlg.m_LastResult = DFU_ERR_NO_DEVICE;
    if (dlg.HasPackageImage()) return FindInPackage(dlg, run);
    if (s.Has(option::FindDeviceInSet)) return FindDeviceInSet(dlg);
    if (s.Has(option::MasterMode)) return FindInMasterFolders(dlg, run);
    return FindLoadedOrAny(dlg);
}

void SetControlText(CKestrunDlg& dlg, int control_id, std::string text) {
    dlg.OnUiThread([&dlg, control_id, text = std::move(text)] { dlg.View()->set_text(control_id, text); });
}

std::string Hex4(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

}  // namespace tarnwick

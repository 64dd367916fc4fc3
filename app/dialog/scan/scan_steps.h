// The steps of the scan, shared by its files. One ScanRun lives for one
// scan; the device facts it finds go into the dialog's members.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "bridge/camera_bridge.h"
#include "dialog/kestrun_dlg.h"

namespace tarnwick {

struct ScanRun {
    bool nested = false;
    int retry_budget = 1;
    bool found = false;          // a DFU or a CFU device
    bool camera = false;         // the camera library opened the device
    bool chip_id_by_xu = false;  // the chip id came through GetFnXUCtrl
    bool quirk = false;          // the vendor quirk applied
    uint8_t chip_type = 0;       // "get_ic_type", 0 when not read
};

// One search pass (ScanDelay, the device list, the callbacks, the random
// chip-id bytes, then the search mode that applies). True when a DFU device
// was opened on the dialog's handle.
bool SearchPass(CKestrunDlg& dlg, ScanRun& run);

// The CFU camera fallback; true when one was found.
bool FindCfuCamera(CKestrunDlg& dlg, ScanRun& run);
// "No Device.": device-present off, controls off, the identity shown empty.
void ReportNoDevice(CKestrunDlg& dlg);

// Steps of a found DFU device: the camera library, the chip id, the
// protection, the sub-version and the vendor quirk.
void ReadCameraFacts(CKestrunDlg& dlg, ScanRun& run);
// The package's built-in conditions decide whether the device may be worked on.
void ApplyBuiltInConditions(CKestrunDlg& dlg, ScanRun& run);
// Flash type, name and size.
void ReadFlashFacts(CKestrunDlg& dlg);
// The write-protect display, the device line, hash and flash health, the
// identity controls.
void ReportDevice(CKestrunDlg& dlg, ScanRun& run);

// The chip type through "get_ic_type"; 0 when it cannot be read.
uint8_t ChipType(const CameraFunctionTable& t);

// Text of a control, set on the UI thread.
void SetControlText(CKestrunDlg& dlg, int control_id, std::string text);
std::string Hex4(uint32_t value);

// ---------------------------------------------------------------------------
// Decisions without the device, for the steps above and their tests.

// The firmware-protection decision. lookup_fwprotect gives the address of
// the "FWProtect" variable, nullopt when the symbol lookup fails.
struct ProtectionFacts {
    bool known = false;
    bool write_protected = false;
};
ProtectionFacts DecideProtection(const CameraFunctionTable& t, uint8_t chip_type,
                                 const std::function<std::optional<uint32_t>()>& lookup_fwprotect);

// The decision by registers alone: the marker "FWPO" in registers
// 0x700-0x703 (a byte that cannot be read is 0) and, with it, bit 0 of
// register 0x2045 clear: write-protected.
ProtectionFacts RegisterProtection(const CameraFunctionTable& t);

// The four marker bytes "FWPO", and reversed.
bool IsProtectionMarker(std::span<const uint8_t, 4> bytes, bool reversed_too);

// The index of the first condition record (4 words each: BCD, SUB, BCD
// code, SUB code) that the device passes; nullopt when none does.
std::optional<size_t> FirstPassingCondition(std::span<const uint16_t> words, uint16_t device_bcd,
                                            uint32_t device_sub);

// The sub-version from the three GetSubVersion bytes.
uint32_t SubVersionFromBytes(const uint8_t bytes[3], bool show_sub2);

// The masked chip id as shown: the mask byte r and b1..b4 masked with it.
std::array<uint8_t, 4> MaskChipId(uint8_t r, std::array<uint8_t, 4> bytes);

}  // namespace tarnwick

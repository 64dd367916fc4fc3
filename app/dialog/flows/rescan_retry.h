// One rescan and one more try for an operation that found no open device.
#pragma once

#include <cstdint>
#include <functional>

namespace tarnwick {

class CKestrunDlg;

// What a second try leaves when the rescan found no device.
enum class AfterFailedRescan {
    TryAgain,     // the operation runs again all the same (detach)
    ScanResult,   // the rescan's result stands (dump, erase)
    FirstResult,  // the operation's first result stands (download)
};

// What becomes of a device that the rescan found outside the package's
// built-in conditions.
enum class OutsideConditions {
    AsScanned,  // as the rescan's result says, like any other (dump, erase, detach)
    Refused,    // not tried: the result is "Condition not match" (download)
};

// Runs operation; its result goes to m_LastResult. When that is
// DFU_ERR_ARGUMENT (the handle holds no open device, for example after an
// earlier operation finalized it), the device is scanned for again, 20 ms
// pass, and the operation runs once more when the scan's result is 0 (else
// as `failed` says), unless `outside` refuses the device found. Returns the
// result left in m_LastResult.
int32_t RunWithRescan(CKestrunDlg& dlg, const std::function<int32_t()>& operation, AfterFailedRescan failed,
                      OutsideConditions outside);

}  // namespace tarnwick

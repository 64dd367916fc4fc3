/*
 * Runs an operation and, only when it reports DFU_ERR_ARGUMENT, runs a nested rescan, pauses, and
 * lets the rescan's result and the two policies decide the final result: a second try, the scan's
 * result, a refusal, or the first result kept.
 */
#include "flows/rescan_retry.h"

#include "dialog/kestrun_dlg.h"
#include "results/result_codes.h"
#include "system/system.h"

namespace tarnwick {

namespace {

constexpr uint32_t kRescanPauseMs = 20;

}  // namespace

int32_t RunWithRescan(CKestrunDlg& dlg, const std::function<int32_t()>& operation, AfterFailedRescan failed,
                      OutsideConditions outside) {
    int32_t result = operation();
    dlg.m_LastResult.store(result);
    if (result != DFU_ERR_ARGUMENT) return result;
    dlg.ScanNested();
    zelm::sys::sleep_ms(kRescanPauseMs);
    // The rescan's result is whatever m_LastResult holds after ScanNested and the pause.
    const int32_t rescan = dlg.m_LastResult.load();
    if (outside == OutsideConditions::Refused && dlg.m_DevicePresent.load() && !dlg.m_ScanPassed.load()) {
        // Found again, but outside the package's conditions: not tried,
        // and the conditions' refusal is the result.
        result = kResultConditionNotMatch;
    } else if (rescan == DFU_OK || failed == AfterFailedRescan::TryAgain) {
        result = operation();
    } else if (failed == AfterFailedRescan::ScanResult) {
        // With FirstResult, no branch runs and result stays DFU_ERR_ARGUMENT.
        result = rescan;
    }
    dlg.m_LastResult.store(result);
    return result;
}

}  // namespace tarnwick

// CKestrunDlg::SilentExecution: the one job of a command-line run, run
// inline on the interface thread and ended, with its result written, by the
// quit sequence.
#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"
#include "flows/strings_cfu/update_string.h"
#include "results/result_codes.h"
#include "silent/silent_steps.h"
#include "system/system.h"

namespace tarnwick {

namespace {

constexpr uint32_t kPauseMs = 1000;

// One string update; an update that cannot start because another operation
// holds the ready flag fails the job.
void UpdateStringNow(CKestrunDlg& dlg, uint8_t type) {
    zelm::sys::sleep_ms(kPauseMs);
    if (!dlg.UpdateString(type)) dlg.KeepFirstFailure(tarnwick::kResultDeviceBusy);
}

// The string updates, then the summary of the run, which the download left
// to them: its result is the first failure.
void RunStringUpdates(CKestrunDlg& dlg) {
    const Settings& s = dlg.m_Settings;
    if (!StringUpdatesFollow(s)) return;
    if (s.UpdateManufacturer) UpdateStringNow(dlg, 0);
    if (s.UpdateSerialnumber) UpdateStringNow(dlg, 1);
    dlg.PrintResultSummary();
}

// The download with its retries; the string updates follow whichever try
// succeeds.
void SilentDownload(CKestrunDlg& dlg) {
    const Settings& s = dlg.m_Settings;
    dlg.m_ProgressValue.store(0);
    dlg.CheckAndStartDfuDownload();
    if (dlg.m_LastResult.load() != 0 && s.FailRetry) {
        for (uint16_t tries = 0; tries < s.RetryTimes.load() && dlg.m_LastResult.load() != 0; ++tries) {
            zelm::sys::sleep_ms(kPauseMs);
            dlg.OnBnClickedScan();
            // Only a camera that the rescan found and that passed the
            // package's conditions is tried again. A camera found outside
            // them ends as the check before a download ends; no camera
            // leaves the scan's result.
            if (dlg.m_DevicePresent.load() && !dlg.m_ScanPassed.load()) {
                dlg.m_LastResult.store(tarnwick::kResultConditionNotMatch);
                continue;
            }
            if (!dlg.m_DevicePresent.load()) {
                if (dlg.m_LastResult.load() == 0) dlg.m_LastResult.store(DFU_ERR_NO_DEVICE);
                continue;
            }
            dlg.CheckAndStartDfuDownload();
        }
    }
    if (dlg.m_LastResult.load() == 0) RunStringUpdates(dlg);
    dlg.m_ProgressValue.store(100);
}

// Runs the starter of a dump, erase, detach or raw flash job. A starter that
// refuses (its permission, its chip check, a running operation) leaves the
// result untouched, so the job ends with "Invalid operation"; one that runs
// leaves its body's result.
template <class Starter>
void RunGatedJob(CKestrunDlg& dlg, Starter start) {
    dlg.m_LastResult.store(tarnwick::kResultInvalidOperation);
    start();
}

void RunFirstJob(CKestrunDlg& dlg) {
    Settings& s = dlg.m_Settings;
    if (s.Has(option::DownloadJob)) {
        SilentDownload(dlg);
    } else if (s.Has(option::DumpJob)) {
        s.Upload = 1;
        RunGatedJob(dlg, [&dlg] { dlg.OnBnClickedDump(); });
    } else if (s.Has(option::EraseJob)) {
        s.Erase = 1;
        RunGatedJob(dlg, [&dlg] { dlg.OnBnClickedErase(); });
    } else if (s.Has(option::DetachJob)) {
        RunGatedJob(dlg, [&dlg] { dlg.OnBnClickedDetach(); });
    } else if (s.Has(option::DumpAllJob)) {
        s.Upload = 1;
        RunGatedJob(dlg, [&dlg] { dlg.OnBnClickedDumpAll(); });
    } else if (s.Has(option::Erase57Job)) {
        s.Erase = 1;
        RunGatedJob(dlg, [&dlg] { dlg.OnBnClickedErase57(); });
    } else {
        dlg.m_LastResult.store(tarnwick::kResultInvalidOperation);
    }
}

}  // namespace

void CKestrunDlg::SilentExecution() {
    DBG_LOG("Silent Execution");
    // A scan that found no usable device leaves its result: no job is tried.
    if (m_LastResult.load() == 0) RunFirstJob(*this);
    EndCommandLineJob(m_LastResult.load());
}

void CKestrunDlg::EndCommandLineJob(int32_t result) {
    // Whichever way the job ends, the result files hold its code, never an
    // earlier run's.
    WriteResult(result);
    QuitSequence(result);
}

}  // namespace tarnwick

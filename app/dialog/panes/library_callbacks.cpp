// The update library's log, message and progress callbacks, and the
// progress sinks of the CFU update and the camera library's flash reading.
// They run on the library's threads: they only format and queue, never
// wait for the UI thread.
#include <algorithm>
#include <cstring>

#include "dialog/kestrun_dlg.h"
#include "panes/progress_math.h"

namespace tarnwick {

namespace {

constexpr size_t kLibraryLineLimit = 4096;

// A library line, or "" when it is longer than the limit.
const char* LibraryLine(const char* line) {
    if (line == nullptr) return "";
    return strnlen(line, kLibraryLineLimit + 1) > kLibraryLineLimit ? "" : line;
}

}  // namespace

void CKestrunDlg::DfuLogCallback(const char* line) {
    if (CKestrunDlg* dlg = Instance()) dlg->LogRelay("%s", LibraryLine(line));
}

void CKestrunDlg::DfuLog2Callback(const char* text) {
    if (CKestrunDlg* dlg = Instance()) dlg->LogPane3("%s", LibraryLine(text));
}

void CKestrunDlg::DfuProgressCallback(uint32_t /*user_word*/, const char* /*operation*/, int64_t done,
                                      int64_t total) {
    if (CKestrunDlg* dlg = Instance()) dlg->ReportProgress(tarnwick::DfuProgressPercent(done, total));
}

void CKestrunDlg::SetProgressPercent(int percent) {
    if (CKestrunDlg* dlg = Instance())
        dlg->ReportProgress(static_cast<uint32_t>(std::clamp(percent, 0, 100)));
}

void CKestrunDlg::SetProgressCount(unsigned count) {
    CKestrunDlg* dlg = Instance();
    if (dlg == nullptr) return;
    uint64_t maximum = dlg->m_ProgressCountMaximum.load();
    uint32_t percent = tarnwick::CountProgressPercent(count, maximum);
    dlg->m_ProgressCountMaximum.store(maximum);
    dlg->ReportProgress(percent);
}

void CKestrunDlg::SetProgressCountMaximum(uint64_t maximum) { m_ProgressCountMaximum.store(maximum); }

void CKestrunDlg::ReportProgress(uint32_t percent) {
    m_ProgressValue.store(percent);
    SetProgressPos(static_cast<int>(percent));
    if (m_ProgressPoster) m_ProgressPoster->Post(MSG_PROGRESS, 0, static_cast<int32_t>(percent));
}

}  // namespace tarnwick

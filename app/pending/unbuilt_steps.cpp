// Steps of the tool that this build does not carry yet. Each fails visibly:
// it logs that it is missing and, where the step has a result, leaves
// kResultNotBuilt as the last result. The issue that builds a step removes
// its definition here and adds its own file.
#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"
#include "panes/result_text.h"

namespace {

void Missing(CKestrunDlg& dlg, const char* step) {
    DBG_LOG("%s: not part of this build", step);
    dlg.Log("%s: not part of this build\r\n", step);
}

void MissingWithResult(CKestrunDlg& dlg, const char* step) {
    Missing(dlg, step);
    dlg.m_LastResult.store(tarnwick::kResultNotBuilt);
}

}  // namespace


// Operations
void CKestrunDlg::OnBnClickedChooseFile() { Missing(*this, "Choose file"); }
void CKestrunDlg::OnBnClickedRescue() { Missing(*this, "Rescue"); }
void CKestrunDlg::UpdateString(uint8_t /*type*/) { MissingWithResult(*this, "Update string"); }
int32_t CKestrunDlg::CfuDownload() {
    MissingWithResult(*this, "CFU download");
    return m_LastResult.load();
}

// Silent execution and query commands
void CKestrunDlg::SilentExecution() {
    MissingWithResult(*this, "Silent execution");
    QuitSequence(m_LastResult.load());
}
int CKestrunDlg::PerformCommand() {
    const bool asked = m_Settings.Has(option::QueryAppVersion) || m_Settings.Has(option::QueryDevVersion) ||
                       m_Settings.Has(option::QueryBinVersion) || m_Settings.Has(option::QueryCheckDevAndBin);
    if (!asked) return 0;
    MissingWithResult(*this, "Query commands");
    QuitSequence(m_LastResult.load());
    return 1;
}

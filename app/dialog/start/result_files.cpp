// The dialog's result files: result.txt and the templated result file,
// written after each finished operation when OutputResult is on.
#include "dialog/kestrun_dlg.h"
#include "panes/find_file.h"
#include "results/result_codes.h"
#include "results/write_result.h"

namespace tarnwick {

void CKestrunDlg::WriteResult(int32_t code) {
    ResultDevice device;
    device.VID = m_Device.vid;
    device.PID = m_Device.pid;
    device.BCD = m_Device.bcd;
    device.SUB = m_Device.sub;
    device.Manufacturer = m_DeviceManufacturer;
    device.Serial = m_DeviceSerial;
    const std::string programFolder = m_ProgramFolder.string();
    FileFinder finder = [programFolder](std::string_view name, std::string_view folder) {
        return FindFile(name, folder, programFolder);
    };
    // Operations end on different threads; their results are written one
    // at a time.
    std::lock_guard guard(m_ResultLock);
    tarnwick::WriteResult(m_Settings.Has(option::OutputResult), code, GetResultText(code), device,
                          m_Settings.Workspace, finder, *m_ResultFile);
}

void CKestrunDlg::DropEarlierResult() {
    std::lock_guard guard(m_ResultLock);
    DropResult(m_Settings.Has(option::OutputResult), m_Settings.Workspace);
}

void CKestrunDlg::LoadResultConfig(const std::optional<std::filesystem::path>& settings_file) {
    std::string name, problem;
    {
        std::lock_guard guard(m_ResultLock);
        if (settings_file) m_ResultFile->SetConfigPath(*settings_file);
        m_ResultFile->LoadConfig();
        name = m_ResultFile->FileName();
        problem = m_ResultFile->FileNameProblem();
    }
    // A name that could reach outside the program folder or the settings is
    // never written.
    if (!problem.empty() && m_Settings.Has(option::OutputResult))
        Log("Result file \"%s\" refused (%s): not written\r\n", name.c_str(), problem.c_str());
}

}  // namespace tarnwick

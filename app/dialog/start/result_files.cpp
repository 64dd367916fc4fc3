// The dialog's result files: result.txt and the templated result file,
// written after each finished operation when OutputResult is on.
#include "bridge/camera_bridge.h"
#include "camera/camera_api.h"
#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"
#include "flows/raw_flash/facts.h"
#include "flows/strings_cfu/update_string.h"
#include "panes/find_file.h"
#include "results/drop_result.h"
#include "results/result_codes.h"
#include "results/write_result.h"
#include "system/system.h"

namespace tarnwick {

namespace {

FileFinder MakeFinder(const CKestrunDlg& dlg) {
    const std::string programFolder = dlg.m_ProgramFolder.string();
    return [programFolder](std::string_view name, std::string_view folder) {
        return FindFile(name, folder, programFolder);
    };
}

// The files this run reads or writes itself, which the templated file must
// never replace: result.txt, the firmware, the dumps, the string tool's
// answer, the camera library copies and the debug logs.
std::vector<RunFile> RunFilesOf(const CKestrunDlg& dlg) {
    namespace fs = std::filesystem;
    const Settings& s = dlg.m_Settings;
    const FileFinder finder = MakeFinder(dlg);
    std::vector<RunFile> files;
    auto add = [&files](const char* what, const fs::path& path) {
        if (!path.empty()) files.push_back({what, path});
    };
    const std::pair<const char*, const char*> workspaceFiles[] = {
        {kResultTextFileName, "the run's result.txt"},
        {kStringAnswerFileName, "the string tool's answer file"}};
    for (const auto& [name, what] : workspaceFiles) {
        add(what, s.Workspace / name);
        add(what, finder(name, s.Workspace.string()));
    }
    add("the firmware file", s.FirmwarePath);
    add("the firmware file", s.FirmwareFileName);
    add("the dump file", dlg.DumpFilePath());
    add("the dump file", dlg.m_ProgramFolder / kRawDumpFileName);
    const CameraBridge& bridge = ToolCameraBridge();
    add("the camera library", dlg.m_ProgramFolder / kQuorvaneCameraFileName);
    add("the camera library", bridge.LoadedPath());
    add("the camera library", bridge.TempPath());
    const LoggerFolders logs = CDebugMessage::GetInstance()->Folders();
    for (const fs::path& folder :
         {logs.exe_folder, dlg.m_ProgramFolder, logs.temp_folder, zelm::sys::temp_dir()}) {
        if (!folder.empty()) add("the debug log", folder / kGuidLogName);
    }
    for (const fs::path& folder : {logs.module_folder, dlg.m_ProgramFolder}) {
        if (!folder.empty()) add("the debug log", folder / kTraceLogName);
    }
    return files;
}

}  // namespace

void CKestrunDlg::WriteResult(int32_t code) {
    ResultDevice device;
    device.VID = m_Device.vid;
    device.PID = m_Device.pid;
    device.BCD = m_Device.bcd;
    device.SUB = m_Device.sub;
    device.Manufacturer = m_DeviceManufacturer;
    device.Serial = m_DeviceSerial;
    std::vector<RunFile> runFiles = RunFilesOf(*this);
    // Operations end on different threads; their results are written one
    // at a time.
    std::lock_guard guard(m_ResultLock);
    m_ResultFile->SetRunFiles(std::move(runFiles));
    tarnwick::WriteResult(m_Settings.Has(option::OutputResult), code, GetResultText(code), device,
                          m_Settings.Workspace, MakeFinder(*this), *m_ResultFile);
}

void CKestrunDlg::DropEarlierResult() {
    std::vector<RunFile> runFiles = RunFilesOf(*this);
    std::lock_guard guard(m_ResultLock);
    m_ResultFile->SetRunFiles(std::move(runFiles));
    DropResult(m_Settings.Has(option::OutputResult), m_Settings.Workspace, MakeFinder(*this), *m_ResultFile);
}

void CKestrunDlg::LoadResultConfig(const std::optional<std::filesystem::path>& settings_file) {
    std::string name, problem;
    std::vector<RunFile> runFiles = RunFilesOf(*this);
    {
        std::lock_guard guard(m_ResultLock);
        if (settings_file) m_ResultFile->SetConfigPath(*settings_file);
        m_ResultFile->SetRunFiles(std::move(runFiles));
        m_ResultFile->LoadConfig();
        name = m_ResultFile->FileName();
        problem = m_ResultFile->FileNameProblem();
    }
    // A name that could reach outside the program folder, the settings or a
    // file the run itself uses is never written.
    if (!problem.empty() && m_Settings.Has(option::OutputResult))
        Log("Result file \"%s\" refused (%s): not written\r\n", name.c_str(), problem.c_str());
}

}  // namespace tarnwick

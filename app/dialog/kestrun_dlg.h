// CKestrunDlg: the tool's main dialog (dialog 102) and the owner of all
// application state: the library handle of the open camera, the settings,
// the option bytes, the action queue's worker, the log panes and the
// progress bar. It talks to the window through platform/ui only.
//
// Members are grouped by subject below; each group names the folder and file
// that defines it.
//
// Threads: the dialog lives on the UI thread (the thread of DoModal). The
// worker, operation threads and the library's callbacks change the view only
// through OnUiThread (a queued call), never wait for the UI thread, and
// share the flags below as atomics. Every thread the dialog starts is joined
// in the destructor before anything it uses is torn down.
#pragma once

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "camera/camera_api.h"
#include "config/config_loader.h"
#include "config/settings.h"
#include "fileinfo/owned_temp_file.h"
#include "instance/instance.h"
#include "package/package_resources.h"
#include "panes/device_info_record.h"
#include "panes/progress_window.h"
#include "start/app_version.h"
#include "start/command_line.h"
#include "ui/view.h"
#include "worker/action_queue.h"
#include "zelm_dfu.h"

class InstanceHost;  // services.h

namespace tarnwick {

class CTextProgressCtrl;

// Process-wide objects the dialog shares with the rest of the program (the
// dialog lock and the action queue); tests give each dialog its own.
struct DialogShared {
    std::mutex lock;  // the dialog lock: the queue and the camera-library start
    ActionQueue queue{lock};
};

// Outside facts and programs that the dialog reaches through hooks, so that
// tests can stand in for them. Empty members take the real ones.
struct DialogEnvironment {
    // The major version of the operating system as the driver probe reads
    // it. Not Windows: 0 (never 6).
    std::function<uint32_t()> os_major_version;
    // Whether the process runs as a 32-bit process on a 64-bit system.
    std::function<bool()> is_wow64;
    // Starts a program with arguments; false when it cannot be started.
    // wait: the call returns when the program has ended or the stop flag
    // is raised. Fills *exit_code when it ended. With `refused` given, the
    // program is one from outside the tool: it starts only when it passes
    // zelm::process::check_program, and when those checks refuse it,
    // *refused says why. Without it (the tool's own image) it starts as it is.
    std::function<bool(const std::filesystem::path& program, const std::vector<std::string>& args, bool wait,
                       const std::atomic<bool>* stop, int* exit_code, std::string* refused)>
        start_program;
    // The program folder (the folder of /proc/self/exe).
    std::filesystem::path program_folder;
    // Starts an operation thread running body; throws std::system_error
    // when no thread can be started (as std::thread does).
    std::function<std::thread(std::function<void()> body)> start_thread;
};

class CKestrunDlg : public zelm::ui::ViewEvents {
public:
    // ----------------------------------------------------------------------
    // Construction, modal run, destruction (app/dialog/start/dialog_lifecycle.cpp)
    // ----------------------------------------------------------------------
    explicit CKestrunDlg(DialogShared& shared, DialogEnvironment environment = {});
    ~CKestrunDlg() override;
    CKestrunDlg(const CKestrunDlg&) = delete;
    CKestrunDlg& operator=(const CKestrunDlg&) = delete;

    // Runs the dialog modally on the calling thread (which becomes the UI
    // thread) and returns its end code.
    int DoModal(zelm::ui::View& view);
    // Binds the tab control (1016) and the progress bar (1007).
    void DoDataExchange();

    // The one dialog object of the process (the library callbacks reach it
    // through this); null when none exists.
    static CKestrunDlg* Instance();

    // Stops the worker and every operation thread and waits for them.
    void JoinThreads();
    // Starts an operation's body on a thread of its own; the destructor
    // joins it. Starters take the ready flag before and the body gives it
    // back at its end. False when no thread could be started (the body
    // does not run; the starter ends the operation itself).
    bool StartOperationThread(std::function<void()> body);

    // ----------------------------------------------------------------------
    // Start-up (app/dialog/start/on_init_dialog.cpp, app/dialog/start/built_in_settings.cpp)
    // ----------------------------------------------------------------------
    void OnInitDialog();
    // The title "Tarnwick v<version> Build <date time>", or the package's.
    std::string MakeWindowTitle() const;
    // Reads, deciphers and lays the built-in settings over the loaded ones.
    void LoadInternalSetting();

    // ----------------------------------------------------------------------
    // Command line and options (set by CKestrunApp before the run)
    // ----------------------------------------------------------------------
    void ApplyCommandLine(const CommandLineTargets& targets);
    bool CommandLineMode() const { return m_Settings.Has(option::CommandLineMode); }

    // ----------------------------------------------------------------------
    // Events from the view (app/dialog/controls/*.cpp)
    // ----------------------------------------------------------------------
    void on_init() override;
    void on_button(int control_id) override;             // controls/command_routing.cpp
    void on_menu_command(int command_id) override;       // controls/command_routing.cpp
    void on_tab_selection_changed(int tab_id) override;  // controls/tabs.cpp
    void on_tab_click(int tab_id) override;              // controls/tabs.cpp
    bool on_key_down(int key_code) override;             // controls/keys.cpp
    void on_files_dropped(const std::vector<std::string>& paths) override;
    void on_timer(int timer_id) override;  // device/device_change.cpp
    void on_close() override;              // controls/close.cpp
    void on_device_change(const zelm::ui::DeviceChange& change) override;
    void on_window_pos_changing(zelm::ui::WindowPosChange& change) override;  // controls/window.cpp
    std::optional<zelm::ui::Colour> on_ctl_colour(int control_id) override;   // panes/control_colours.cpp

    void OnTabSelChange();
    void OnTabClick();
    // The key filter; true swallows the key.
    bool PreTranslateMessage(int key_code);
    void OnTimer(int timer_id);
    void OnDeviceChange(const zelm::ui::DeviceChange& change);
    void OnWindowPosChanging(zelm::ui::WindowPosChange& change);
    // The icon of the window (icon resource 128); the view draws it.
    int OnQueryDragIcon() const;
    void OnClose();
    // Enter and Esc that the key filter passed on: the base dialog's end
    // with IDOK / IDCANCEL, only while no operation runs.
    void OnOK();
    void OnCancel();

    // ----------------------------------------------------------------------
    // The dialog's own window as other processes reach it
    // (app/dialog/controls/dialog_window.cpp): a window of the instance layer under
    // a handle of its own, read on the UI thread while the dialog runs.
    // ----------------------------------------------------------------------
    // Binds the window (handle: the process id in the low 24 bits, the top
    // byte 0x80 or the next free one above) and has the view watch it. A
    // window that cannot be bound is logged; the dialog runs without it.
    void CreateDialogWindow();
    // The window's handle; 0 when it has none.
    uint32_t DialogWindowHandle() const { return m_DialogWindowHandle; }
    // Handles every message waiting at the window.
    void PumpDialogWindow();
    // One message from another process: MSG_PROGRESS sets the progress
    // bar (OnSetProgressPos); other messages are ignored.
    void DialogWindowProc(const zelm::instance::WindowMessage& message);

    // ----------------------------------------------------------------------
    // Quit (app/dialog/controls/close.cpp)
    // ----------------------------------------------------------------------
    // Clears the run flag, waits 100 ms and ends the dialog with result.
    // From another thread it is handed to the UI thread.
    void QuitSequence(int32_t result);

    // ----------------------------------------------------------------------
    // Ready flag and run flag (app/dialog/worker/flags.cpp)
    // ----------------------------------------------------------------------
    // Takes the ready flag (1 -> 0) by compare-and-swap; true when this
    // caller now owns it. Every starter of an operation uses it.
    bool TryTakeReady();
    // Gives the ready flag back (0 -> 1); a close refused meanwhile is
    // retried on the UI thread.
    void ReleaseReady();
    bool IsReady() const { return m_Ready.load() != 0; }
    bool RunFlag() const { return m_Run.load(); }
    // Clears the run flag; raises the stop flag that ends waits.
    void ClearRunFlag();

    // ----------------------------------------------------------------------
    // Action queue and worker (app/dialog/worker/*.cpp)
    // ----------------------------------------------------------------------
    bool PostAction(int32_t code);
    bool IsActionQueued(int32_t code) const;
    ActionQueue& Queue() { return m_Shared.queue; }
    static unsigned WorkerThreadProc(void* dialog);  // worker/worker_thread.cpp
    void StartWorker();
    // One code taken from the queue (codes outside 1..28 do nothing).
    // False when the action could not start because an operation took the
    // ready flag first; the worker then runs it next.
    bool RunAction(int32_t code);     // worker/run_action.cpp
    void ShowRunningState();          // worker/run_action.cpp
    void RunExternalProgram();        // worker/external_program_action.cpp (2)
    void DisableOperationControls();  // worker/control_actions.cpp (10)
    void EnableOperationControls();   // worker/control_actions.cpp (11)
    // Actions that use the camera library hold the ready flag while they
    // run; false when they could not take it.
    bool ClearCameraTable(int32_t code);  // worker/camera_table_actions.cpp (12-15)
    bool WriteProductString();            // worker/camera_device_actions.cpp (18)
    bool StartCameraLibraryForDevice();   // worker/camera_device_actions.cpp (19)
    void CompareAndDownload();            // worker/report_actions.cpp (23)
    void WriteResultAndEnd();             // worker/report_actions.cpp (24)
    void PrintResultSummary();            // worker/report_actions.cpp (28)

    // ----------------------------------------------------------------------
    // Log panes, progress bar and result display (app/dialog/panes/*.cpp)
    // ----------------------------------------------------------------------
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void LogNoTime(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void LogRelay(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void LogPane3(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void EchoVerbose(std::string_view text);
    void ShowResult(int32_t code);
    void OnBnClickedClearLog();
    // The progress bar position (from any thread).
    void SetProgressPos(int position);
    void SetProgressRange(int lower, int upper);
    // Makes the progress bar control and binds it to 1007.
    void BindProgressBar();
    // The bar's running look (position 0, yellow bar, "Running").
    void ShowRunningLook();
    // Position 0, black texts, bar 0xF0F0F0, text of the last result.
    void ResetProgressBar();
    // The bar in one colour at a position, its text as it is.
    void PaintProgressBar(uint32_t bar_colour, int position);
    // The progress value, the bar and MSG_PROGRESS to the caller's window.
    void ReportProgress(uint32_t percent);
    // MSG_PROGRESS sent to the dialog itself: wParam 0 sets the position.
    int OnSetProgressPos(uint32_t wParam, int32_t lParam);
    // The progress bar's position (UI thread); 0 before the bar is bound.
    int ProgressPos() const;
    // The text colour of a static control as the view paints it: the file's
    // VID, PID, BCD and SUB red where they differ from the device's, the
    // write-protect label red or blue; nullopt leaves the view's colour.
    // UI thread; reads what UpdateControlColours handed over.
    std::optional<zelm::ui::Colour> OnCtlColor(int control_id) const;
    // Hands the file and device identities and the write protection, as the
    // calling thread (the one that changed them) sees them, to the UI thread
    // and redraws the window so that the statics are painted with them.
    void UpdateControlColours();
    // The owner-drawn tab control's colours.
    void OnDrawItem();
    // Runs fn on the UI thread: at once on it, else as a queued call.
    void OnUiThread(std::function<void()> fn);
    bool OnUiThreadNow() const;

    // Library callbacks (panes/library_callbacks.cpp); they reach the
    // dialog through Instance().
    static void DfuLogCallback(const char* line);
    static void DfuLog2Callback(const char* text);
    static void DfuProgressCallback(uint32_t user_word, const char* operation, int64_t done, int64_t total);
    static void SetProgressPercent(int percent);
    static void SetProgressCount(unsigned count);
    // The running maximum of SetProgressCount, set before the operation.
    void SetProgressCountMaximum(uint64_t maximum);

    // ----------------------------------------------------------------------
    // Device arrival and removal, probes (app/dialog/device/*.cpp)
    // ----------------------------------------------------------------------
    // /find_device: opens the named device once and ends the run with the
    // result; the result files are left alone. False when the text is
    // malformed (the run then goes on as a window run).
    bool FindDeviceProbe();
    void InitDeviceAndDriver();
    // Starts the program again in the hidden mode and ends the process.
    void RelaunchInHiddenMode();

    // ----------------------------------------------------------------------
    // Erase, dump and detach through the update library
    // (app/dialog/flows/erase_dump_detach/*.cpp)
    // ----------------------------------------------------------------------
    // The starters: buttons 1009 "Dump", 1017 "DumpALL(AI)", 1012 "Erase"
    // and 1014 "Detach", and worker actions 5, 7 and 9. Without their
    // permission they do nothing; while an operation runs they queue their
    // action (dump all queues the ordinary dump). Dump and erase run their
    // body on an operation thread, inline in command-line mode; detach runs
    // inline. False when busy: the action was queued, or, for the worker
    // (whose running action it is), it is to be handed back.
    bool OnBnClickedDump();     // starters.cpp
    bool OnBnClickedDumpAll();  // starters.cpp
    bool OnBnClickedErase();    // starters.cpp
    bool OnBnClickedDetach();   // detach.cpp
    // The bodies; each leaves its result in m_LastResult, returns it and
    // ends with DFU_Finalize.
    int32_t DfuErase();                             // erase.cpp
    int32_t DfuUpload();                            // dump.cpp
    static int32_t EraseThreadProc(void* dialog);   // erase.cpp
    static int32_t UploadThreadProc(void* dialog);  // dump.cpp
    // The camera commands sent before a dump (camera_commands.cpp):
    // "dump_dfu_normal"; "get_ic_type" then "dump_dfu_all", returning the
    // chip type (0 when not answered).
    void SendDumpNormalCommand();
    uint8_t SendDumpAllCommands();
    // The chip type from "get_ic_type"; 0 when the library or the entry is
    // missing or the camera does not answer.
    uint8_t QueryChipType();
    // The dump's file: "<Workspace>/<DumpFileName>" as written.
    std::string DumpFilePath() const;

    // ----------------------------------------------------------------------
    // Raw flash of the "57" chips through the camera library
    // (app/dialog/flows/raw_flash/*.cpp)
    // ----------------------------------------------------------------------
    // The "EA" button (1015).
    void OnBnClickedErase57();  // erase57_button.cpp
    // The whole flash into Dump.bin beside the program; 0 or 1. Queues a
    // rescan at its end, except in command-line mode.
    int32_t Upload57();  // upload57.cpp
    // Every 4 KB sector erased, then the camera reset; 0 or 1. Leaves the
    // ready flag and m_LastResult alone (the download flow runs it inline).
    int32_t Erase57();                                // erase57.cpp
    static int32_t Upload57ThreadProc(void* dialog);  // upload57.cpp
    static int32_t Erase57ThreadProc(void* dialog);   // erase57.cpp

    // ----------------------------------------------------------------------
    // Settings, services, camera library, package, scan, file information,
    // result files and menu (each in the folder named beside it)
    // ----------------------------------------------------------------------
    // Settings (app/config through start/settings_host.cpp; the domain
    // check of services/ in device/services_calls.cpp)
    void LoadConfig(const std::filesystem::path& path);
    void LoadConfigEx(const std::filesystem::path& path);
    void SetConfig();
    ConfigContext MakeConfigContext() const;
    void ApplyControls(const ControlState& state);
    // The domain check: true on the maker's intranet.
    bool CheckDomain();
    // Single instance and version check (services/ through
    // device/services_calls.cpp). The hidden instance window is watched by
    // the view while the dialog runs; ReleaseSingleInstance gives the
    // service state up once the run has ended (the destructor).
    // SingleInstance is false when the run cannot go on: a single instance
    // is asked for and no private folder can be made to keep it (the run
    // has then been ended with kResultInternalError).
    bool SingleInstance(bool enforce);
    void EndWithoutSingleInstance(const std::string& reason);
    void ReleaseSingleInstance();
    void CheckVersion();
    // Camera-library bridge (app/bridge through device/camera_library.cpp)
    bool GetCameraDllVersion(std::array<uint32_t, 4>& version);
    // Under the dialog lock.
    bool CameraInit(uint16_t vid, uint16_t pid);
    bool CameraUnInit();
    // Package resources (app/package through start/package_host.cpp)
    void LoadResources();
    bool HasPackageImage() const;
    // Scan (app/dialog/scan)
    // The Scan button, worker action 1 and start-up: while an operation
    // runs (ready 0) it only queues action 1.
    void OnBnClickedScan();
    // The rescan that an operation (download, erase, dump) runs while it
    // holds the ready flag: no busy test, the ready flag stays as it is, and
    // the package image, the in-memory file and the firmware path that the
    // operation holds are left in place (identities are read anew).
    void ScanNested();
    bool DeviceSubVersionKnown() const;
    // Firmware file information (app/dialog/fileinfo)
    void LoadBinInfo(const std::string& file);
    bool IsDeviceUpToDate();
    void OnDropFiles(const std::vector<std::string>& paths);
    void OnBnClickedSaveHash();
    // Result files (app/results through start/result_files.cpp)
    void WriteResult(int32_t code);
    void LoadResultConfig(const std::optional<std::filesystem::path>& settings_file);
    // Removes result.txt and the templated file of an earlier run (when
    // OutputResult is on), so a run that never ends leaves no verdict.
    void DropEarlierResult();
    // Menu toggles and update check (app/dialog/menu/menu_toggles.cpp,
    // app/dialog/menu/check_update.cpp)
    void OnSetClearSNData();
    void OnSetClearCalibrationData();
    void OnSetClearFixPatternData();
    void OnSetClearAfData();
    void OnSetUpdateManufacturer();
    void OnSetUpdateSerialnumber();
    void OnCheckUpdate();

    // ----------------------------------------------------------------------
    // String updates, CFU download, file choosing and reset
    // ----------------------------------------------------------------------
    // The CFU device's download in place of the DFU download. Takes the
    // ready flag itself (2 "Device busy" when another operation holds it);
    // leaves its result in m_LastResult and m_DownloadResult.
    int32_t CfuDownload();  // flows/strings_cfu/cfu_download.cpp
    // The USB string rewrite by the external program: type 0 manufacturer
    // (worker action 17), 1 serial number (16). False when another operation
    // holds the ready flag (the worker then runs it next).
    bool UpdateString(uint8_t type);  // flows/strings_cfu/update_string.cpp
    // A step that follows a download in the same run (the string updates)
    // ends with code: the run's result becomes its first failure, in
    // m_DownloadResult (which the summary reports) and m_LastResult (which
    // the run ends with). Returns that result.
    int32_t KeepFirstFailure(int32_t code);  // flows/strings_cfu/update_string.cpp
    void OnBnClickedChooseFile();            // controls/choose_file.cpp
    void OnBnClickedRescue();                // controls/rescue.cpp

    // ----------------------------------------------------------------------
    // Command-line runs (app/dialog/silent/*.cpp)
    // ----------------------------------------------------------------------
    // The job of a command-line run; ends with the quit sequence.
    void SilentExecution();  // silent/silent_execution.cpp
    // Ends a command-line job (not a query) with result: the result files
    // are written, then the quit sequence runs.
    void EndCommandLineJob(int32_t result);  // silent/silent_execution.cpp
    // 1 when a query ran (the run is then ended), 0 when none was asked.
    int PerformCommand();  // silent/query_commands.cpp
    // Whether the command line asks for a query (which leaves the result
    // files alone) rather than a job.
    bool QueryAsked() const;  // silent/query_commands.cpp

    // ----------------------------------------------------------------------
    // Download (app/dialog/flows/download/*.cpp): the Download button's request, the checks
    // before a download (worker action 4), the download thread and its body
    // ----------------------------------------------------------------------
    void OnBnClickedDownload();       // flows/download/download_request.cpp
    void CheckAndStartDfuDownload();  // flows/download/pre_download_checks.cpp
    // Action 4 as the worker runs it: false when another operation holds
    // the ready flag (the worker then runs it next).
    bool TryCheckAndStartDfuDownload();           // flows/download/pre_download_checks.cpp
    static int DownloadThreadProc(void* dialog);  // flows/download/download_thread.cpp
    // Leaves the result in m_LastResult and m_DownloadResult.
    int32_t DfuDownload();  // flows/download/dfu_download.cpp
    // The device's manufacturer and serial strings of the connection in
    // which the last download began (the string updates use them).
    std::string m_KeptManufacturer;
    std::string m_KeptSerial;

    // ----------------------------------------------------------------------
    // State shared with the worker and operation threads
    // ----------------------------------------------------------------------
    std::atomic<int32_t> m_LastResult{0};
    std::atomic<int32_t> m_DownloadResult{0};
    std::atomic<uint32_t> m_ProgressValue{0};
    std::atomic<uint16_t> m_RetryCount{0};
    std::atomic<int32_t> m_RedLines{0};
    std::atomic<int32_t> m_BlueLines{0};

    // ----------------------------------------------------------------------
    // Settings, command-line values and device facts
    // ----------------------------------------------------------------------
    Settings m_Settings;
    std::string m_DumpFileName = "upload.sfw";
    std::string m_QueryOutputFileName;
    std::string m_SettingsFileName = "setting.ini";
    std::string m_FindDeviceText;
    uint32_t m_ProgressWindow = 0;
    bool m_VerboseEcho = false;
    bool m_MultiInstance = false;
    std::filesystem::path m_ProgramFolder;
    std::filesystem::path m_SettingsPath;

    DFU_Handle m_Handle{};
    DFU_DeviceList m_DeviceList{};
    DeviceInfoRecord m_DeviceInfo;
    // Identity of a device or a firmware file.
    struct Identity {
        uint16_t vid = 0, pid = 0, bcd = 0;
        uint32_t sub = 0;
        uint32_t crc = 0;  // files only
    };
    uint8_t m_TabClicks = 0;

    // ----------------------------------------------------------------------
    // Package resources (app/package through start/package_host.cpp): the
    // device-id lists, erase rules, conditions and the firmware image.
    // ----------------------------------------------------------------------
    PackageResources m_Package;

    // ----------------------------------------------------------------------
    // Device facts (app/dialog/scan): what the scan found. Written by the scan
    // while it holds the ready flag (or nested inside the operation that
    // holds it); the download, erase, dump and result steps read them.
    // ----------------------------------------------------------------------
    Identity m_Device;              // VID, PID, BCD, sub-version (crc unused)
    bool m_DeviceSubKnown = false;  // GetSubVersion answered in the last scan
    std::string m_DeviceManufacturer, m_DeviceProduct, m_DeviceSerial;  // the handle's strings
    bool m_ProtectionKnown = false;          // the camera keeps a firmware-protection marker
    bool m_WriteProtected = false;           // after ReversedWP
    std::array<uint8_t, 32> m_DeviceHash{};  // "get_device_hash", zero when not read
    std::string m_FlashTypeName;             // empty when not read
    uint32_t m_FlashSizeBytes = 0;           // 0 when not read
    bool m_FlashDamaged = false;             // "check_fm25w04_status"
    // The chip id as shown: the random mask byte r and four id bytes.
    struct ChipId {
        uint8_t mask = 0;
        std::array<uint8_t, 4> bytes{};
    };
    ChipId m_ChipId;
    std::atomic<bool> m_DevicePresent{false};
    std::atomic<bool> m_CfuDeviceMode{false};  // the device is a CFU device
    std::atomic<bool> m_ScanPassed{false};     // the built-in conditions took the device
    CFU_Handle m_CfuHandle{};                  // its progress callback is SetProgressPercent

    // ----------------------------------------------------------------------
    // File identity (app/dialog/fileinfo): the firmware file that LoadBinInfo read.
    // The firmware file path is m_Settings.FirmwarePath (a dual-descriptor
    // file points it at a patched private copy).
    // ----------------------------------------------------------------------
    Identity m_File;                       // VID, PID, BCD, SUB, CRC
    DFU_FirmwareInfo2 m_FileInfo{};        // the record of the last load
    bool m_FileLoaded = false;             // the last load gave 0
    bool m_DualDescriptor = false;         // the last file carries two device descriptors
    std::atomic<bool> m_MixedCode{false};  // a dual-descriptor file with NoMixCode
    // The result of the last firmware file load (0: loaded); a command-line
    // download that has no file ends with it.
    std::atomic<int32_t> m_FileLoadResult{0};
    OwnedTempFile m_DualDescCopy;  // the patched copy of a dual-descriptor file
    // Set while a nested scan runs: LoadBinInfo then reads identities only
    // and leaves the firmware path, the in-memory file and the package
    // image that the running operation holds as they are.
    bool m_HoldOperationBuffers = false;
    // The slot image a nested scan identifies in place of the package
    // image (which stays the operation's); null otherwise.
    const FirmwareImage* m_PackageImageForLoad = nullptr;
    // The whole file in memory (kept while the device-set match holds; the
    // download uses it in place of the path). Empty when none is kept.
    FirmwareImage FileInMemory() const;
    void SetFileInMemory(FirmwareImage image);

    // The running action's display and the hidden key word.
    uint32_t m_HiddenKeyWord = 0;

    zelm::ui::View* View() const { return m_View; }
    const DialogEnvironment& Environment() const { return m_Environment; }

private:
    void UseProgressBar(std::function<void(CTextProgressCtrl&)> fn);

    DialogShared& m_Shared;
    DialogEnvironment m_Environment;
    zelm::ui::View* m_View = nullptr;
    std::thread::id m_UiThread;

    std::atomic<uint8_t> m_Ready{1};
    // A close refused while an operation ran: retried when ready is given back.
    std::atomic<bool> m_CloseWhenReady{false};
    std::atomic<bool> m_Run{true};
    std::atomic<bool> m_Stop{false};  // the inverse of the run flag, for waits

    std::thread m_Worker;
    zelm::instance::WindowSocket m_DialogWindow;
    uint32_t m_DialogWindowHandle = 0;
    // What the single instance's hidden window asks of the dialog
    // (device/services_calls.cpp).
    std::unique_ptr<::InstanceHost> m_InstanceHost;
    std::mutex m_OperationsLock;
    std::vector<std::thread> m_Operations;
    std::unique_ptr<CTextProgressCtrl> m_Progress;
    // What OnCtlColor compares: the UI thread's copy (UpdateControlColours).
    struct ColourFacts {
        Identity file, device;
        bool writeProtected = false;
    };
    ColourFacts m_ColourFacts;
    std::unique_ptr<ProgressWindowPoster> m_ProgressPoster;
    std::mutex m_ResultLock;
    std::unique_ptr<class CResultFile> m_ResultFile;
    std::atomic<uint64_t> m_ProgressCountMaximum{0};

    mutable std::mutex m_FileInMemoryLock;
    FirmwareImage m_FileInMemory;
};

// Result code of the not-yet-built steps and the product name of the title.
inline constexpr const char* kProductName = "Tarnwick";
// The timer of the rescan after a device arrived or went away.
inline constexpr int RESCAN_TIMER_ID = 7201;
// The interface classes watched for arrival and removal.
inline constexpr const char* kDfuInterfaceClass = "{EEC8CBEB-475C-4BD0-B77E-7E1DA6F7FA80}";
inline constexpr const char* kDriverInterfaceClass = "{5F858627-B6E7-4B22-AF08-1F38A7749B83}";
// The hidden key sequence.
inline constexpr uint32_t kHiddenKeySequence = 0x63148216;

}  // namespace tarnwick

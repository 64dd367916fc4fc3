// Construction, the modal run, the operation threads and destruction of the
// main dialog.
#include <cstring>
#include <system_error>

#include "debug_logger.h"
#include "device/program_start.h"
#include "dialog/kestrun_dlg.h"
#include "panes/progress_bar.h"
#include "results/result_file.h"
#include "services.h"
#include "system/system.h"

namespace tarnwick {

namespace {
// The dialog that Instance returns. The constructor sets it, and the destructor clears it only
// while it still points to that dialog.
std::atomic<CKestrunDlg*> g_dialog{nullptr};
}  // namespace

// Empty environment entries get defaults: the executable's folder, StartProgram, and a starter
// that makes a plain std::thread. Entries the caller supplies are kept.
CKestrunDlg::CKestrunDlg(DialogShared& shared, DialogEnvironment environment)
    : m_Shared(shared), m_Environment(std::move(environment)) {
    m_Ready.store(1);
    if (m_Environment.program_folder.empty()) m_Environment.program_folder = zelm::sys::executable_dir();
    m_ProgramFolder = m_Environment.program_folder;
    if (!m_Environment.start_program) m_Environment.start_program = StartProgram;
    if (!m_Environment.start_thread) {
        m_Environment.start_thread = [](std::function<void()> body) { return std::thread(std::move(body)); };
    }
    // The result file is made only after the program folder is settled, because it is given that
    // folder.
    m_ResultFile = std::make_unique<CResultFile>(m_ProgramFolder);
    g_dialog.store(this);
    m_Ready.store(1);
    std::memset(&m_Handle, 0, sizeof m_Handle);
    std::memset(&m_DeviceList, 0, sizeof m_DeviceList);
}

CKestrunDlg::~CKestrunDlg() {
    // Every thread ends before what it uses goes away.
    JoinThreads();
    ReleaseSingleInstance();
    DFU_Finalize(&m_Handle);
    CameraUnInit();
    CDebugMessage::DeleteInstance();
    // The progress bar is detached always, but its painted control is unbound only when DoModal
    // has set a view.
    if (m_Progress) {
        m_Progress->Detach();
        if (m_View != nullptr) m_View->unbind_painted_control(zelm::ui::id::kProgress);
    }
    // If another dialog has registered since, the exchange fails and that dialog stays registered.
    CKestrunDlg* self = this;
    g_dialog.compare_exchange_strong(self, nullptr);
}

CKestrunDlg* CKestrunDlg::Instance() { return g_dialog.load(); }

// The view and the UI thread id are recorded here. The Shift-key source is swapped in for the run
// and the previous one is restored once run_modal returns, so the hook does not outlive the view.
int CKestrunDlg::DoModal(zelm::ui::View& view) {
    m_View = &view;
    m_UiThread = std::this_thread::get_id();
    // The Shift key the download checks and the update library ask for is the
    // window's, while it runs.
    auto previous =
        zelm::sys::set_shift_key_source([&view] { return view.modifier_held(zelm::ui::Modifier::kShift); });
    const int code = view.run_modal(*this);
    zelm::sys::set_shift_key_source(std::move(previous));
    return code;
}

// Flags are replaced as a whole by the command-line bits. The download name sets both the path and
// the file name only when one was given; otherwise the loaded settings keep theirs.
void CKestrunDlg::ApplyCommandLine(const CommandLineTargets& targets) {
    m_Settings.Flags = targets.options;
    m_DumpFileName = targets.DumpFileName;
    if (!targets.DownloadFileName.empty()) {
        m_Settings.FirmwarePath = targets.DownloadFileName;
        m_Settings.FirmwareFileName = targets.DownloadFileName;
    }
    m_QueryOutputFileName = targets.QueryOutputFileName;
    m_SettingsFileName = targets.SettingsFileName;
    m_FindDeviceText = targets.FindDeviceText;
    m_ProgressWindow = targets.ProgressWindow;
    m_VerboseEcho = targets.VerboseEcho;
    // The poster is rebuilt with the window number; 0 means there is no window to report to.
    m_ProgressPoster = std::make_unique<ProgressWindowPoster>(m_ProgressWindow);
}

void CKestrunDlg::StartWorker() {
    m_Worker = std::thread([this] { WorkerThreadProc(this); });
}

// Every entry except the calling thread's is moved out under the lock and joined without it. A
// thread cannot join itself, and a joined operation that calls back in here would otherwise wait
// on the lock forever. Returns false, without running body, when the starter throws
// std::system_error.
bool CKestrunDlg::StartOperationThread(std::function<void()> body) {
    // The starter holds the ready flag, so the earlier operations have given
    // it back and are ending: they are joined before another one starts.
    std::vector<std::thread> finished;
    {
        std::lock_guard guard(m_OperationsLock);
        std::vector<std::thread> kept;
        for (std::thread& t : m_Operations) {
            if (t.get_id() == std::this_thread::get_id()) {
                kept.push_back(std::move(t));
            } else {
                finished.push_back(std::move(t));
            }
        }
        m_Operations.swap(kept);
    }
    for (std::thread& t : finished) {
        if (t.joinable()) t.join();
    }
    std::lock_guard guard(m_OperationsLock);
    // Reserving first means push_back does not allocate once the thread has started. A joinable
    // std::thread dropped by a failed push_back would end the process.
    m_Operations.reserve(m_Operations.size() + 1);
    try {
        m_Operations.push_back(m_Environment.start_thread(std::move(body)));
    } catch (const std::system_error& e) {
        DBG_LOG("Operation thread not started: %s", e.what());
        return false;
    }
    return true;
}

// The run flag is cleared before the worker is joined. The operation list is swapped out under the
// lock and joined outside it, leaving m_Operations empty.
void CKestrunDlg::JoinThreads() {
    ClearRunFlag();
    if (m_Worker.joinable()) m_Worker.join();
    std::vector<std::thread> operations;
    {
        std::lock_guard guard(m_OperationsLock);
        operations.swap(m_Operations);
    }
    for (std::thread& t : operations) {
        if (t.joinable()) t.join();
    }
}

// The view's init hook hands over to OnInitDialog.
void CKestrunDlg::on_init() { OnInitDialog(); }

}  // namespace tarnwick

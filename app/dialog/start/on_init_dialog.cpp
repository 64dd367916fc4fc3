// OnInitDialog: the start-up sequence of the main dialog, and for a
// command-line run the whole job.
#include <cstdlib>
#include <ctime>

#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"
#include "resources/resources.h"
#include "results/result_codes.h"
#include "utilities.h"
#include "vendor/maker_ids.h"

namespace tarnwick {

namespace {

constexpr uint16_t kMakerToolProduct = 0x0B1D;
constexpr uint16_t kToolTitleString = 140;

// String 140 of the program (the title a package carries); "" when it does
// not load.
std::string PackageTitle() {
    auto self = zelm::res::ResourceModule::self();
    if (!self) return {};
    auto text = zelm::res::load_string(*self, kToolTitleString);
    return text ? zelm::res::utf16_to_utf8(*text) : std::string();
}

}  // namespace

std::string CKestrunDlg::MakeWindowTitle() const {
    std::string title =
        std::string(kProductName) + " v" + GetAppVersion() + " Build " + __DATE__ + " " + __TIME__;
    std::string package = PackageTitle();
    if (CountChars(package) > 2) title = package;
    return title;
}

void CKestrunDlg::OnInitDialog() {
    using namespace zelm::ui;
    m_UiThread = std::this_thread::get_id();
    DBG_LOG("Initialize");
    CreateDialogWindow();
    m_View->set_icon(id::kMainIcon);
    DoDataExchange();
    OnDrawItem();

    m_View->set_title(MakeWindowTitle());

    m_SettingsPath = m_ProgramFolder.string() + "/" + m_SettingsFileName;
    InitDefaultConfig(m_Settings);
    LoadConfig(m_SettingsPath);

    m_View->show(id::kHiddenList, false);
    m_View->enable(id::kHiddenList, false);

    if (!SingleInstance(!m_MultiInstance)) return;
    if (m_Settings.CheckUpdate) CheckVersion();

    DBG_LOG("Createworker thread");
    StartWorker();

    std::srand(static_cast<unsigned>(std::time(nullptr)));

    std::array<uint32_t, 4> version{};
    if (GetCameraDllVersion(version)) {
        Log("Ver. 0x%08X. %u%u%u%u\r\n", static_cast<unsigned>(DFU_GetVersion()), version[0], version[1],
            version[2], version[3]);
    } else {
        Log("Ver. 0x%08X.\r\n", static_cast<unsigned>(DFU_GetVersion()));
    }

    if (!CommandLineMode()) m_View->register_device_notification(kDfuInterfaceClass);

    for (int pane : {id::kMainPane, id::kRelayPane, id::kThirdPane, id::kFileEdit}) {
        m_View->set_background_colour(pane, 0xF0F0F0);
    }
    SetProgressRange(0, 100);

    if (!m_FindDeviceText.empty() && FindDeviceProbe()) return;

    InitDeviceAndDriver();
    LoadResources();
    LoadInternalSetting();

    ResetProgressBar();
    m_View->redraw();

    // A command-line job writes its result when it ends; until then no
    // earlier run's verdict stands (a run killed on the way leaves none).
    // Queries leave the result files alone.
    if (CommandLineMode() && !QueryAsked()) DropEarlierResult();

    OnBnClickedScan();

    if (PerformCommand() != 0) return;

    // The job decision.
    const int32_t last = m_LastResult.load();
    if (CommandLineMode() && last != 0) {
        EndCommandLineJob(last);
        return;
    }
    const Settings& s = m_Settings;
    if (s.Has(option::DumpJob) || s.Has(option::DumpAllJob)) {
        Log("Upload FW enabled\r\n");
    } else if (!s.Has(option::EraseJob) && !s.Has(option::DetachJob) && !s.Has(option::Erase57Job) &&
               CommandLineMode()) {
        if (int32_t fileResult = m_FileLoadResult.load(); fileResult != 0) {
            // No usable firmware file, forced or not, whatever the device:
            // its load result is the outcome and nothing is sent.
            Log("0x%X : %s\r\n", static_cast<unsigned>(fileResult), GetResultText(fileResult));
            m_LastResult.store(fileResult);
            EndCommandLineJob(fileResult);
            return;
        }
        if (!(m_Handle.vendor_id == kMakerVendorId && m_Handle.product_id == kMakerToolProduct)) {
            if (s.Has(option::Force)) {
                Log("Force download enabled\r\n");
            } else if (m_File.bcd <= m_Handle.device_release) {
                Log("Payload version not new than Module version\r\n");
                m_LastResult.store(tarnwick::kResultNotNewer);
                EndCommandLineJob(tarnwick::kResultNotNewer);
                return;
            }
        }
    }

    if (CommandLineMode()) {
        SilentExecution();
        return;
    }

    if (s.Has(option::DownloadJob)) {
        if (m_LastResult.load() == DFU_ERR_NO_DEVICE && s.Has(option::MasterMode)) {
            WriteResult(DFU_ERR_NO_DEVICE);
            if (s.Has(option::NGAutoClose)) PostAction(kActionWriteResultAndEnd);
        } else {
            m_ProgressValue.store(0);
            OnBnClickedDownload();
            m_ProgressValue.store(100);
        }
    }
}

void CKestrunDlg::DoDataExchange() {
    if (!m_Progress) BindProgressBar();
}

}  // namespace tarnwick

// CKestrunDlg::UpdateString: the camera's USB manufacturer string (type 0)
// or serial-number string (type 1) rewritten by the external string-update
// program named by UpdateSNTool. The program is waited for; it answers with
// a word in SNUpdate_Result.txt in the Workspace.
#include "flows/update_string.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"
#include "panes/find_file.h"
#include "system/deleters.h"
#include "system/system.h"
#include "utilities.h"

namespace {

constexpr const char* kAnswerFileName = "SNUpdate_Result.txt";
constexpr size_t kAnswerWordChars = 255;
constexpr uint32_t kPauseBeforeStartMs = 1000;
constexpr int32_t kResultNotStarted = 2;  // the program cannot be started

const char* TypeName(uint8_t type) { return type == 0 ? "Manufacturer" : "Serialnumber"; }

using File = zelm::sys::FilePtr;

File OpenText(const std::string& path, int* error) {
    errno = 0;
    File file(std::fopen(path.c_str(), "r"));
    *error = file ? 0 : (errno != 0 ? errno : ENOENT);
    return file;
}

// The first whitespace-delimited word of the file, at most 255 characters.
std::string FirstWord(FILE* file) {
    char word[kAnswerWordChars + 1] = {};
    if (std::fscanf(file, "%255s", word) != 1) return {};
    return word;
}

}  // namespace

std::vector<std::string> StringUpdateArguments(uint8_t type, bool rework, std::string_view kept) {
    std::vector<std::string> args = {"-s", "-snaddr", type == 0 ? "0" : "1"};
    if (!rework) return args;
    args.emplace_back("-sn");
    size_t used = 0;
    for (const std::string& a : args) used += a.size() + 1;  // each word and its blank
    const size_t room = kStringUpdateArgumentChars > used ? kStringUpdateArgumentChars - used : 0;
    args.push_back(CutToChars(std::string(kept), room));
    return args;
}

bool CKestrunDlg::UpdateString(uint8_t type) {
    // The program works on the camera: no other operation may start meanwhile.
    if (!TryTakeReady()) return false;
    DBG_LOG("Update string, type %d", type);
    ShowRunningLook();
    SetProgressPos(50);

    const Settings& s = m_Settings;
    const bool rework = type == 0 ? s.ReworkManufacturer != 0 : s.ReworkSerialNumber != 0;
    const std::vector<std::string> args =
        StringUpdateArguments(type, rework, type == 0 ? m_KeptManufacturer : m_KeptSerial);
    if (s.ReworkSerialNumber) Log("Rework %s \"%s\"...\r\n", "Serialnumber", m_KeptSerial.c_str());
    if (s.ReworkManufacturer) Log("Rework %s \"%s\"...\r\n", "Manufacturer", m_KeptManufacturer.c_str());
    if (!s.ReworkSerialNumber && !s.ReworkManufacturer) Log("Update %s...\r\n", TypeName(type));

    zelm::sys::sleep_ms(kPauseBeforeStartMs);
    // The wait has no time limit; it ends when the program ends or the tool stops.
    int exit_code = 0;
    const bool started = m_Environment.start_program &&
                         m_Environment.start_program(s.UpdateSNTool, args, true, &m_Stop, &exit_code);
    int32_t result = 0;
    if (!started) {
        result = kResultNotStarted;
        Log("Update %s Fail(ERROR_FILE_NOT_FOUND)\r\n", TypeName(type));
    }

    // The answer in the Workspace, else wherever FindFile finds one. Its word
    // is logged; the result stays the start's status.
    int error = 0;
    File answer = OpenText((s.Workspace / kAnswerFileName).string(), &error);
    if (!answer) answer = OpenText(FindFile(kAnswerFileName, s.Workspace.string()), &error);
    if (answer) {
        Log("Update %s : %s\r\n", TypeName(type), FirstWord(answer.get()).c_str());
    } else {
        Log("Update %s Fail(ERROR_NO_RESULT_LOG))\r\n", TypeName(type));
        result = error;
    }
    answer.reset();

    m_LastResult.store(result);
    SetProgressPos(100);
    ShowResult(result);
    ReleaseReady();
    return true;
}

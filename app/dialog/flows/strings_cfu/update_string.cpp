// CKestrunDlg::UpdateString: the camera's USB manufacturer string (type 0)
// or serial-number string (type 1) rewritten by the external string-update
// program named by UpdateSNTool. The program is waited for; it answers with
// a word in SNUpdate_Result.txt in the Workspace. Only an answer written
// during this run counts, and a word that says the update failed (or no
// word) fails it.
#include "flows/strings_cfu/update_string.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"
#include "flows/strings_cfu/answer_text.h"
#include "panes/find_file.h"
#include "system/file_trust.h"
#include "system/system.h"
#include "utilities.h"

namespace tarnwick {

namespace {

constexpr size_t kAnswerWordChars = 255;
// The answer's word lies at its start; more is never read.
constexpr size_t kAnswerReadLimit = 64 * 1024;
constexpr uint32_t kPauseBeforeStartMs = 1000;

const char* TypeName(uint8_t type) { return type == 0 ? "Manufacturer" : "Serialnumber"; }

using File = zelm::sys::UniqueFd;

// What tells one file apart from another and from its own earlier content.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modified_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size,
            int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::optional<FileIdentity> IdentityOfPath(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return IdentityOf(st);
}

// The folder of `path` (its links followed) may be written by other accounts.
bool InSharedFolder(const std::string& path) {
    const std::filesystem::path p(path);
    struct stat folder {};
    return ::stat(p.has_parent_path() ? p.parent_path().c_str() : ".", &folder) != 0 ||
           zelm::sys::others_may_write(folder);
}

// Opens an answer file without waiting on it; only a regular file is an
// answer, and not one that another account put in a folder others may
// write. One that was there, unchanged, before the program started is an
// earlier run's and is not opened.
File OpenAnswer(const std::string& path, const std::vector<FileIdentity>& stale, int* error) {
    if (const std::string why = zelm::sys::planted_reason(path); !why.empty()) {
        DBG_LOG("%s: not read", why.c_str());
        *error = EACCES;
        return {};
    }
    errno = 0;
    File file = zelm::sys::open_regular(path);
    *error = file ? 0 : (errno != 0 ? errno : ENOENT);
    if (!file) {
        if (*error == EINVAL) DBG_LOG("%s is not a regular file: not read", path.c_str());
        return file;
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || (zelm::sys::of_another_account(st) && InSharedFolder(path))) {
        DBG_LOG("%s is another account's file in a folder that others may write: not read", path.c_str());
        *error = EACCES;
        return {};
    }
    if (std::find(stale.begin(), stale.end(), IdentityOf(st)) != stale.end()) {
        DBG_LOG("%s is an earlier run's answer: not read", path.c_str());
        *error = ENOENT;
        return {};
    }
    return file;
}

// Removes the Workspace's answer file before the program starts and notes
// any answer file that is still to be found then, so that none of them is
// taken for this run's answer.
std::vector<FileIdentity> ClearEarlierAnswers(const std::string& workspace_file,
                                              const std::string& workspace) {
    std::error_code ec;
    if (!std::filesystem::remove(workspace_file, ec) && ec)
        DBG_LOG("%s cannot be removed: %s", workspace_file.c_str(), ec.message().c_str());
    std::vector<FileIdentity> stale;
    for (const std::string& path : {workspace_file, FindFile(kStringAnswerFileName, workspace)}) {
        if (std::optional<FileIdentity> id = IdentityOfPath(path)) stale.push_back(*id);
    }
    return stale;
}

// The first whitespace-delimited word of the answer, at most 255
// characters, decoded as its byte-order mark or its zero bytes say.
std::string FirstWord(int fd) {
    std::vector<uint8_t> bytes(kAnswerReadLimit);
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return FirstAnswerWord(AnswerText(bytes), kAnswerWordChars);
}

}  // namespace

int32_t StringUpdateVerdict(std::string_view word) {
    const auto upper = [](char c) { return char(std::toupper(static_cast<unsigned char>(c))); };
    const auto begins = [&](std::string_view prefix) {
        return word.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), word.begin(),
                                                          [&](char p, char w) { return p == upper(w); });
    };
    const bool ng = begins("NG") && std::all_of(word.begin() + 2, word.end(), [](char c) {
                        return std::ispunct(static_cast<unsigned char>(c)) != 0;
                    });
    const bool failed = word.empty() || begins("FAIL") || begins("ERR") || ng;
    return failed ? DFU_ERR_USB : DFU_OK;
}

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

    const std::string workspaceAnswer = (s.Workspace / kStringAnswerFileName).string();
    const std::vector<FileIdentity> stale = ClearEarlierAnswers(workspaceAnswer, s.Workspace.string());

    zelm::sys::sleep_ms(kPauseBeforeStartMs);
    // The wait has no time limit; it ends when the program ends or the tool stops.
    // A program that another account could have put in place or could
    // replace is not started.
    int exit_code = 0;
    std::string refused;
    const bool started =
        m_Environment.start_program &&
        m_Environment.start_program(s.UpdateSNTool, args, true, &m_Stop, &exit_code, &refused);
    int32_t result = 0;
    if (!started) {
        result = ENOENT;  // as the answer file below, a system error code
        Log("Update %s Fail(ERROR_FILE_NOT_FOUND)\r\n", TypeName(type));
        if (!refused.empty()) Log("Not started: %s\r\n", refused.c_str());
    }

    // The answer in the Workspace, else wherever FindFile finds one. Its word
    // is logged and, after a start that succeeded, is the result. No answer
    // from this run is a failure.
    int error = 0;
    File answer = OpenAnswer(workspaceAnswer, stale, &error);
    if (!answer) answer = OpenAnswer(FindFile(kStringAnswerFileName, s.Workspace.string()), stale, &error);
    if (answer) {
        const std::string word = FirstWord(answer.get());
        Log("Update %s : %s\r\n", TypeName(type), word.c_str());
        if (result == 0) result = StringUpdateVerdict(word);
    } else {
        Log("Update %s Fail(ERROR_NO_RESULT_LOG))\r\n", TypeName(type));
        result = error;
    }
    answer.reset();

    // The update follows a download: the run ends with its first failure.
    const int32_t verdict = KeepFirstFailure(result);
    SetProgressPos(100);
    ShowResult(verdict);
    if (!VerdictAtJobEnd(s)) WriteResult(verdict);
    ReleaseReady();
    return true;
}

int32_t CKestrunDlg::KeepFirstFailure(int32_t code) {
    const int32_t first = m_DownloadResult.load();
    const int32_t verdict = first != 0 ? first : code;
    m_DownloadResult.store(verdict);
    m_LastResult.store(verdict);
    return verdict;
}

}  // namespace tarnwick

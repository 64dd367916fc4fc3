/*
 * Writes one line per result into a file named in config.ini, built from a record template and, on
 * a file this write starts, a header template as well. Templates compile into lists of literal
 * text and tokens, and build_line fills in the tokens from a Values record. The public CResultFile
 * methods take mutex_, and FileNameProblemLocked expects the caller to hold it. Write and Drop
 * refuse a name that leaves the program folder or hits the settings, the program or a run file.
 * They then reach the file through folders opened one at a time without following links, and open
 * it without following a link or blocking.
 */
#include "results/result_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "debug_logger.h"
#include "ini/ini.h"
#include "system/file_io.h"
#include "system/system.h"
#include "system/unique_fd.h"
#include "utilities.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// CutToChars applies these limits to the name and to the two templates read in LoadConfig;
// ParseTemplate does not apply them.
constexpr size_t kFileNameChars = 259;
constexpr size_t kTemplateChars = 499;
// Written ahead of the first line whenever the opened file is empty, whether it was just created,
// emptied or already empty.
constexpr char kBom[] = "\xEF\xBB\xBF";

// A token name, the text between braces, with its id.
struct Named {
    const char* name;
    ResultToken id;
};
// Matched after lowering the name, in this order.
constexpr std::array<Named, 13> kCaseless{{
    {"pid", kTokPid},
    {"vid", kTokVid},
    {"bcd", kTokBcd},
    {"sub", kTokSub},
    {"sn", kTokSn},
    {"manustr", kTokManustr},
    {"serialstr", kTokSerialstr},
    {"errcode", kTokErrcode},
    {"result", kTokResult},
    {"msg", kTokMsg},
    {"header", kTokHeader},
    {"tab", kTokTab},
    {"nl", kTokNl},
}};
// Matched as written.
constexpr std::array<Named, 6> kTime{{
    {"Y", kTokYear},
    {"m", kTokMonth},
    {"d", kTokDay},
    {"H", kTokHour},
    {"M", kTokMinute},
    {"S", kTokSecond},
}};

// It holds references to Write's arguments and members, so it must not outlive the Write call that
// builds it.
struct Values {
    uint16_t pid, vid, bcd, sub;
    const std::string& sn;
    const std::string& manustr;
    const std::string& serialstr;
    int32_t code;
    const std::string& msg;
    const std::string& header_template;
    zelm::sys::LocalTime time;
};

std::string hex4(uint16_t v) {
    char buf[8];
    // %.4x pads to four lowercase hex digits: 0x1A gives "001a".
    std::snprintf(buf, sizeof buf, "%.4x", v);
    return buf;
}

std::string two(int v) {
    char buf[16];
    // Two digits with a leading zero: 7 gives "07".
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

std::string value_of(ResultToken t, const Values& v) {
    switch (t) {
        case kTokPid:
            return hex4(v.pid);
        case kTokVid:
            return hex4(v.vid);
        case kTokBcd:
            return hex4(v.bcd);
        case kTokSub:
            return hex4(v.sub);
        case kTokSn:
            return v.sn;
        case kTokManustr:
            return v.manustr;
        case kTokSerialstr:
            return v.serialstr;
        case kTokResult:
            // Only code 0 counts as a pass.
            return v.code == 0 ? "PASS" : "FAIL";
        case kTokErrcode:
            return std::to_string(v.code);
        case kTokMsg:
            return v.msg;
        case kTokHeader:
            return v.header_template;
        case kTokTab:
            return "\t";
        case kTokNl:
            return "\n";
        case kTokYear: {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%04d", v.time.year);
            return buf;
        }
        case kTokMonth:
            return two(v.time.month);
        case kTokDay:
            return two(v.time.day);
        case kTokHour:
            return two(v.time.hour);
        case kTokMinute:
            return two(v.time.minute);
        case kTokSecond:
            return two(v.time.second);
    }
    // Reached only for a value that none of the cases above lists; it adds nothing to the line.
    return {};
}

// The line as the file holds it: every line feed becomes CR LF.
std::string build_line(const CompiledTemplate& t, const Values& v) {
    std::string line;
    for (const auto& part : t.parts) {
        if (const auto* text = std::get_if<std::string>(&part))
            line += *text;
        else
            line += value_of(std::get<ResultToken>(part), v);
    }
    // Each line feed, both this one and those from {nl} or literal text, gets a carriage return
    // put before it: "{result}{nl}" with code 0 gives "PASS\r\n\r\n".
    line += '\n';
    std::string out;
    out.reserve(line.size() + 8);
    for (char c : line) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

using zelm::sys::UniqueFd;

// The folder of `relative` (a normal path below `base`, no "." or ".."
// parts), opened one folder at a time from `base` without following a
// link: every folder on the way must be a real one. None (errno set) when
// one is missing or is no folder.
UniqueFd open_folder_of(const fs::path& base, const fs::path& relative) {
    // base itself is opened with a plain open, so only the folders below it are checked for links;
    // a relative with no parent folder gives base itself.
    UniqueFd dir(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const fs::path& part : relative.parent_path()) {
        // Stopping at the first failure keeps the errno of that openat for the caller's log.
        if (!dir) break;
        dir = UniqueFd(::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return dir;
}

// O_NOFOLLOW makes a link at the file's own name fail with ELOOP, and O_NONBLOCK makes an open of
// a FIFO that has no reader fail instead of waiting.
constexpr int kOpenFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// Removes the file `leaf` of the folder `dir`; `gone` says it was removed
// or was not there. One that cannot be removed is emptied when it is a
// plain file, and returned open. Never a link; never blocks.
UniqueFd remove_or_empty(int dir, const std::string& leaf, bool& gone) {
    // A file that was not there counts as gone, so that the caller goes on to create it.
    gone = ::unlinkat(dir, leaf.c_str(), 0) == 0 || errno == ENOENT;
    if (gone) return {};
    UniqueFd fd(::openat(dir, leaf.c_str(), kOpenFlags));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd.get(), 0) != 0)
        return {};
    return fd;
}

// The file `leaf` of the folder `dir` opened for one Write: removed first
// with delete_first (emptied when it cannot be removed), else appended to.
// `fresh` says that the file starts empty by this call. Never a link nor
// anything but a plain file; never blocks.
UniqueFd open_result_at(int dir, const std::string& leaf, bool delete_first, bool& fresh) {
    UniqueFd fd;
    fresh = false;
    if (delete_first) {
        bool gone = false;
        fd = remove_or_empty(dir, leaf, gone);
        if (!gone) {
            // Only an emptied file counts as fresh here; none is returned when the file could
            // neither be removed nor emptied.
            fresh = fd.valid();
            return fd;
        }
    }
    // O_EXCL makes creation fail with EEXIST rather than open a file that is already there; the
    // process umask further limits 0666.
    fd = UniqueFd(::openat(dir, leaf.c_str(), kOpenFlags | O_CREAT | O_EXCL, 0666));
    if (fd) {
        fresh = true;
    } else if (!delete_first && errno == EEXIST) {
        fd = UniqueFd(::openat(dir, leaf.c_str(), kOpenFlags | O_APPEND));
    }
    struct stat st {};
    // Checks the descriptor that was actually opened, so a device or other non-regular file that
    // got through the open is refused.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return fd;
}

// A folder on the way from program_folder to the file `inside` (relative to
// it) that is a link or no folder; nullopt when there is none. Folders that
// do not exist yet are no problem here.
std::optional<fs::path> linked_folder(const fs::path& program_folder, const fs::path& inside) {
    fs::path at = program_folder;
    for (const fs::path& part : inside.parent_path()) {
        at /= part;
        struct stat st {};
        // A missing folder ends the walk with nullopt, since nothing below it exists yet.
        if (::lstat(at.c_str(), &st) != 0) return std::nullopt;
        // lstat does not follow links, so a link on the way is reported here too.
        if (!S_ISDIR(st.st_mode)) return at;
    }
    return std::nullopt;
}

// The same file, or the same name where a file does not exist yet.
bool same_file(const fs::path& a, const fs::path& b) {
    // Any one of three tests is enough: equal after lexical normalising, the same existing file,
    // or equal after resolving the links in the parts that exist; an error in the last test counts
    // as different.
    if (a.lexically_normal() == b.lexically_normal()) return true;
    std::error_code ec, ec2;
    if (fs::equivalent(a, b, ec)) return true;
    const fs::path ca = fs::weakly_canonical(a, ec), cb = fs::weakly_canonical(b, ec2);
    return !ec && !ec2 && ca == cb;
}

fs::path absolute_of(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    // Falls back to p as given when no absolute form can be made.
    return ec ? p : a;
}

}  // namespace

std::string ResultFileNameProblem(const std::string& name, const fs::path& folder,
                                  const fs::path& program_folder, const fs::path& settings_file,
                                  const std::vector<RunFile>& run_files) {
    const fs::path given(name);
    // A name that ends in a slash has no file name and is refused here.
    if (name.empty() || !given.has_filename()) return "not a file name";
    if (given.has_root_path()) return "not a name relative to the program folder";
    for (const fs::path& part : given) {
        if (part == "..") return "a \"..\" part leaves the folder";
    }
    // Example: program folder /opt/t, folder /opt/t/out and name r.txt give target
    // /opt/t/out/r.txt and inside out/r.txt, which is accepted; with folder /tmp, inside starts
    // with ".." and is refused; an empty inside means no relative form exists.
    const fs::path target = (folder / given).lexically_normal();
    const fs::path inside = target.lexically_relative(program_folder.lexically_normal());
    if (inside.empty() || *inside.begin() == ".." || *inside.begin() == ".")
        return "outside the program folder";
    if (linked_folder(program_folder.lexically_normal(), inside)) return "a folder on the way is a link";
    std::error_code ec;
    // symlink_status does not follow links, so a link to a folder passes this test, and a missing
    // target is no folder.
    if (fs::is_directory(fs::symlink_status(target, ec))) return "a folder";
    if (same_file(target, settings_file)) return "the settings file";
    // /proc/self/exe is the link to the running program's own file.
    if (same_file(target, fs::read_symlink("/proc/self/exe", ec))) return "the program itself";
    for (const RunFile& run : run_files) {
        // Each run file that has a path is compared in its absolute form; the reason given is that
        // entry's what text.
        if (!run.path.empty() && same_file(target, absolute_of(run.path))) return run.what;
    }
    return {};
}

std::optional<ResultToken> ResultTokenId(std::string_view name) {
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The caseless names are tried on the lowered name first, then the time names as written, so
    // "M" is minutes and "m" is months; no time name lowers onto a caseless one.
    for (const Named& n : kCaseless)
        if (lower == n.name) return n.id;
    for (const Named& n : kTime)
        if (name == n.name) return n.id;
    return std::nullopt;
}

CompiledTemplate CompileResultTemplate(const std::string& text, std::vector<int32_t>& tokens) {
    CompiledTemplate out;
    tokens.clear();
    std::string literal;
    size_t i = 0;
    while (i < text.size()) {
        // Example: "{Y}-{m} {bad}" gives the parts year, "-", month and " {bad}", and the tokens
        // year and month; an unknown name stays in the text with its braces, joined to the literal
        // around it.
        const size_t open = text.find('{', i);
        const size_t close = open == std::string::npos ? std::string::npos : text.find('}', open + 1);
        // Either there is no '{' left or no '}' follows it, so the rest is literal text.
        if (close == std::string::npos) {
            literal += text.substr(i);
            break;
        }
        literal += text.substr(i, open - i);
        const std::optional<ResultToken> id =
            ResultTokenId(std::string_view(text).substr(open + 1, close - open - 1));
        if (id) {
            if (!literal.empty()) out.parts.emplace_back(std::move(literal));
            // The moved-from string is cleared so that it is surely empty for the next literal.
            literal.clear();
            out.parts.emplace_back(*id);
            // tokens lists every recognised token in order, repeats included.
            tokens.push_back(*id);
        } else {
            literal += text.substr(open, close - open + 1);
        }
        i = close + 1;
    }
    if (!literal.empty()) out.parts.emplace_back(std::move(literal));
    return out;
}

CResultFile::CResultFile(fs::path exe_folder)
    : exe_folder_(std::move(exe_folder)), config_path_(exe_folder_ / "config.ini") {
    // The record template is compiled at once, so Write has a record before LoadConfig runs.
    record_ = CompileResultTemplate(record_template_, record_tokens_);
}

void CResultFile::SetConfigPath(fs::path path) {
    std::lock_guard lock(mutex_);
    config_path_ = std::move(path);
}

void CResultFile::SetRunFiles(std::vector<RunFile> files) {
    std::lock_guard lock(mutex_);
    run_files_ = std::move(files);
}

fs::path CResultFile::ConfigPath() const {
    std::lock_guard lock(mutex_);
    return config_path_;
}

int CResultFile::LoadConfig() {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    // An error during the check counts as no file, and the current templates stay.
    const bool exists = fs::exists(config_path_, ec);
    if (exists) {
        const auto ini = zelm::ini::IniFile::load(config_path_);
        file_name_ = CutToChars(ini.get_string("RESULT", "Filename", "Result.txt"), kFileNameChars);
        header_template_ = CutToChars(ini.get_string("RESULT", "Header", ""), kTemplateChars);
        record_template_ = CutToChars(ini.get_string("RESULT", "Format", "{result}{nl}"), kTemplateChars);
    }
    // Both templates are recompiled even when there is no file, so the compiled forms match the
    // stored texts afterwards.
    record_ = CompileResultTemplate(record_template_, record_tokens_);
    header_ = CompileResultTemplate(header_template_, header_tokens_);
    return exists ? 1 : 0;
}

std::string CResultFile::ParseTemplate(int which, const std::string& text) {
    std::lock_guard lock(mutex_);
    // 0 selects the record template and any other value the header; the text is stored without the
    // length cut that LoadConfig applies.
    if (which == 0) {
        record_template_ = text;
        record_ = CompileResultTemplate(text, record_tokens_);
    } else {
        header_template_ = text;
        header_ = CompileResultTemplate(text, header_tokens_);
    }
    return text;
}

bool CResultFile::Write(uint32_t vidpid, uint32_t bcdsub, const std::string& sn, const std::string& manustr,
                        const std::string& serialstr, int32_t code, const std::string& msg,
                        const std::optional<fs::path>& folder, bool deleteFirst) {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    // With a folder given, that folder also serves as the program folder in the name check, so the
    // name must stay inside it; otherwise the name is checked against exe_folder_.
    const fs::path target_folder = folder ? *folder : config_path_.parent_path();
    // A refused name touches nothing: no file outside the program folder
    // (or the folder given), nor the settings, is ever deleted or written.
    const std::string problem =
        folder ? ResultFileNameProblem(file_name_, *folder, *folder, config_path_, run_files_)
               : FileNameProblemLocked(target_folder);
    if (!problem.empty()) {
        DBG_LOG("Result file \"%s\" not written: %s", file_name_.c_str(), problem.c_str());
        return false;
    }
    // create_directory makes only the last folder and returns false when it already exists; the
    // write stops only on an error when no folder is there.
    if (folder && !fs::create_directory(*folder, ec) && ec && !fs::is_directory(*folder)) return false;
    // The file is reached from the program folder (or the folder given)
    // without following a link, so a link put in its way after the check
    // above leads nowhere.
    const fs::path base = (folder ? *folder : exe_folder_).lexically_normal();
    // Example: exe folder /opt/t, config /opt/t/config.ini and name logs/r.txt give relative
    // logs/r.txt, leaf r.txt, and dir the opened folder /opt/t/logs.
    const fs::path relative = (target_folder / file_name_).lexically_normal().lexically_relative(base);
    const std::string leaf = relative.filename().string();
    const UniqueFd dir = open_folder_of(base, relative);
    if (!dir) {
        DBG_LOG("Result file \"%s\" not written: its folder is missing or no real folder (%s)",
                file_name_.c_str(), std::strerror(errno));
        return false;
    }
    bool fresh = false;
    UniqueFd fd = open_result_at(dir.get(), leaf, deleteFirst, fresh);
    if (!fd) {
        DBG_LOG("Result file \"%s\" not written: it cannot be opened as a plain file (%s)",
                file_name_.c_str(), std::strerror(errno));
        return false;
    }
    // The low 16 bits of vidpid give the pid and the high bits the vid, and bcdsub splits into bcd
    // and sub the same way: vidpid 0x12345678 gives pid "5678" and vid "1234".
    const Values values{static_cast<uint16_t>(vidpid),
                        static_cast<uint16_t>(vidpid >> 16),
                        static_cast<uint16_t>(bcdsub),
                        static_cast<uint16_t>(bcdsub >> 16),
                        sn,
                        manustr,
                        serialstr,
                        code,
                        msg,
                        header_template_,
                        zelm::sys::local_time()};
    struct stat st {};
    std::string out = ::fstat(fd.get(), &st) == 0 && st.st_size == 0 ? std::string(kBom) : std::string();
    // The header goes only into a file that this call started; an existing empty file that is
    // appended to gets the mark but no header.
    if (fresh && !header_template_.empty()) out += build_line(header_, values);
    out += build_line(record_, values);
    return zelm::sys::write_all(fd.get(), out) && fd.reset();
}

void CResultFile::Drop() {
    std::lock_guard lock(mutex_);
    // Drop works on the name under the settings folder, checked against the program folder, even
    // when Write was given another folder.
    const fs::path folder = config_path_.parent_path();
    if (const std::string problem = FileNameProblemLocked(folder); !problem.empty()) {
        DBG_LOG("Result file \"%s\" left alone: %s", file_name_.c_str(), problem.c_str());
        return;
    }
    const fs::path base = exe_folder_.lexically_normal();
    const fs::path relative = (folder / file_name_).lexically_normal().lexically_relative(base);
    const UniqueFd dir = open_folder_of(base, relative);
    if (!dir) return;  // no real folder, so no file Write would take
    bool gone = false;
    const UniqueFd emptied = remove_or_empty(dir.get(), relative.filename().string(), gone);
    // Logged only when the file could neither be removed nor emptied.
    if (!gone && !emptied) DBG_LOG("Result file \"%s\" of an earlier run stays", file_name_.c_str());
}

std::string CResultFile::FileName() const {
    std::lock_guard lock(mutex_);
    return file_name_;
}

std::string CResultFile::FileNameProblem() const {
    std::lock_guard lock(mutex_);
    return FileNameProblemLocked(config_path_.parent_path());
}

// The caller holds mutex_.
std::string CResultFile::FileNameProblemLocked(const fs::path& folder) const {
    return ResultFileNameProblem(file_name_, folder, exe_folder_, config_path_, run_files_);
}

std::string CResultFile::HeaderTemplate() const {
    std::lock_guard lock(mutex_);
    return header_template_;
}

std::string CResultFile::RecordTemplate() const {
    std::lock_guard lock(mutex_);
    return record_template_;
}

std::vector<int32_t> CResultFile::TokenList(int which) const {
    std::lock_guard lock(mutex_);
    // 0 gives the record's tokens and any other value the header's.
    return which == 0 ? record_tokens_ : header_tokens_;
}

}  // namespace tarnwick

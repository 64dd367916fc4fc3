#include "results/result_file.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "debug_logger.h"
#include "ini/ini.h"
#include "system/system.h"
#include "utilities.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

constexpr size_t kFileNameChars = 259;
constexpr size_t kTemplateChars = 499;
constexpr char kBom[] = "\xEF\xBB\xBF";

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
    std::snprintf(buf, sizeof buf, "%.4x", v);
    return buf;
}

std::string two(int v) {
    char buf[16];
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
    line += '\n';
    std::string out;
    out.reserve(line.size() + 8);
    for (char c : line) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

bool file_is_empty_or_missing(const fs::path& p) {
    std::error_code ec;
    const auto size = fs::file_size(p, ec);
    return ec || size == 0;
}

// Appends text (creating the file), a byte-order mark first when the file is
// new or empty.
bool append_text(const fs::path& p, const std::string& text, bool truncate) {
    const bool bom = truncate || file_is_empty_or_missing(p);
    std::ofstream out(p, std::ios::binary | (truncate ? std::ios::trunc : std::ios::app));
    if (!out) return false;
    if (bom) out.write(kBom, 3);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    return !out.fail();
}

bool same_file(const fs::path& a, const fs::path& b) {
    if (a.lexically_normal() == b.lexically_normal()) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

}  // namespace

std::string ResultFileNameProblem(const std::string& name, const fs::path& folder,
                                  const fs::path& program_folder, const fs::path& settings_file) {
    const fs::path given(name);
    if (name.empty() || !given.has_filename()) return "not a file name";
    if (given.has_root_path()) return "not a name relative to the program folder";
    for (const fs::path& part : given) {
        if (part == "..") return "a \"..\" part leaves the folder";
    }
    const fs::path target = (folder / given).lexically_normal();
    const fs::path inside = target.lexically_relative(program_folder.lexically_normal());
    if (inside.empty() || *inside.begin() == ".." || *inside.begin() == ".")
        return "outside the program folder";
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(target, ec))) return "a folder";
    if (same_file(target, settings_file)) return "the settings file";
    if (same_file(target, fs::read_symlink("/proc/self/exe", ec))) return "the program itself";
    return {};
}

std::optional<ResultToken> ResultTokenId(std::string_view name) {
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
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
        const size_t open = text.find('{', i);
        const size_t close = open == std::string::npos ? std::string::npos : text.find('}', open + 1);
        if (close == std::string::npos) {
            literal += text.substr(i);
            break;
        }
        literal += text.substr(i, open - i);
        const std::optional<ResultToken> id =
            ResultTokenId(std::string_view(text).substr(open + 1, close - open - 1));
        if (id) {
            if (!literal.empty()) out.parts.emplace_back(std::move(literal));
            literal.clear();
            out.parts.emplace_back(*id);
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
    record_ = CompileResultTemplate(record_template_, record_tokens_);
}

void CResultFile::SetConfigPath(fs::path path) {
    std::lock_guard lock(mutex_);
    config_path_ = std::move(path);
}

fs::path CResultFile::ConfigPath() const {
    std::lock_guard lock(mutex_);
    return config_path_;
}

int CResultFile::LoadConfig() {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    const bool exists = fs::exists(config_path_, ec);
    if (exists) {
        const auto ini = zelm::ini::IniFile::load(config_path_);
        file_name_ = CutToChars(ini.get_string("RESULT", "Filename", "Result.txt"), kFileNameChars);
        header_template_ = CutToChars(ini.get_string("RESULT", "Header", ""), kTemplateChars);
        record_template_ = CutToChars(ini.get_string("RESULT", "Format", "{result}{nl}"), kTemplateChars);
    }
    record_ = CompileResultTemplate(record_template_, record_tokens_);
    header_ = CompileResultTemplate(header_template_, header_tokens_);
    return exists ? 1 : 0;
}

std::string CResultFile::ParseTemplate(int which, const std::string& text) {
    std::lock_guard lock(mutex_);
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
    const fs::path target_folder = folder ? *folder : config_path_.parent_path();
    // A refused name touches nothing: no file outside the program folder
    // (or the folder given), nor the settings, is ever deleted or written.
    const std::string problem = folder ? ResultFileNameProblem(file_name_, *folder, *folder, config_path_)
                                       : FileNameProblemLocked(target_folder);
    if (!problem.empty()) {
        DBG_LOG("Result file \"%s\" not written: %s", file_name_.c_str(), problem.c_str());
        return false;
    }
    if (folder && !fs::create_directory(*folder, ec) && ec && !fs::is_directory(*folder)) return false;
    const fs::path path = target_folder / file_name_;
    if (deleteFirst) fs::remove(path, ec);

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
    if (!fs::exists(path, ec) && !header_template_.empty()) {
        if (!append_text(path, build_line(header_, values), true)) return false;
    }
    return append_text(path, build_line(record_, values), false);
}

std::string CResultFile::FileName() const {
    std::lock_guard lock(mutex_);
    return file_name_;
}

std::string CResultFile::FileNameProblem() const {
    std::lock_guard lock(mutex_);
    return FileNameProblemLocked(config_path_.parent_path());
}

std::string CResultFile::FileNameProblemLocked(const fs::path& folder) const {
    return ResultFileNameProblem(file_name_, folder, exe_folder_, config_path_);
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
    return which == 0 ? record_tokens_ : header_tokens_;
}

}  // namespace tarnwick

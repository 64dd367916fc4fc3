// CResultFile: the templated result file. Its name, header line and record
// line come from section [RESULT] of the configuration file; tokens in braces
// stand for the report's values and the local time.
//
// Files are UTF-8: a new (or empty) file starts with a byte-order mark and
// every line feed, the line end and {nl} alike, is written as CR LF.
//
// Thread-safe: Write, LoadConfig and ParseTemplate may be called from any
// thread; one Write runs at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarnwick {

// Token ids, in the order of their names.
enum ResultToken : int32_t {
    kTokPid,
    kTokVid,
    kTokBcd,
    kTokSub,
    kTokSn,
    kTokManustr,
    kTokSerialstr,
    kTokResult,
    kTokErrcode,
    kTokMsg,
    kTokHeader,
    kTokTab,
    kTokNl,
    kTokYear,
    kTokMonth,
    kTokDay,
    kTokHour,
    kTokMinute,
    kTokSecond,
};

// The id of a token name: pid .. nl without regard to case, Y m d H M S
// only in that case; nullopt for any other name.
std::optional<ResultToken> ResultTokenId(std::string_view name);

// A template compiled into literal text and tokens. A "{...}" that names no
// token, and a "{" without "}", stay literal text.
struct CompiledTemplate {
    std::vector<std::variant<std::string, ResultToken>> parts;
};

// Compiles a template; the ids of its tokens, in order, go to `tokens`.
CompiledTemplate CompileResultTemplate(const std::string& text, std::vector<int32_t>& tokens);

// A file the run itself reads or writes (its firmware, result.txt, the
// dump, ...), which the templated file must never be.
struct RunFile {
    std::string what;  // names it in the refusal: "the firmware file"
    std::filesystem::path path;
};

// Why `name` cannot be the templated file's name, the file lying in
// `folder`; empty when it can. The name must be relative, without a ".."
// part, name a file (not a folder), and stay inside `program_folder`; it
// must not be the settings file, the running program nor one of
// `run_files`. Files are compared as files (the same file under another
// name or through a link) and by their names where they do not exist yet.
std::string ResultFileNameProblem(const std::string& name, const std::filesystem::path& folder,
                                  const std::filesystem::path& program_folder,
                                  const std::filesystem::path& settings_file,
                                  const std::vector<RunFile>& run_files = {});

class CResultFile {
public:
    // Configuration path "<exe_folder>/config.ini"; file name "Result.txt";
    // header ""; record "{result}{nl}" (compiled).
    explicit CResultFile(std::filesystem::path exe_folder);

    // Replaces the configuration path (the settings file that was loaded).
    void SetConfigPath(std::filesystem::path path);
    // The files of this run that the templated file must not be; relative
    // paths are taken from the current folder.
    void SetRunFiles(std::vector<RunFile> files);
    std::filesystem::path ConfigPath() const;

    // 1: the configuration file exists and [RESULT] Filename, Header and
    // Format were read from it and compiled; 0: the templates held were
    // compiled again.
    int LoadConfig();

    // Compiles a template: which 0 the record, 1 the header. Returns the
    // stored text (the template itself) and fills that template's token list.
    std::string ParseTemplate(int which, const std::string& text);

    // Writes one record. vidpid: VID high, PID low 16 bits; bcdsub: SUB high,
    // BCD low. The file is <folder>/<file name> (the folder created when
    // missing) or, without a folder, <configuration path's folder>/<file
    // name>. deleteFirst removes the file first; one that cannot be removed
    // is emptied instead. A file that this call creates (never through a
    // link: an exclusive create) or empties gets the header line first when
    // the header template is not empty; header and record go through the
    // one descriptor opened. Only a plain file is written. False when the
    // folder cannot be created or the file cannot be opened or written, and
    // when the file name is refused (FileNameProblem): nothing is deleted
    // or written then.
    bool Write(uint32_t vidpid, uint32_t bcdsub, const std::string& sn, const std::string& manustr,
               const std::string& serialstr, int32_t code, const std::string& msg,
               const std::optional<std::filesystem::path>& folder, bool deleteFirst);

    // Removes the file that Write without a folder writes, so that no
    // earlier record stands; one that cannot be removed is emptied when it
    // is a plain file. Never follows a link, never blocks. A refused name
    // (FileNameProblem) is left alone.
    void Drop();

    std::string FileName() const;
    // Why the file name cannot be used (ResultFileNameProblem for the
    // configuration path's folder); empty when it can.
    std::string FileNameProblem() const;
    std::string HeaderTemplate() const;
    std::string RecordTemplate() const;
    // Token ids of the record (which 0) or header (1) template, in order.
    std::vector<int32_t> TokenList(int which) const;

private:
    std::string FileNameProblemLocked(const std::filesystem::path& folder) const;

    mutable std::mutex mutex_;
    std::filesystem::path exe_folder_;
    std::filesystem::path config_path_;
    std::string file_name_ = "Result.txt";
    std::string header_template_;
    std::string record_template_ = "{result}{nl}";
    CompiledTemplate header_, record_;
    std::vector<int32_t> header_tokens_, record_tokens_;
    std::vector<RunFile> run_files_;
};

}  // namespace tarnwick

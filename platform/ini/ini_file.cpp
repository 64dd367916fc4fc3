// Reader and writer of settings files; writes go through a sibling temp file
// and rename().
#include "ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "system/file_io.h"
#include "system/unique_fd.h"

namespace zelm::ini {

namespace fs = std::filesystem;

namespace {

// The byte order mark: skip_bom strips it before parsing, and set_value keeps it at the front of
// the text it rewrites.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// '\n' is not blank because lex splits on it first; a '\r' left before it is trimmed as blank.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Lowers ASCII letters only, so every other byte, including UTF-8 sequences, must match exactly in
// equal_nocase.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Strips one pair of matching quotes: "\"a b\"" gives a b, while "\"abc'" and a lone quote (size
// 1) stay as they are.
std::string_view unquote(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

// One line of the text: its kind and, for sections and keys, the trimmed name
// and the raw value. [begin, end) is the line without its line end; next is
// where the following line starts.
struct Line {
    // Other covers blank lines, lines starting with ';' and lines with no '='.
    enum Kind { Other, Section, Key } kind = Other;
    std::string_view name;
    std::string_view value;
    size_t begin = 0;
    size_t end = 0;
    size_t next = 0;
    // False only for a last line with no '\n' after it; a line added after it needs a line end
    // first.
    bool has_break() const { return next > end; }
};

// Example: "a=1\r\nb" gives a Key line with begin 0, end 3, next 5, then an Other line with begin
// 5, end 6, next 6. Empty text gives no lines, and a trailing '\n' adds no empty line.
std::vector<Line> lex(std::string_view text) {
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t stop = nl == std::string_view::npos ? text.size() : nl;
        Line line;
        line.begin = pos;
        // The '\r' is left out of [begin, end) only when a '\n' follows it. The trim on the next
        // line still drops a lone '\r' from the content.
        line.end = stop > pos && nl != std::string_view::npos && text[stop - 1] == '\r' ? stop - 1 : stop;
        line.next = nl == std::string_view::npos ? text.size() : nl + 1;
        auto content = trim(text.substr(pos, stop - pos));
        // No closing ']' is needed: "[abc" names abc. Text after ']' is ignored: "[a] x" names a.
        // Because content starts with '[', close is at least 1.
        if (!content.empty() && content.front() == '[') {
            size_t close = content.find(']');
            line.kind = Line::Section;
            line.name =
                trim(content.substr(1, close == std::string_view::npos ? content.size() - 1 : close - 1));
        } else if (!content.empty() && content.front() != ';') {
            // The first '=' splits the line, so "a=b=c" has the name a and the value b=c. A ';'
            // starts a comment only as the first non-blank character.
            size_t eq = content.find('=');
            if (eq != std::string_view::npos) {
                line.kind = Line::Key;
                line.name = trim(content.substr(0, eq));
                line.value = trim(content.substr(eq + 1));
            }
        }
        lines.push_back(line);
        pos = line.next;
    }
    return lines;
}

std::string_view skip_bom(std::string_view text) {
    if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
    return text;
}

// The whole file; nullopt when it cannot be read (missing tells whether it
// does not exist at all).
std::optional<std::string> read_file(const fs::path& file, bool& missing) {
    // Cleared first, so every failure except a failed open reports the file as present.
    missing = false;
    // Non-blocking: a FIFO at the path must not wait for a writer (it is no
    // regular file and is refused below).
    sys::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        // Only ENOENT counts as missing. Any other open error, such as EACCES, makes write_string
        // give up instead of creating the file.
        missing = errno == ENOENT;
        return std::nullopt;
    }
    std::string text;
    struct stat st {};
    // A path that is not a regular file skips the read loop and yields nullopt with missing false.
    bool ok = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
    char buf[65536];
    while (ok) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // A read error discards the text read so far; 0 is end of file.
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    fd.reset();
    if (!ok) return std::nullopt;
    return text;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// The process's umask, read without setting it: umask() would change it for
// every thread until it is set back. 022 when it cannot be read.
mode_t process_umask() {
    bool missing = false;
    const auto status = read_file("/proc/self/status", missing);
    // The leading '\n' makes the match begin at a line start.
    const size_t at = status ? status->find("\nUmask:") : std::string::npos;
    if (at == std::string::npos) return 022;
    // The +7 skips "\nUmask:". strtoul skips the whitespace and reads octal, so a status line
    // "\nUmask:\t0022" gives 022.
    return static_cast<mode_t>(std::strtoul(status->c_str() + at + 7, nullptr, 8) & 0777);
}

}  // namespace

// Takes an optional sign, an optional 0x, then digits up to the first non-digit. "12abc" gives 12,
// and "0x" or "" gives 0. Example: "-0x1A" gives 1*16+10 = 26, then -26.
int32_t parse_int(std::string_view value) {
    value = trim(value);
    bool negative = false;
    if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
        negative = value.front() == '-';
        value.remove_prefix(1);
    }
    uint32_t base = 10;
    if (value.size() >= 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
        base = 16;
        value.remove_prefix(2);
    }
    uint32_t result = 0;
    for (char c : value) {
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (base == 16 && lower(c) >= 'a' && lower(c) <= 'f')
            digit = static_cast<uint32_t>(lower(c) - 'a' + 10);
        else
            break;
        // Overflow wraps modulo 2^32, so "4294967295" ends as -1.
        result = result * base + digit;
    }
    // Negation is done in unsigned arithmetic so that "-2147483648" yields the minimum int32_t
    // without overflow.
    if (negative) result = 0u - result;
    return static_cast<int32_t>(result);
}

// --- IniFile -----------------------------------------------------------------

IniFile IniFile::parse(std::string_view text) {
    // Keys before the first header are dropped because current is still null. Repeated sections
    // and keys are all kept, but find returns the first match.
    text = skip_bom(text);
    IniFile ini;
    Section* current = nullptr;
    for (const auto& line : lex(text)) {
        if (line.kind == Line::Section) {
            ini.sections_.push_back(Section{std::string(line.name), {}});
            // push_back may move the sections, but current is re-pointed at once, so it never
            // refers to a moved element.
            current = &ini.sections_.back();
        } else if (line.kind == Line::Key && current) {
            current->keys.emplace_back(std::string(line.name), std::string(unquote(line.value)));
        }
    }
    return ini;
}

IniFile IniFile::load(const fs::path& file) {
    bool missing = false;
    auto text = read_file(file, missing);
    // A missing or unreadable file gives an empty IniFile, so every getter returns its default.
    return text ? parse(*text) : IniFile{};
}

std::optional<std::string> IniFile::find(std::string_view section, std::string_view key) const {
    // Trimmed like the names lex stores, so " a " finds a.
    section = trim(section);
    key = trim(key);
    for (const auto& s : sections_) {
        if (!equal_nocase(s.name, section)) continue;
        for (const auto& [name, value] : s.keys)
            if (equal_nocase(name, key)) return value;
        return std::nullopt;  // only the first section of a name counts
    }
    return std::nullopt;
}

std::string IniFile::get_string(std::string_view section, std::string_view key, std::string_view def) const {
    auto v = find(section, key);
    // An empty value counts as absent: both "k=" and "k=\"\"" (after unquote) return def.
    return v && !v->empty() ? *v : std::string(def);
}

int32_t IniFile::get_int(std::string_view section, std::string_view key, int32_t def) const {
    auto v = find(section, key);
    // A non-empty value that is not a number, such as "abc", returns 0, not def.
    return v && !v->empty() ? parse_int(*v) : def;
}

std::string get_string(const fs::path& file, std::string_view section, std::string_view key,
                       std::string_view def) {
    // Reads the file again on every call.
    return IniFile::load(file).get_string(section, key, def);
}

int32_t get_int(const fs::path& file, std::string_view section, std::string_view key, int32_t def) {
    return IniFile::load(file).get_int(section, key, def);
}

// --- Writing -------------------------------------------------------------------

std::optional<std::string> set_value(std::string_view text, std::string_view section, std::string_view key,
                                     std::string_view value) {
    section = trim(section);
    key = trim(key);
    // These refuse what would read back differently. A ']' in the section ends the header early, a
    // '=' in the key splits elsewhere, and a key starting with '[' or ';' reads as a header or a
    // comment. Any line break would add lines. The value may hold '='.
    if (section.empty() || key.empty() || has_line_break(section) || has_line_break(key) ||
        has_line_break(value) || section.find(']') != std::string_view::npos ||
        key.find('=') != std::string_view::npos || key.front() == '[' || key.front() == ';')
        return std::nullopt;

    std::string_view bom = text.substr(0, kBom.size()) == kBom ? kBom : std::string_view();
    std::string_view body = text.substr(bom.size());
    // Any "\r\n" in the body means CRLF; otherwise any '\n' means LF. Text with no line end (empty
    // or a single line) gets "\r\n".
    std::string_view eol = body.find("\r\n") != std::string_view::npos ? "\r\n"
                           : body.find('\n') != std::string_view::npos ? "\n"
                                                                       : "\r\n";
    std::string entry = std::string(key) + "=" + std::string(value);

    auto lines = lex(body);
    // The first matching header is taken, the same one find reads.
    size_t header = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind == Line::Section && equal_nocase(lines[i].name, section)) {
            header = i;
            break;
        }
    }
    std::string out(bom);
    if (header == lines.size()) {  // new section at the end
        out += body;
        if (!body.empty() && body.back() != '\n') out += eol;
        // Example: body "[a]\nx=1", section b, key k, value v gives "[a]\nx=1\n[b]\nk=v\n". Empty
        // text gives "[b]\r\nk=v\r\n".
        out += "[" + std::string(section) + "]" + std::string(eol) + entry + std::string(eol);
        return out;
    }
    size_t last_content = header;  // the line after which a new key goes
    // Scans the section's lines up to the next header. Only the first matching key is replaced;
    // later duplicates stay.
    for (size_t i = header + 1; i < lines.size() && lines[i].kind != Line::Section; ++i) {
        const auto& line = lines[i];
        if (line.kind == Line::Key && equal_nocase(line.name, key)) {
            // Keep the original spelling of the key and the line end.
            out += body.substr(0, line.begin);
            // Rewrites from the line's begin, so indentation before the key is dropped, while the
            // text from end on, its line end included, is kept.
            out += std::string(line.name) + "=" + std::string(value);
            out += body.substr(line.end);
            return out;
        }
        // Comments count as content. A new key goes after the last one, before blank lines.
        // Example: "[a]\nx=1\n\n[b]\n" with y=2 gives "[a]\nx=1\ny=2\n\n[b]\n".
        if (!trim(body.substr(line.begin, line.end - line.begin)).empty()) last_content = i;
    }
    const auto& after = lines[last_content];
    out += body.substr(0, after.next);
    if (!after.has_break()) out += eol;
    out += entry + std::string(eol);
    out += body.substr(after.next);
    return out;
}

bool write_string(const fs::path& file, std::string_view section, std::string_view key,
                  std::string_view value) {
    std::error_code ec;
    // The symlink is resolved so that rename replaces the file it leads to, not the link. A
    // missing path is used as given.
    fs::path target = fs::exists(file, ec) ? fs::canonical(file, ec) : file;
    if (ec) return false;
    bool missing = false;
    auto text = read_file(target, missing);
    // A file that exists but cannot be read stops the write; a missing one starts from empty text.
    if (!text && !missing) return false;
    auto updated = set_value(text ? *text : std::string(), section, key, value);
    if (!updated) return false;

    struct stat st {};
    mode_t mode = 0;
    if (::stat(target.c_str(), &st) == 0) {
        // Keeps the existing file's permission bits, special bits included. A new file gets 0666
        // less the umask, e.g. 0644 for 022.
        mode = st.st_mode & 07777;
    } else {
        mode = 0666 & ~process_umask();
    }
    fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // The temp file sits in the same folder, so the rename stays on one file system. mkostemp
    // fills in the XXXXXX.
    std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    sys::UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) return false;
    // mkostemp creates the file with mode 0600, hence the fchmod. fsync puts the data on disk
    // before rename makes it visible.
    bool ok = ::fchmod(fd.get(), mode) == 0 && sys::write_all(fd.get(), *updated);
    ok = ok && ::fsync(fd.get()) == 0;
    // reset is evaluated first, so the descriptor closes even after an earlier failure.
    ok = fd.reset() && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    // On any failure only the temp file goes; the target is left as it was.
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace zelm::ini

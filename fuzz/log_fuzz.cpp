// The library's log line builder with arbitrary formats, function names and
// line numbers, with the debug flag file present or absent. Every line must
// equal a model: prefix and text cut to the 1023 characters of the buffer
// (and at a NUL the text holds), then "\r\n" appended or "\n" made "\r\n"
// unless the line fills the buffer.
//
// Input: a control byte (bit 0 flag file present, bit 1 integer arguments
// instead of texts), a 32-bit line number, then NUL-separated fields: the
// function name, the format template and up to eight arguments. In the
// template each "%" is followed by a byte that picks one conversion of the
// argument type, so the format never reads an argument it was not given.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace {

constexpr size_t kBuffer = 1024;
constexpr int kArguments = 8;

std::string g_line;
int g_calls = 0;
std::string g_flag_path;

void sink(const char* line) {
    g_line = line;
    ++g_calls;
}

std::string format(const char* fmt, const char* const* s, const int* n, bool integers) {
    const int size = integers
                         ? std::snprintf(nullptr, 0, fmt, n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7])
                         : std::snprintf(nullptr, 0, fmt, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]);
    if (size < 0) std::abort();
    std::string out(static_cast<size_t>(size) + 1, '\0');
    if (integers)
        std::snprintf(out.data(), out.size(), fmt, n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7]);
    else
        std::snprintf(out.data(), out.size(), fmt, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]);
    out.resize(static_cast<size_t>(size));
    return out;
}

// The template with each "%x" replaced by a conversion of the argument type.
std::string make_format(std::string_view tmpl, bool integers) {
    static const char* const kText[] = {"%%", "%s", "%.5s", "%-12s", "%20s", "%.0s"};
    static const char* const kNumber[] = {"%%", "%d", "%05d", "%x", "%c", "%-8u", "%+d"};
    std::string out;
    int used = 0;
    for (size_t i = 0; i < tmpl.size(); ++i) {
        if (tmpl[i] != '%') {
            out += tmpl[i];
            continue;
        }
        const uint8_t pick = i + 1 < tmpl.size() ? static_cast<uint8_t>(tmpl[++i]) : 0;
        const char* conversion = integers ? kNumber[pick % 7] : kText[pick % 6];
        if (conversion[1] != '%' && used++ >= kArguments) conversion = "%%";
        out += conversion;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char path[] = "/tmp/zelm_log_fuzz_XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) std::abort();
    ::close(fd);
    g_flag_path = path;
    std::atexit([] { ::unlink(g_flag_path.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const bool flag = data[0] & 1;
    const bool integers = data[0] & 2;
    int32_t line = 0;
    std::memcpy(&line, data + 1, 4);
    const std::string rest(reinterpret_cast<const char*>(data + 5), size - 5);

    std::vector<std::string> fields;
    for (size_t at = 0; fields.size() < 2 + kArguments;) {
        const size_t end = rest.find('\0', at);
        fields.push_back(rest.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    fields.resize(2 + kArguments);
    const std::string& function = fields[0];
    const std::string fmt = make_format(fields[1], integers);
    const char* texts[kArguments];
    int numbers[kArguments];
    for (int i = 0; i < kArguments; ++i) {
        const std::string& f = fields[2 + static_cast<size_t>(i)];
        texts[i] = f.c_str();
        numbers[i] = 0;
        std::memcpy(&numbers[i], f.data(), std::min<size_t>(f.size(), sizeof(int)));
    }

    dfu_set_debug_flag_path(flag ? g_flag_path.c_str() : "/nonexistent/zelm_log_fuzz");
    g_calls = 0;
    const char* t = texts[0];
    const int* n = numbers;
    if (integers)
        dfu_log_printf(sink, function.c_str(), line, fmt.c_str(), n[0], n[1], n[2], n[3], n[4], n[5], n[6],
                       n[7]);
    else
        dfu_log_printf(sink, function.c_str(), line, fmt.c_str(), t, texts[1], texts[2], texts[3], texts[4],
                       texts[5], texts[6], texts[7]);
    if (g_calls != 1) std::abort();

    // The model.
    std::string expected;
    {
        char prefix[64];
        if (flag) {
            expected = "[" + function + ":";
            std::snprintf(prefix, sizeof prefix, "%05d] ", line);
        } else {
            std::snprintf(prefix, sizeof prefix, "[%05d] ", line);
        }
        expected += prefix;
    }
    expected += format(fmt.c_str(), texts, numbers, integers);
    expected.resize(std::min(expected.size(), kBuffer - 1));
    expected.resize(std::strlen(expected.c_str()));
    if (expected.size() + 2 < kBuffer) {
        if (expected.empty() || expected.back() != '\n') {
            expected += "\r\n";
        } else if (expected.size() < 2 || expected[expected.size() - 2] != '\r') {
            expected.insert(expected.size() - 1, "\r");
        }
    }
    if (g_line != expected || g_line.size() >= kBuffer) std::abort();

    dfu_log_printf(nullptr, function.c_str(), line, "%s", "no sink");
    if (g_calls != 1) std::abort();
    return 0;
}

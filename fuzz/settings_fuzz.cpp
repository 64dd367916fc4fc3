// Settings files and result templates as the tool loads and fills them:
// LoadConfig and LoadConfigEx over the input as a settings file, then the
// result writer's LoadConfig and Write over the same file, all in a private
// temporary folder.
//
// Checks: every number read lies within its key's clamp; a text of a key
// without a rule keeps its length limit; LoadConfigEx is idempotent (a
// second pass over the same file changes nothing); the result writer keeps
// its name and template limits, and a written record file holds the
// templates' literal parts in order.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "config/config_loader.h"
#include "config/config_schema.h"
#include "fuzz_folder.h"
#include "results/result_file.h"
#include "system/system.h"
#include "utilities.h"

using namespace tarnwick;

namespace fs = std::filesystem;

namespace {

class Host : public ConfigHost {
public:
    void SetMenuCheck(int, bool) override {}
    void SetMenuEnabled(int, bool) override {}
    void ShowFirmwareName(const std::string&) override {}
    bool CheckDomain() override { return false; }
    void Log(const std::string&) override {}
    std::string WindowTitle() override { return "Tool"; }
    void SetWindowTitle(const std::string&) override {}
    uint64_t WindowHandle() override { return 0x1A2B; }
    fs::path FindFile(const fs::path& name, const fs::path&) override { return name; }
    void LoadBinInfo(const fs::path&) override {}
    void OrHandleOptions(uint32_t) override {}
    void LoadResultConfig(const std::optional<fs::path>&) override {}
    void ApplyControls(const ControlState&) override {}
};

// The value of a key's field as a number (numbers and flags) or text.
std::variant<int64_t, std::string> value_of(const Settings& s, const ConfigKey& key) {
    return std::visit(
        [&](const auto& field) -> std::variant<int64_t, std::string> {
            using F = std::decay_t<decltype(field)>;
            if constexpr (std::is_same_v<F, OptionFlag>) {
                return int64_t{s.Has(field)};
            } else {
                using T = std::decay_t<decltype(s.*field)>;
                if constexpr (std::is_same_v<T, CopyableAtomic<uint16_t>>)
                    return int64_t{(s.*field).load()};
                else if constexpr (std::is_arithmetic_v<T>)
                    return static_cast<int64_t>(s.*field);
                else if constexpr (std::is_same_v<T, fs::path>)
                    return (s.*field).string();
                else
                    return std::string(s.*field);
            }
        },
        key.field);
}

std::vector<std::variant<int64_t, std::string>> snapshot(const Settings& s) {
    std::vector<std::variant<int64_t, std::string>> all;
    for (const ConfigKey& key : ConfigSchema()) all.push_back(value_of(s, key));
    return all;
}

void check_limits(const Settings& s) {
    for (const ConfigKey& key : ConfigSchema()) {
        const auto v = value_of(s, key);
        if (const auto* n = std::get_if<int64_t>(&v)) {
            if (key.clamp.kind == ClampKind::Range && (*n < key.clamp.lo || *n > key.clamp.hi) &&
                key.rule == KeyRule::None)
                std::abort();
            if (key.clamp.kind == ClampKind::AboveToValue && key.rule == KeyRule::None &&
                static_cast<uint32_t>(*n) > static_cast<uint32_t>(key.clamp.hi) &&
                *n != key.clamp.replacement)
                std::abort();
        } else if (key.rule == KeyRule::None) {
            const std::string& text = std::get<std::string>(v);
            if ((key.kind == ValueKind::LongPath && CountChars(text) > kSourcePathChars) ||
                (key.kind == ValueKind::Text8 && text.size() > kProductStringBytes))
                std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool clock_set = [] {
        zelm::sys::set_local_time_source([] { return zelm::sys::LocalTime{2026, 1, 2, 3, 4, 5, 6}; });
        return true;
    }();
    (void)clock_set;
    const fs::path& dir = fuzzfolder::Folder("settings");
    const fs::path file = dir / "setting.ini";
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    Host host;
    ConfigContext ctx;
    ctx.exe_folder = dir;

    Settings s;
    InitDefaultConfig(s);
    LoadConfig(s, file, ctx, host);
    check_limits(s);
    LoadConfigEx(s, file, ctx, host);
    check_limits(s);
    const auto once = snapshot(s);
    LoadConfigEx(s, file, ctx, host);
    if (snapshot(s) != once) std::abort();

    CResultFile results(dir);
    results.SetConfigPath(file);
    if (results.LoadConfig() != 1) std::abort();
    const std::string name = results.FileName();
    if (CountChars(name) > 259 || CountChars(results.HeaderTemplate()) > 499 ||
        CountChars(results.RecordTemplate()) > 499)
        std::abort();
    // Only plain names are written: a name with folders may lead anywhere.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return 0;
    const fs::path out = dir / "out";
    if (!results.Write(0x12345678, 0x00010105, "SN1", "Maker", "Serial", 0, "done", out, true)) return 0;
    std::ifstream in(out / name, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 0;
    std::vector<int32_t> tokens;
    for (const std::string& text : {results.HeaderTemplate(), results.RecordTemplate()}) {
        for (const auto& part : CompileResultTemplate(text, tokens).parts) {
            const auto* literal = std::get_if<std::string>(&part);
            if (!literal) continue;
            const size_t found = written.find(*literal, at);
            if (found == std::string::npos) std::abort();
            at = found + literal->size();
        }
    }
    fs::remove_all(out);
    return 0;
}
